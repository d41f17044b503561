// What screen readers find in every window, walked as they walk it: each control named,
// no control in an unnamed filler, one focus, and the ties between the filter, its count and
// its clear button; the message row is a status, each application row tells its URL. Each
// window is as wide as its title too.
#include "guitest.h"
#include "login.h"

using namespace GuiTest;

namespace {

// What a walk of a window's tree found amiss, each named by its place in the tree.
struct Walked {
    QStringList unnamed;
    QStringList fillers;
    QStringList focusedControls;
    QStringList focusedItems;
};

QString roleName(QAccessible::Role role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

bool isItem(QAccessible::Role role) { return role == QAccessible::ListItem || role == QAccessible::Cell; }

// What a user acts on.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::List:
        return true;
    default:
        return false;
    }
}

// Roles that a screen reader reads by their name: without one, they are heard as nothing.
bool needsName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Cell:
    case QAccessible::Graphic:
    case QAccessible::Grouping:
    case QAccessible::StatusBar:
    case QAccessible::Dialog:
    case QAccessible::Window:
        return true;
    default:
        return false;
    }
}

void walk(QAccessibleInterface *node, const QString &where, Walked &found)
{
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name);
    const QString here = where + '/' + roleName(role) + '(' + name + ')';
    if (needsName(role) && name.trimmed().isEmpty())
        found.unnamed << here;
    const bool window
            = node->object() && node->object()->isWidgetType() && static_cast<QWidget *>(node->object())->isWindow();
    // A plain widget is a "filler" to screen readers: a control in it belongs to nothing named.
    if (role == QAccessible::Client && !window)
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface *child = node->child(i); child && isControl(child->role()))
                found.fillers << here + '/' + roleName(child->role()) + '(' + child->text(QAccessible::Name) + ')';
    if (state.focused)
        (isItem(role) ? found.focusedItems : found.focusedControls) << here;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface *child = node->child(i))
            walk(child, here, found);
}

