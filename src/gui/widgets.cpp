#include "widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>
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

void onReturn(QWidget *window, std::function<void()> action)
{
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), window);
        QObject::connect(shortcut, &QShortcut::activated, window, action);
    }
}

QWidget *findWindow(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

QStringList folderNames(const QDir &dir, bool *ok)
{
    *ok = dir.exists() && dir.isReadable();
    if (!*ok)
        return {};
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

QComboBox *fileChooser(const QStringList &names, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setEditable(true);
    // Typing a name chooses it; it doesn't add it to the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setAccessibleName(QStringLiteral("File"));
    combo->addItems(names);
    return combo;
}

QWidget *question(const QString &title, const QString &text, std::function<void()> yes)
{
    QWidget *window = topLevelWindow(title);
    auto *grid = new QGridLayout(window);
    grid->addWidget(new QLabel(text, window), 0, 0, 1, 2);
    auto *yesbtn = new QPushButton(QStringLiteral("Yes"), window);
    auto *nobtn = new QPushButton(QStringLiteral("No"), window);
    grid->addWidget(yesbtn, 1, 0);
    grid->addWidget(nobtn, 1, 1);
    QObject::connect(yesbtn, &QPushButton::clicked, window, [window, yes = std::move(yes)] {
        window->close();
        yes();
    });
    QObject::connect(nobtn, &QPushButton::clicked, window, &QWidget::close);
    raise(window);
    nobtn->setFocus();
    return window;
}

} // namespace Widgets
