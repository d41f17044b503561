#pragma once
// Small helpers shared by the windows.

#include "listfolder.h"

#include <QAccessible>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

class QComboBox;
class QDialog;
class QDir;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace Widgets {

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string str(const QString &s) { return s.toStdString(); }

// The list folder, relative to the working directory.
inline const QString listFolder = QString::fromUtf8(ListFolder::name.data(), qsizetype(ListFolder::name.size()));

// "AppFile/" and a name: a list file's path as the sign-in, the naming window and the
// export form it.
inline std::string listFilePath(const QString &name) { return ListFolder::pathOf(str(name)); }

// The name of a list file in the list folder, without "AppFile/".
inline QString nameInFolder(const std::string &path) { return qs(path).mid(listFolder.size() + 1); }

// The main window's title for an open list file.
inline QString mainTitle(const std::string &file) { return QStringLiteral("Quorndale: %1").arg(qs(file)); }

// An entry that shows every character as "*"; its accessible name is its label's text.
QLineEdit *passwordEntry(const QString &accessibleName, QWidget *parent);

// An entry named after its label, for screen readers and UI automation.
QLineEdit *entry(const QString &accessibleName, QWidget *parent);

// Asks for a width of `chars` average characters of the widget's font.
void setWidthInChars(QWidget *widget, int chars);

// A label that names `buddy` for screen readers and keyboard users.
QLabel *label(const QString &text, QWidget *buddy, QWidget *parent);

// A button that Return (or Enter) presses while it has the focus, as Space does, also in
// a window that binds Return to something else; with the focus elsewhere Return leaves it
// alone: windows that bind Return do so themselves.
QPushButton *button(const QString &text, QWidget *parent);

// A new top-level window that deletes itself when closed, kept above `over` (if any) by the
// window manager and placed over it when shown.
QWidget *topLevelWindow(const QString &title, QWidget *over);

// A secondary window: a dialog that isn't modal, above `over` and placed over it, with its
// icon; Escape closes it, and it deletes itself when closed.
QDialog *dialog(const QString &title, QWidget *over);

// How wide a window must be for its frame to show its title whole.
int titleWidth(const QWidget *window);

// Brings a window to the front; one not shown yet is made at least as wide as its title.
void raise(QWidget *window);

// Makes a window big enough to show all of its contents, wrapped labels included; it
// only grows.
void fit(QWidget *window);

// Whether a label's window grows to show a message whole, or the label has its room kept
// from the start (a longer message scrolls in it).
enum class Room { Grow, Kept };

// Shows a message in a label, grows its window to show it whole unless its room is kept,
// and announces it to screen readers. An empty text clears the label.
void say(QLabel *label, const QString &text, Room room = Room::Grow);

// Tells of every message that say() announces, as screen readers hear it.
class Announcer : public QObject {
    Q_OBJECT

public:
    static Announcer &instance();

signals:
    void announced(QLabel *label, const QString &text);
};

// Hides a widget that only decorates (an image, a blank spacer) from screen readers.
void decorative(QWidget *widget);

// What a widget is to screen readers, where Qt's own guess is wrong: a window, not a plain
// area ("filler"); a group of controls, not a plain area.
void accessibleRole(QWidget *widget, QAccessible::Role role);

// Tells screen readers that `label` names `widget` (as the filter names its count), where
// `widget` is no buddy of a label.
void labelledBy(QWidget *widget, QWidget *label);

// Tells screen readers that `widget` acts on `controlled` (as a clear button on its entry).
void controls(QWidget *widget, QWidget *controlled);

// Return (and Enter) anywhere in the window runs `action`.
void onReturn(QWidget *window, std::function<void()> action);

// The visible top-level window with this title, if any.
QWidget *findWindow(const QString &title);

// The names in a list folder as the file system gives them: unsorted, files and folders
// alike. `ok` tells whether the folder could be listed.
QStringList folderNames(const QDir &dir, bool *ok);

// An editable combo box of file names, named "File".
QComboBox *fileChooser(const QStringList &names, QWidget *parent);

// A window over `over` asking a yes-or-no question: "Yes" closes it and runs `yes`, "No" (or
// Escape) only closes it. It starts on "No": what it asks about is lost by "Yes".
QDialog *question(const QString &title, const QString &text, QWidget *over, std::function<void()> yes);

} // namespace Widgets
