#include "widgets.h"

#include <QLineEdit>
#include <QProxyStyle>
#include <QWidget>

namespace Widgets {

namespace {

// Qt masks passwords with a bullet by default; these entries use "*".
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

QLineEdit *entry(const QString &accessibleName, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setAccessibleName(accessibleName);
    return e;
}

QLineEdit *passwordEntry(const QString &accessibleName, QWidget *parent)
{
    QLineEdit *e = entry(accessibleName, parent);
    auto *style = new StarPasswordStyle;
    style->setParent(e);
    e->setStyle(style);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

void setWidthInChars(QWidget *widget, int chars)
{
    const int margins = 12;
    widget->setMinimumWidth(widget->fontMetrics().averageCharWidth() * chars + margins);
}

QWidget *topLevelWindow(const QString &title)
{
    auto *w = new QWidget;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    return w;
}

void raise(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace Widgets
