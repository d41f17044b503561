// The keyboard in every window: Return on a button with the focus presses that button,
// Ctrl+Z reaches the list's undo from an entry with nothing of its own to undo, and the
// arrow keys choose in the prefix group.
#include "guitest.h"
#include "login.h"

#include <QCryptographicHash>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

// A scene with a button to press: the windows of a main window signed in to printers
// (password "pw"), or of a sign-in, each as a user would have left them.
struct Scene {
    WorkDir wd;
    std::unique_ptr<App> app;
    std::unique_ptr<logui> signin;
    QStringList opened;

    QPushButton *prepare(const QString &window, const QString &text)
    {
        writeList("AppFile/Apps.cfg", printers, "pw");
        if (window == "Login" || window == "Create New File" || window == "Confirm New File") {
            signin = std::make_unique<logui>();
            if (window != "Login") {
                signin->newfilebtn->click();
                settle();
            }
            if (window == "Confirm New File") {
                button(signin->nameframe, "Create")->click();
                settle();
            } else
                signin->passent->setText("pw");
            return find(window, text);
        }
        app = signedInApp("Apps.cfg", "pw");
        app->setUrlOpener([this](const QString &link, auto done) {
            opened << link;
            done({});
        });
        // Chosen as a poll takes a click in, without waiting for one.
        for (auto [list, row] : {std::pair{app->alst, 0}, std::pair{app->olst, 0}, std::pair{app->oulst, 1}}) {
            list->setCurrentRow(row);
            app->loop();
        }
        app->aent->setText("gamma");
        app->urlent->setText("gamma.example");
        app->oent->setText("cgi");
        app->ouent->setText("txt");
        if (window == "Set Password") {
            app->setpasswdbtn->click();
            settle();
            app->curpassent->setText("pw");
            app->newpassent->setText("new");
            app->confpassent->setText("new");
        } else if (window == "Export File" || window == "Replace File") {
            app->exportfilebtn->click();
            settle();
            app->expassent->setText("pw");
            app->exnameent->setText(window == "Replace File" ? "old" : "share");
            if (window == "Replace File") {
                writeList("AppFile/old.cfg", {}, "pw");
                button(app->exportframe, "Export")->click();
                settle();
            }
        } else if (window == "Import File") {
            app->importfilebtn->click();
            settle();
            app->imnameent->setText("AppFile/Apps.cfg");
            app->impassent->setText("pw");
        } else if (window == "Change File") {
            app->filechangebtn->click();
            settle();
            app->chfilecombo->setEditText("Apps.cfg");
            app->chpassent->setText("pw");
        } else if (window == "Password Changed Elsewhere") {
            app->watcher->blockSignals(true);
            writeList("AppFile/Apps.cfg", printers, "new");
            app->addappbtn->click();
            settle();
            emit app->msglbl->linkActivated(QStringLiteral("act"));
            app->retypeent->setText("new");
        }
        return window == "Quorndale" ? button<QPushButton>(app.get(), text) : find(window, text);
    }

    static QPushButton *find(const QString &window, const QString &text)
    {
        QWidget *w = GuiTest::window(window);
        return w ? button<QPushButton>(w, text) : nullptr;
    }

    // What a user sees after a key or a click: the windows open and what they say, the list
    // folder's files, the links opened and whether the sign-in ended.
    QStringList seen() const
    {
        QTest::qWait(100);
        QStringList out;
        QList<QWidget *> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                windows << w;
        std::sort(windows.begin(), windows.end(),
                  [](QWidget *a, QWidget *b) { return a->windowTitle() < b->windowTitle(); });
        for (QWidget *w : windows) {
            QStringList texts;
            for (QLabel *l : w->findChildren<QLabel *>())
                if (l->isVisible() && !l->text().isEmpty())
                    texts << l->text();
            QString line = w->windowTitle() + ": " + texts.join(" | ");
            out << line.replace(QDir::currentPath(), "<wd>");
        }
        const QDir folder("AppFile");
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
            out << name + " "
                            + QCryptographicHash::hash(bytesOnDisk(folder.filePath(name)), QCryptographicHash::Md5)
                                      .toHex();
        out << "opened: " + opened.join(' ');
        if (signin)
            out << QStringLiteral("signed in: %1").arg(signin->fileandpass.has_value());
        return out;
    }
};

} // namespace

