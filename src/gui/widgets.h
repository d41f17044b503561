#pragma once
// Small helpers shared by the windows.

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QComboBox;
class QDir;
class QLineEdit;
class QWidget;

namespace Widgets {

inline QString qs(const std::string &s) { return QString::fromStdString(s); }
inline std::string str(const QString &s) { return s.toStdString(); }

// An entry that shows every character as "*"; its accessible name is its label's text.
QLineEdit *passwordEntry(const QString &accessibleName, QWidget *parent);

// An entry named after its label, for screen readers and UI automation.
QLineEdit *entry(const QString &accessibleName, QWidget *parent);

// Asks for a width of `chars` average characters of the widget's font.
void setWidthInChars(QWidget *widget, int chars);

// A new top-level window that deletes itself when closed.
QWidget *topLevelWindow(const QString &title);

// Brings a window to the front.
void raise(QWidget *window);

// Return (and Enter) anywhere in the window runs `action`.
void onReturn(QWidget *window, std::function<void()> action);

// The visible top-level window with this title, if any.
QWidget *findWindow(const QString &title);

// The names in a list folder as the file system gives them: unsorted, files and folders
// alike. `ok` tells whether the folder could be listed.
QStringList folderNames(const QDir &dir, bool *ok);

// An editable combo box of file names, named "File".
QComboBox *fileChooser(const QStringList &names, QWidget *parent);

// A window asking a yes-or-no question: "Yes" closes it and runs `yes`, "No" only closes it.
QWidget *question(const QString &title, const QString &text, std::function<void()> yes);

} // namespace Widgets
