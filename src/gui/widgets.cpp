#include "widgets.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextDocumentFragment>
#include <QWidget>

#include <algorithm>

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

const char *const decorativeProperty = "quorndaleDecorative";
const char *const roleProperty = "quorndaleRole";

// What a screen reader is told of a widget that only decorates: it is not there to be seen.
class DecorativeInterface : public QAccessibleWidget {
public:
    DecorativeInterface(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

// The widgets a widget is related to, and how each is related to it.
using Related = QList<std::pair<QPointer<QWidget>, QAccessible::Relation>>;

// A widget in the role its property gives, or as what it is, with the relations its
// property gives: a label keeps its text as its name, a button can still be pressed.
class RoleInterface : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QString text(QAccessible::Text t) const override
    {
        QString said = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && said.isEmpty())
            if (const auto *label = qobject_cast<const QLabel *>(widget())) {
                said = label->text();
                if (label->textFormat() == Qt::RichText
                    || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(said)))
                    said = QTextDocumentFragment::fromHtml(said).toPlainText();
            }
        return said;
    }
    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto all = QAccessibleWidget::relations(match);
        for (const auto &[other, how] : widget()->property(relatedProperty).value<Related>())
            if (other && (match & how))
                all.append({QAccessible::queryAccessibleInterface(other), how});
        return all;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (qobject_cast<const QAbstractButton *>(widget()))
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &action) override
    {
        if (auto *b = qobject_cast<QAbstractButton *>(widget()); b && action == pressAction())
            b->click();
        else
            QAccessibleWidget::doAction(action);
    }

    static constexpr const char *relatedProperty = "quorndaleRelated";
};

QAccessible::Role ownRole(const QObject *object)
{
    if (qobject_cast<const QLabel *>(object))
        return QAccessible::StaticText;
    if (qobject_cast<const QAbstractButton *>(object))
        return QAccessible::Button;
    return QAccessible::Client;
}

QAccessibleInterface *roleFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (object->property(decorativeProperty).toBool()) {
        const auto *label = qobject_cast<const QLabel *>(object);
        const bool image = label && !label->pixmap().isNull();
        return new DecorativeInterface(widget, image ? QAccessible::Graphic : QAccessible::StaticText);
    }
    if (const QVariant role = object->property(roleProperty); role.isValid())
        return new RoleInterface(widget, QAccessible::Role(role.toInt()));
    if (object->property(RoleInterface::relatedProperty).isValid())
        return new RoleInterface(widget, ownRole(object));
    return nullptr;
}

