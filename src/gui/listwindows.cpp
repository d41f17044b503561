/*
 * Helpers for the windows that open lists: they turn a folder's names into offered lists, build
 * the chooser for them, open a list with a password and ask before opening a sealed list found
 * unsealed. open runs openNow through Background::run, so the file read and any new sealed key are
 * made off the window's thread, and the result reaches `done` on the window's thread.
 * unlessReplaced either calls `go` at once or leaves it to a question's Yes.
 */
#include "listwindows.h"

#include "background.h"
#include "history.h"
#include "openlist.h"
#include "sealedlists.h"
#include "widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFont>

namespace ListWindows {

std::vector<ListFolder::Offered> offeredIn(const QDir &dir, bool *ok)
{
    std::vector<std::string> names;
    for (const QString &name : Widgets::folderNames(dir, ok))
        names.push_back(name.toStdString());
    return ListFolder::offered(names);
}

QComboBox *listChooser(const std::vector<ListFolder::Offered> &names, QWidget *parent)
{
    QStringList texts;
    for (const ListFolder::Offered &offered : names)
        texts.append(QString::fromStdString(offered.name));
    QComboBox *combo = Widgets::fileChooser(texts, parent);
    // `row` follows combo indices, which the separator shifts by one; for [A, B, A-copy], the
    // separator goes at 2 and A-copy's data at 3.
    int row = 0;
    bool separated = false;
    for (const ListFolder::Offered &offered : names) {
        if (offered.conflictCopy) {
            if (!separated) {
                combo->insertSeparator(row++);
                separated = true;
            }
            const QString note = QStringLiteral("A conflict copy a sync tool made when two computers changed the list");
            combo->setItemData(row, note, Qt::ToolTipRole);
            combo->setItemData(row, QStringLiteral("conflict copy"), Qt::AccessibleDescriptionRole);
            QFont italic = combo->font();
            italic.setItalic(true);
            combo->setItemData(row, italic, Qt::FontRole);
        }
        ++row;
    }
    return combo;
}

QString failureText(const OpenResult &opened, Form form)
{
    if (const auto *error = std::get_if<ListError>(&opened))
        return QString::fromStdString(error->message);
    return Widgets::qs(rowOf(form).wrongPassword);
}

QString working(const QString &what) { return QStringLiteral("%1…").arg(what); }

namespace {

Opening openNow(const OpenWith &how, const std::string &path, const Password &password, bool reseal)
{
    // No sealed key yet; the opening is returned as read unless resealing was asked for and the
    // list opened.
    Opening opening{how(path, password.view()), std::nullopt};
    if (!reseal || !std::holds_alternative<Apps>(opening.unlocked.opened.result))
        return opening;
    auto made = SealedLists::resealKey(opening.unlocked.key, password.view());
    // A failed reseal replaces the records with its error, so the window gets a failure instead of
    // a list with no sealed key.
    if (!made)
        return opening;
    if (auto *error = std::get_if<ListError>(&*made))
        opening.unlocked.opened.result = std::move(*error);
    else
        opening.resealed = std::get<ListKey>(std::move(*made));
    return opening;
}

} // namespace

Decode::Unlocked listOpen(const std::string &path, std::string_view password)
{
    Decode::Unlocked unlocked = Decode::unlock(path, password);
    // The version read: the base of a later merge of a copy made from it elsewhere. A history
    // that can't be written is said at the first save.
    if (const auto *apps = std::get_if<Apps>(&unlocked.opened.result))
        History::remember(path, unlocked.key, *apps, History::Source::Read);
    return unlocked;
}

Decode::Unlocked signInOpen(const std::string &path, std::string_view password)
{
    // Sorted only after listOpen, so the history keeps the records in the order they were read.
    Decode::Unlocked unlocked = listOpen(path, password);
    if (auto *apps = std::get_if<Apps>(&unlocked.opened.result))
        OpenList::sortRecords(*apps);
    return unlocked;
}

void open(QObject *context, OpenWith how, const std::string &path, const Password &password, bool reseal,
          std::function<void(Opening)> done)
{
    // The work holds its own copies of `how`, `path` and `password`, since the caller's references
    // may be gone before it runs.
    Background::run(
            context, [how = std::move(how), path, password, reseal] { return openNow(how, path, password, reseal); },
            std::move(done));
}

void unlessReplaced(const std::string &path, QWidget *over, const QString &goOn, std::function<void(bool taken)> go)
{
    const std::optional<SealedLists::Downgrade> downgrade = SealedLists::downgrade(path);
    if (!downgrade) {
        go(false);
        return;
    }
    static const QString name = QStringLiteral("quorndaleReplaced");
    // With a question still shown, this request's `go` is dropped, so repeated clicks never stack
    // a second question.
    if (over)
        for (QDialog *asked : over->findChildren<QDialog *>(name, Qt::FindDirectChildrenOnly))
            if (asked->isVisible()) {
                Widgets::raise(asked);
                return;
            }
    QDialog *asking = Widgets::question(QStringLiteral("List No Longer Sealed"),
                                        QString::fromStdString(downgrade->message) + '\n' + goOn, over,
                                        [go = std::move(go)] { go(true); });
    // The name lets the search above find this question on a later call.
    asking->setObjectName(name);
}

} // namespace ListWindows