Walked walk(QWidget *window)
{
    Walked found;
    walk(QAccessible::queryAccessibleInterface(window), QString(), found);
    return found;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // Every window, as a user has it open: nothing unnamed, no filler, at most one control
    // and one row focused.
    void everyWindowReads()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        writeList("AppFile/old.cfg", {}, "pw");
        QPixmap logo(16, 16);
        logo.fill(Qt::red);
        QVERIFY(logo.save("Logo.png"));
        QList<QPointer<QWidget>> windows;
        {
            logui signin;
            signin.newfilebtn->click();
            settle();
            button(signin.nameframe, "Create")->click();
            settle();
            for (QWidget *w : {signin.loginframe.data(), static_cast<QWidget *>(signin.nameframe),
                               static_cast<QWidget *>(signin.confirmframe)}) {
                QVERIFY(activate(w));
                // Its title shows whole: "Confirm New File" was cut short.
                QVERIFY2(w->width() >= Widgets::titleWidth(w), qPrintable(w->windowTitle()));
                const Walked found = walk(w);
                QVERIFY2(found.unnamed.isEmpty(), qPrintable(found.unnamed.join('\n')));
                QVERIFY2(found.fillers.isEmpty(), qPrintable(found.fillers.join('\n')));
                QVERIFY2(found.focusedControls.size() <= 1, qPrintable(found.focusedControls.join('\n')));
            }
            QAccessibleInterface *image = QAccessible::queryAccessibleInterface(signin.logolbl);
            QCOMPARE(image->role(), QAccessible::Graphic);
            QCOMPARE(image->text(QAccessible::Name), QStringLiteral("Quorndale logo"));
        }

        auto app = signedInApp("Apps.cfg", "pw");
        choose(app->alst, 0);
        choose(app->olst, 0);
        choose(app->oulst, 1);
        app->filterent->setText("a");
        app->setUrlOpener([](const QString &, auto done) { done("xdg-open exited with status 4"); });
        app->openurlbtn->click();
        settle();
        app->setpasswdbtn->click();
        settle();
        app->importfilebtn->click();
        settle();
        app->filechangebtn->click();
        settle();
        app->exportfilebtn->click();
        settle();
        app->expassent->setText("pw");
        app->exnameent->setText("old");
        button(app->exportframe, "Export")->click();
        settle();
        QVERIFY(window("Replace File"));
        app->watcher->blockSignals(true);
        writeList("AppFile/Apps.cfg", printers, "new");
        app->aent->setText("gamma");
        app->urlent->setText("gamma.example");
        app->addappbtn->click();
        settle();
        emit app->msglbl->linkActivated(QStringLiteral("act"));
        QVERIFY(app->retypeframe);
        for (QWidget *w : {static_cast<QWidget *>(app.get()), static_cast<QWidget *>(app->setpasswdframe),
                           static_cast<QWidget *>(app->exportframe), static_cast<QWidget *>(app->importframe),
                           static_cast<QWidget *>(app->changeframe), static_cast<QWidget *>(app->retypeframe),
                           window("Replace File")}) {
            QVERIFY(activate(w));
            QVERIFY2(w == app.get() || w->width() >= Widgets::titleWidth(w), qPrintable(w->windowTitle()));
            const Walked found = walk(w);
            QVERIFY2(found.unnamed.isEmpty(), qPrintable(w->windowTitle() + ":\n" + found.unnamed.join('\n')));
            QVERIFY2(found.fillers.isEmpty(), qPrintable(w->windowTitle() + ":\n" + found.fillers.join('\n')));
            QVERIFY2(found.focusedControls.size() <= 1, qPrintable(found.focusedControls.join('\n')));
            QVERIFY2(found.focusedItems.size() <= 1, qPrintable(found.focusedItems.join('\n')));
        }
    }

    // Of the three lists with a row chosen each, only the one with the keyboard has a row
    // that reads as focused, and the keys go on from its chosen row.
    void oneFocusedRow()
    {
        SignedIn app(printers);
        choose(app->alst, 0);
        choose(app->olst, 0);
        choose(app->oulst, 1);
        QVERIFY(activate(app.get()));
        for (ListBox *list : {app->alst, app->olst, app->oulst}) {
            list->setFocus(Qt::TabFocusReason);
            const Walked found = walk(app.get());
            QCOMPARE(found.focusedItems.size(), 1);
            QVERIFY2(found.focusedItems.first().contains("List(" + list->accessibleName() + ")"),
                     qPrintable(found.focusedItems.first()));
        }
        app->aent->setFocus(Qt::TabFocusReason);
        QCOMPARE(walk(app.get()).focusedItems, QStringList());
        QCOMPARE(highlighted(app->olst), QList<int>{0});
        app->olst->setFocus(Qt::TabFocusReason);
        QTest::keyClick(app->olst, Qt::Key_Down);
        QCOMPARE(highlighted(app->olst), QList<int>{1});
    }

    // The filter's count is labelled by the filter and its clear button acts on it; the
    // message row is a status; an application row tells its URL.
    void tiesAndRoles()
    {
        SignedIn app(printers);
        app->filterent->setText("a");
        QAccessibleInterface *filter = QAccessible::queryAccessibleInterface(app->filterent);
        QAccessibleInterface *count = QAccessible::queryAccessibleInterface(app->filterlbl);
        QCOMPARE(count->text(QAccessible::Name), QStringLiteral("2 of 2"));
        const auto labels = count->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), app->filterent);

        QAccessibleInterface *clear = nullptr;
        for (int i = 0; i < filter->childCount(); ++i)
            if (filter->child(i)->role() == QAccessible::Button)
                clear = filter->child(i);
        QVERIFY(clear);
        QCOMPARE(clear->text(QAccessible::Name), QStringLiteral("Clear Filter"));
        const auto controlled = clear->relations(QAccessible::Controlled);
        QCOMPARE(controlled.size(), 1);
        QCOMPARE(controlled.first().first->object(), app->filterent);
        clear->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(app->filterent->text(), QString());

        app->rmappbtn->click();
        settle();
        QAccessibleInterface *status = QAccessible::queryAccessibleInterface(app->msglbl);
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Choose an application first."));

        QAccessibleInterface *apps = QAccessible::queryAccessibleInterface(app->alst);
        QCOMPARE(apps->child(0)->text(QAccessible::Description), QStringLiteral("alpha.example/"));
        QCOMPARE(apps->child(1)->text(QAccessible::Description), QStringLiteral("beta.example"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
