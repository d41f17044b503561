#include "listboxes.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A row's tooltip is the model's, with the row's own text first when the row cuts it off.
class TipDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStringList lines;
        if (index.isValid()) {
            const QString text = index.data().toString();
            const QRect shown = option.rect.intersected(view->viewport()->rect());
            const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
            if (view->fontMetrics().horizontalAdvance(text) + 2 * margin > shown.width())
                lines << text;
            if (const QString tip = index.data(Qt::ToolTipRole).toString(); !tip.isEmpty())
                lines << tip;
        }
        if (lines.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        // As typed, markup and all, and on unbroken lines.
        const QString tip = QStringLiteral("<p style='white-space:pre'>%1</p>")
                                    .arg(lines.join('\n').toHtmlEscaped().replace('\n', QStringLiteral("<br>")));
        QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
        return true;
    }
};

} // namespace

AppListModel::AppListModel(const Apps &apps, QObject *parent) : QAbstractListModel(parent), apps_(apps) {}

int AppListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return filter_.isEmpty() ? records_ : int(shown_.size());
}

QVariant AppListModel::data(const QModelIndex &index, int role) const
{
    const std::optional<int> at = record(index.row());
    if (!index.isValid() || !at || std::size_t(*at) >= apps_.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return qs(apps_[std::size_t(*at)].name());
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return qs(apps_[std::size_t(*at)].url());
    default:
        return {};
    }
}

void AppListModel::refill()
{
    beginResetModel();
    records_ = int(apps_.size());
    pick(false);
    endResetModel();
}

void AppListModel::setFilter(const QString &text)
{
    if (text == text_)
        return;
    const Filter filter(text);
    // Longer text that holds the last one only shows fewer: the rows not shown stay so.
    const bool narrower = filter.narrows(filter_);
    beginResetModel();
    text_ = text;
    filter_ = filter;
    pick(narrower);
    endResetModel();
}

void AppListModel::pick(bool narrower)
{
    if (filter_.isEmpty()) {
        shown_ = {};
        return;
    }
    // Every record, or only those shown now when the text narrows the last one.
    const std::vector<int> candidates = narrower ? std::move(shown_) : std::vector<int>();
    const std::size_t count = narrower ? candidates.size() : std::size_t(records_);
    auto record = [&](std::size_t i) { return narrower ? candidates[i] : int(i); };
    // The names and URLs lie wherever sorting the records left them, and waiting for memory
    // is most of a pass: asking for those a few records ahead while this one is matched
    // hides most of the wait.
    constexpr std::size_t ahead = 16;
    std::vector<int> shown;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + ahead < count) {
            const AppRecord &next = apps_[std::size_t(record(i + ahead))];
            next.prefetch();
        }
        if (filter_.matches(apps_[std::size_t(record(i))]))
            shown.push_back(record(i));
    }
    shown_ = std::move(shown);
}

std::optional<int> AppListModel::record(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    return filter_.isEmpty() ? row : shown_[std::size_t(row)];
}

std::optional<int> AppListModel::row(int record) const
{
    if (record < 0 || record >= records_)
        return std::nullopt;
    if (filter_.isEmpty())
        return record;
    const auto at = std::lower_bound(shown_.begin(), shown_.end(), record);
    if (at == shown_.end() || *at != record)
        return std::nullopt;
    return int(at - shown_.begin());
}

PartListModel::PartListModel(const Apps &apps, Part part, QObject *parent)
    : QAbstractListModel(parent), apps_(apps), part_(part)
{
}

int PartListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

QVariant PartListModel::data(const QModelIndex &index, int role) const
{
    const std::optional<std::string_view> shown
            = index.isValid() && role == Qt::DisplayRole ? text(index.row()) : std::nullopt;
    return shown ? QVariant(qs(*shown)) : QVariant();
}

void PartListModel::show(const Selection &of)
{
    beginResetModel();
    of_ = part_ == Part::Paths ? Selection{of.app, std::nullopt, std::nullopt}
                               : Selection{of.app, of.path, std::nullopt};
    const Chosen chosen = resolve(apps_, of_);
    if (part_ == Part::Paths)
        rows_ = chosen.app ? int(chosen.app->paths().size()) : 0;
    else
        rows_ = chosen.path ? int(chosen.path->extensions.size()) : 0;
    endResetModel();
}

std::optional<std::string_view> PartListModel::text(int row) const
{
    if (row < 0 || row >= rows_)
        return std::nullopt;
    // Looked up anew: the records may have changed since the rows were told.
    const Chosen chosen = resolve(apps_, of_);
    const auto r = std::size_t(row);
    if (part_ == Part::Paths) {
        if (chosen.app && r < chosen.app->paths().size())
            return chosen.app->paths()[r].path;
        return std::nullopt;
    }
    if (chosen.path && r < chosen.path->extensions.size())
        return chosen.path->extensions[r];
    return std::nullopt;
}

ListBox::ListBox(const QString &accessibleName, QAbstractItemModel *model, QWidget *parent) : QListView(parent)
{
    setModel(model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setAccessibleName(accessibleName);
    setItemDelegate(new TipDelegate(this));
}

std::optional<int> ListBox::selectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first().row();
}

void ListBox::setCurrentRow(std::optional<int> row)
{
    // An invalid index clears the choice.
    const QModelIndex index = row ? model()->index(*row, 0) : QModelIndex();
    if (hasFocus()) {
        setCurrentIndex(index);
        return;
    }
    // Without the keyboard, the row is chosen but not current: see focusOutEvent.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    if (!index.isValid()) {
        clearSelection();
        return;
    }
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void ListBox::focusInEvent(QFocusEvent *event)
{
    // The keys go on from the chosen row.
    if (const std::optional<int> row = selectedRow(); row && !currentIndex().isValid())
        selectionModel()->setCurrentIndex(model()->index(*row, 0), QItemSelectionModel::NoUpdate);
    QListView::focusInEvent(event);
}

void ListBox::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    // Screen readers take a list's current row for the focus: only the list with the
    // keyboard has one, so that one row of the window reads as focused. A popup or another
    // window takes the keyboard only for a while.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}
