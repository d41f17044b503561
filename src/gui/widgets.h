#pragma once
// Small helpers shared by the windows.

#include <QString>

#include <string>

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

} // namespace Widgets