class TestKeys : public QObject {
    Q_OBJECT

private slots:
    // Return on a button with the focus does what a click on it does, in every window, also
    // where Return anywhere else does something else (the sign-in submits, the export
    // exports, an entry of the main window adds); and each button does something to see.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("text");
        for (const char *b : {"Add App", "Add Path", "Add Extension", "Remove App", "Remove Path", "Remove Extension",
                              "Import File", "Export File", "Set Password", "Go To URL", "Change File"})
            QTest::addRow("main window, %s", b) << "Quorndale" << b;
        QTest::newRow("sign-in, Submit") << "Login"
                                         << "Submit";
        QTest::newRow("sign-in, Create New File") << "Login"
                                                  << "Create New File";
        QTest::newRow("naming, Create") << "Create New File"
                                        << "Create";
        QTest::newRow("naming, Cancel") << "Create New File"
                                        << "Cancel";
        QTest::newRow("Confirm New File, Yes") << "Confirm New File"
                                               << "Yes";
        QTest::newRow("Confirm New File, No") << "Confirm New File"
                                              << "No";
        QTest::newRow("Set Password") << "Set Password"
                                      << "Change Password";
        QTest::newRow("Export File") << "Export File"
                                     << "Export";
        QTest::newRow("Replace File, Yes") << "Replace File"
                                           << "Yes";
        QTest::newRow("Replace File, No") << "Replace File"
                                          << "No";
        QTest::newRow("Import File") << "Import File"
                                     << "Import File";
        QTest::newRow("Change File, Change File") << "Change File"
                                                  << "Change File";
        QTest::newRow("Change File, Exit") << "Change File"
                                           << "Exit";
        QTest::newRow("Password Changed Elsewhere") << "Password Changed Elsewhere"
                                                    << "Open";
    }

    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, window);
        QFETCH(QString, text);
        QStringList untouched;
        {
            Scene scene;
            QVERIFY(scene.prepare(window, text));
            untouched = scene.seen();
        }
        QStringList clicked;
        {
            Scene scene;
            QPushButton *b = scene.prepare(window, text);
            QVERIFY(activate(b->window()));
            b->click();
            settle();
            clicked = scene.seen();
        }
        Scene scene;
        QPushButton *b = scene.prepare(window, text);
        QVERIFY(activate(b->window()));
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Return);
        settle();
        QCOMPARE(scene.seen(), clicked);
        QVERIFY(clicked != untouched);
    }

    // Ctrl+Z undoes a removal from wherever the focus is, unless the entry with the focus
    // has typing of its own to undo.
    void undoReachesTheListFromAnEntry_data()
    {
        QTest::addColumn<QString>("focus"); // accessible name
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("listUndone");
        for (const char *name : {"App", "URL", "Path", "Extension", "Port", "Filter", "Link", "Apps"})
            QTest::addRow("%s, empty", name) << name << false << true;
        QTest::newRow("App, typed in") << "App" << true << false;
    }

    void undoReachesTheListFromAnEntry()
    {
        QFETCH(QString, focus);
        QFETCH(bool, typed);
        QFETCH(bool, listUndone);
        SignedIn app(printers);
        choose(app->alst, 1);
        app->rmappbtn->click();
        settle();
        QCOMPARE(rows(app->alst), QStringList{"alpha"});
        QVERIFY(activate(app.get()));
        QWidget *target = named<QWidget>(app.get(), focus);
        QVERIFY(target);
        target->setFocus();
        if (typed)
            QTest::keyClicks(target, "x");
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        if (!listUndone) {
            QCOMPARE(rows(app->alst), QStringList{"alpha"});
            QCOMPARE(app->aent->text(), QString());
            return;
        }
        QCOMPARE(rows(app->alst), QStringList({"alpha", "beta"}));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), printers);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Undone: removed the application \"beta\"."));
        QCOMPARE(QApplication::focusWidget(), target);
    }

    // An arrow key on a prefix button chooses the next one, round the ends, as in any radio
    // group; the link follows.
    void arrowsChooseThePrefix()
    {
        SignedIn app(printers);
        choose(app->alst, 1);
        QVERIFY(activate(app.get()));
        app->httpsbtn->setFocus();
        const QList<std::pair<Qt::Key, QRadioButton *>> steps{{Qt::Key_Right, app->nonebtn},
                                                              {Qt::Key_Down, app->httpbtn},
                                                              {Qt::Key_Up, app->nonebtn},
                                                              {Qt::Key_Left, app->httpsbtn},
                                                              {Qt::Key_Left, app->httpbtn}};
        for (auto [key, chosen] : steps) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QVERIFY(chosen->isChecked());
            QCOMPARE(QApplication::focusWidget(), chosen);
        }
        QTRY_COMPARE(app->url->toPlainText(), QStringLiteral("http://beta.example"));
    }
};

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