// Marks a widget for the factory, and drops the interface it was given before, if any.
void giveRole(QWidget *widget, const char *property, const QVariant &value)
{
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(property, value);
    // A widget asked about already (a label given its text when made) has its interface:
    // it is made anew.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
        made && !dynamic_cast<DecorativeInterface *>(made) && !dynamic_cast<RoleInterface *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// Return on a focused button presses it. Not an auto-default button: in a dialog one of
// those becomes the default, which Return in an entry would press.
class Button : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent *event) override
    {
        // Taken before a shortcut of the window (the sign-in's Return) can take it.
        if (event->type() == QEvent::ShortcutOverride && isReturn(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return QPushButton::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isReturn(event)) {
            if (!event->isAutoRepeat())
                click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }

private:
    static bool isReturn(const QKeyEvent *event)
    {
        const bool key = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        return key && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    }
};

// Centres a window that is about to show over its parent window, kept on that screen.
void placeOver(QWidget *window, const QWidget *over)
{
    window->adjustSize();
    QRect rect(QPoint(), window->size());
    rect.moveCenter(over->frameGeometry().center());
    if (const QScreen *screen = over->screen()) {
        const QRect room = screen->availableGeometry();
        rect.moveLeft(std::clamp(rect.left(), room.left(), std::max(room.left(), room.right() - rect.width())));
        rect.moveTop(std::clamp(rect.top(), room.top(), std::max(room.top(), room.bottom() - rect.height())));
    }
    window->move(rect.topLeft());
}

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

QLabel *label(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setBuddy(buddy);
    return l;
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *b = new Button(text, parent);
    b->setAutoDefault(false);
    return b;
}

QWidget *topLevelWindow(const QString &title, QWidget *over)
{
    // A dialog to the window manager, which keeps only those above their parent; to Qt a
    // plain window, which Escape doesn't close.
    auto *w = new QWidget(over, Qt::Dialog);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(title);
    return w;
}

QDialog *dialog(const QString &title, QWidget *over)
{
    auto *d = new QDialog(over);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(title);
    d->setModal(false);
    return d;
}

int titleWidth(const QWidget *window)
{
    // The title bar's font is the window manager's: the application's, a little larger, is
    // a fair guess. Beside the title sit the icon and the buttons of the frame.
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(window->windowTitle()) + 8 * metrics.height();
}

void raise(QWidget *window)
{
    // Never narrower than its title, which the frame would cut short.
    if (!window->isVisible())
        window->setMinimumWidth(std::max(window->minimumWidth(), titleWidth(window)));
    // A dialog places itself over its parent; a plain window is placed here, once.
    const QWidget *over = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (over && over->isVisible() && !window->isVisible() && !window->testAttribute(Qt::WA_Moved)
        && !qobject_cast<QDialog *>(window))
        placeOver(window, over);
    window->show();
    window->raise();
    window->activateWindow();
}

void fit(QWidget *window)
{
    window = window->window();
    // A window not yet shown takes its size from its contents when it shows.
    if (!window->isVisible())
        return;
    if (QLayout *layout = window->layout())
        layout->activate();
    QSize want = window->size().expandedTo(window->minimumSizeHint());
    // A wrapped label's lines only count once the width is known.
    if (window->hasHeightForWidth())
        want.setHeight(std::max(want.height(), window->heightForWidth(want.width())));
    else
        want = want.expandedTo(window->sizeHint());
    if (want != window->size())
        window->resize(want);
}

void say(QLabel *label, const QString &text, Room room)
{
    label->setText(text);
    if (text.isEmpty())
        return;
    if (room == Room::Grow)
        fit(label);
    // The label tells of a name change itself; the alert makes it heard even when the
    // text is the same as before, as after a second wrong password.
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit Announcer::instance().announced(label, text);
}

Announcer &Announcer::instance()
{
    static Announcer announcer;
    return announcer;
}

void decorative(QWidget *widget) { giveRole(widget, decorativeProperty, true); }

namespace {

void relate(QWidget *widget, QWidget *other, QAccessible::Relation how)
{
    Related related = widget->property(RoleInterface::relatedProperty).value<Related>();
    related.append({other, how});
    giveRole(widget, RoleInterface::relatedProperty, QVariant::fromValue(related));
}

} // namespace

void labelledBy(QWidget *widget, QWidget *label) { relate(widget, label, QAccessible::Label); }

void controls(QWidget *widget, QWidget *controlled) { relate(widget, controlled, QAccessible::Controlled); }

void accessibleRole(QWidget *widget, QAccessible::Role role) { giveRole(widget, roleProperty, int(role)); }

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
    // Its entry too, which screen readers reach as a control of its own.
    combo->lineEdit()->setAccessibleName(QStringLiteral("File"));
    combo->addItems(names);
    // What is typed is what is read: a popup may offer names that begin with it, but nothing
    // is completed in place and case counts. (The default completes in place ignoring case,
    // and on leaving the box would turn "apps.cfg" into a listed "Apps.cfg".)
    auto *completer = new QCompleter(combo->model(), combo);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    combo->setCompleter(completer);
    return combo;
}

QDialog *question(const QString &title, const QString &text, QWidget *over, std::function<void()> yes)
{
    QDialog *window = dialog(title, over);
    auto *grid = new QGridLayout(window);
    auto *textlbl = new QLabel(text, window);
    textlbl->setWordWrap(true);
    grid->addWidget(textlbl, 0, 0, 1, 2);
    QPushButton *yesbtn = button(QStringLiteral("Yes"), window);
    QPushButton *nobtn = button(QStringLiteral("No"), window);
    grid->addWidget(yesbtn, 1, 0);
    grid->addWidget(nobtn, 1, 1);
    QObject::connect(yesbtn, &QPushButton::clicked, window, [window, yes = std::move(yes)] {
        window->close();
        yes();
    });
    QObject::connect(nobtn, &QPushButton::clicked, window, &QWidget::close);
    // Before showing too: the window gives the focus to its focus widget when it is activated.
    nobtn->setFocus();
    raise(window);
    nobtn->setFocus();
    return window;
}

} // namespace Widgets
