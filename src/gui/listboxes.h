#pragma once
// What the main window's list boxes show, read from the records where they are: no row is
// copied into an item of its own, so a long list is not held twice.

#include "filter.h"
#include "openlist.h"
#include "records.h"

#include <QAbstractListModel>
#include <QListView>
#include <QString>

#include <optional>
#include <vector>

// The applications' names, in the records' order, only those the filter lets through.
// Rows are what the list box shows; records are indices into the list.
class AppListModel : public QAbstractListModel {
    Q_OBJECT

public:
    AppListModel(const Apps &apps, QObject *parent);

    int rowCount(const QModelIndex &parent = {}) const override;
    // A row's name, and its URL as its tooltip and its description to screen readers.
    QVariant data(const QModelIndex &index, int role) const override;

    // Shows the records as they are now, through the filter.
    void refill();
    // Shows only the records this text matches (all of them for an empty text).
    void setFilter(const QString &text);
    const QString &filterText() const { return text_; }
    // How many records there are, shown or not.
    int records() const { return records_; }

    // The record a row shows, and the row that shows a record (none when filtered out).
    std::optional<int> record(int row) const;
    std::optional<int> row(int record) const;

private:
    // Picks the rows again; only those shown now when the text narrows the last one.
    void pick(bool narrower);

    const Apps &apps_;
    QString text_;
    Filter filter_;
    // The records shown, ascending, while a filter is set; every record shows without one.
    std::vector<int> shown_;
    // How many records there were when the rows were last picked: a list box asks for rows
    // it was told of, whatever the records became since.
    int records_ = 0;
};

// The paths of the remembered application, or the extensions of the remembered path.
class PartListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Part { Paths, Extensions };

    PartListModel(const Apps &apps, Part part, QObject *parent);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Shows the paths of the application `of` chooses, or the extensions of its path;
    // nothing when that is not chosen.
    void show(const Selection &of);

private:
    std::optional<std::string_view> text(int row) const;

    const Apps &apps_;
    Part part_;
    Selection of_;
    int rows_ = 0;
};

// A list box of the main window: one row chosen at a time, rows of one height (which keeps
// a long list quick), named for screen readers.
class ListBox : public QListView {
    Q_OBJECT

public:
    ListBox(const QString &accessibleName, QAbstractItemModel *model, QWidget *parent);

    // The rows it shows.
    int count() const { return model()->rowCount(); }
    // The row shown chosen, if any.
    std::optional<int> selectedRow() const;
    // Chooses a row, or none for an invalid one, and makes it current while the list has
    // the keyboard.
    void setCurrentRow(std::optional<int> row);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};
