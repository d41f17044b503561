// The sign-in window, alone and as the main window runs it at start-up.
#include "guitest.h"
#include "login.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

// What `run` writes on standard error.
template <typename Run>
QByteArray standardError(Run run)
{
    // Flushing first sends earlier buffered output to the real standard error, not into the
    // capture.
    std::fflush(stderr);
    QTemporaryFile capture;
    if (!capture.open())
        return "<no capture>";
    // The original descriptor 2 is saved so it can be restored; dup2 then points descriptor 2 at
    // the capture file, so whatever run writes to standard error lands there.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    run();
    // A second flush pushes anything run left in the stdio buffer into the capture before
    // descriptor 2 is restored.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The write position is at the end, so the file is rewound before reading back what run wrote.
    capture.seek(0);
    return capture.readAll();
}

} // namespace

// someApps is stored as beta, Zeta, alpha so that the sign-in's sorting is visible in the results.
class TestSignIn : public QObject {
    Q_OBJECT

    const Apps someApps{{"beta", "b", {}}, {"Zeta", "z", {{"p", {"x"}}}}, {"alpha", "a", {}}};

private slots:
    void rightPasswordSignsIn()
    {
        WorkDir wd;
        writeList("AppFile/work.cfg", someApps, "pw");
        logui ui;
        QSignalSpy finished(&ui, &logui::finished);
        QCOMPARE(ui.loginframe->windowTitle(), QStringLiteral("Login"));
        // The only file in AppFile is offered in the combo box.
        QCOMPARE(ui.filecombo->currentText(), QStringLiteral("work.cfg"));
        // With a file present there is no placeholder, unlike listFolderIsMadeWhenMissing.
        QCOMPARE(ui.filecombo->lineEdit()->placeholderText(), QString());
        ui.passent->setText("pw");
        ui.submitbtn->click();
        settle();
        QCOMPARE(finished.count(), 1);
        QVERIFY(ui.fileandpass);
        QCOMPARE(ui.fileandpass->file, "AppFile/work.cfg"s);
        QCOMPARE(ui.fileandpass->passtry.digest(), Encode::passdigest("pw"));
        // someApps[1], [2], [0] is Zeta, alpha, beta: 'Z' (U+005A) sorts before 'a' (U+0061).
        QCOMPARE(ui.fileandpass->apps,
                 (Apps{someApps[1], someApps[2], someApps[0]})); // sorted, as the sign-in gives them
        // Either the sign-in frame is gone or it is hidden once the sign-in finishes.
        QVERIFY(!ui.loginframe || !ui.loginframe->isVisible());
    }

    void passwordsShowStars()
    {
        WorkDir wd;
        logui ui;
        QCOMPARE(ui.passent->echoMode(), QLineEdit::Password);
        // The style hint gives the masking character, checked to be '*'.
        QCOMPARE(ui.passent->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, ui.passent), int('*'));
    }

    void returnSubmits_data()
    {
        QTest::addColumn<bool>("fromCombo");
        QTest::newRow("password entry") << false;
        QTest::newRow("file combo box") << true;
    }

    void returnSubmits()
    {
        QFETCH(bool, fromCombo);
        WorkDir wd;
        writeList("AppFile/a.cfg", someApps, "pw");
        logui ui;
        // The window must be active for the key events below to reach the focused widget.
        QApplication::setActiveWindow(ui.loginframe);
        QVERIFY(QTest::qWaitForWindowActive(ui.loginframe));
        ui.passent->setText("pw");
        QWidget *target = fromCombo ? static_cast<QWidget *>(ui.filecombo->lineEdit()) : ui.passent;
        target->setFocus();
        // Return is pressed in the combo box's line edit or in the password entry, depending on
        // the row.
        QTest::keyClick(target, Qt::Key_Return);
        settle();
        QVERIFY(ui.fileandpass);
    }

    // The entry keeps what was typed, selected, so that typing the next try replaces it;
    // from the second try on the window says how many are left.
    void wrongPasswordsAreCounted()
    {
        WorkDir wd;
        writeList("AppFile/a.cfg", someApps, "pw");
        logui ui;
        QVERIFY(activate(ui.loginframe));
        ui.passent->setText("nope");
        // After the nth wrong try 4 - n tries remain: the first says no count, the second 2, the
        // third 1.
        const QStringList says{"Wrong Password", "Wrong Password (2 tries left)", "Wrong Password (1 try left)"};
        for (int i = 1; i <= 3; ++i) {
            ui.submitbtn->click();
            settle();
            QCOMPARE(ui.statuslbl->text(), says[i - 1]);
            // intry counts wrong passwords, one per submit.
            QCOMPARE(ui.intry, i);
            QVERIFY(!ui.isFinished());
            QCOMPARE(ui.passent->text(), QStringLiteral("nope"));
            QCOMPARE(ui.passent->selectedText(), QStringLiteral("nope"));
        }
        QCOMPARE(QApplication::focusWidget(), ui.passent);
        // "nope" is selected, so the typed "pw" replaces it instead of being appended, and Return
        // submits "pw".
        QTest::keyClicks(ui.passent, "pw");
        QTest::keyClick(ui.passent, Qt::Key_Return);
        settle();
        QVERIFY(ui.fileandpass);
    }

    // The fourth says why the program ends, in the window and on standard error, and the
    // window stays a moment to be read.
    void fourthWrongPasswordLocksOut()
    {
        WorkDir wd;
        writeList("AppFile/a.cfg", someApps, "pw");
        logui ui;
        QSignalSpy finished(&ui, &logui::finished);
        ui.passent->setText("nope");
        // All four tries run with standard error captured.
        const QByteArray said = standardError([&] {
            for (int i = 0; i < 4; ++i) {
                ui.submitbtn->click();
                settle();
            }
        });
        const QString why = QStringLiteral("Wrong Password. After four wrong passwords Quorndale ends.");
        QCOMPARE(ui.statuslbl->text(), why);
        // The same text goes to standard error, prefixed with the program name and the file path,
        // ending with a newline.
        QCOMPARE(said, "quorndale: AppFile/a.cfg: " + why.toUtf8() + "\n");
        QVERIFY(ui.lockedout);
        QVERIFY(!ui.submitbtn->isEnabled() && !ui.passent->isEnabled());
        // With both disabled the click does nothing, so intry stays at 4.
        ui.submitbtn->click(); // nothing more is tried
        QCOMPARE(ui.intry, 4);
        // finished has not fired yet: the window stays up to be read.
        QCOMPARE(finished.count(), 0);
        // Waits up to five seconds for the sign-in to end.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QVERIFY(!ui.fileandpass);
    }

    void unreadableOrMalformedIsNotCounted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shows");
        QTest::newRow("missing") << "notes" << QByteArray() << "Cannot read AppFile/notes: no such file";
        QTest::newRow("folder") << "sub" << QByteArray() << "Cannot read AppFile/sub";
        // An empty name reads the folder path "AppFile/" itself.
        QTest::newRow("empty name") << "" << QByteArray() << "Cannot read AppFile/";
        const std::string key = Encode::passdigest("pw");
        // Opens under "pw", but its first record has an empty name, so the message points at
        // record 1.
        QTest::newRow("malformed") << "bad.cfg"
                                   << QByteArray::fromStdString(Encode::enc("[App][Name][/Name][/App]", key))
                                   << "record 1";
        QTest::newRow("not UTF-8") << "bin.cfg" << QByteArray("\xff\xfe") << "not UTF-8";
        // Opening a FIFO would wait for a writer, with the window frozen.
        QTest::newRow("FIFO") << "fifo.cfg" << QByteArray("<fifo>")
                              << "Cannot read AppFile/fifo.cfg: it is a FIFO, not a list file";
    }

    void unreadableOrMalformedIsNotCounted()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, shows);
        WorkDir wd;
        // The sub folder exists in every row; only the "folder" row reads it.
        QDir().mkdir("AppFile/sub");
        if (content == "<fifo>") {
            QCOMPARE(::mkfifo(QFile::encodeName("AppFile/" + name).constData(), 0600), 0);
        } else if (!content.isEmpty()) {
            QFile f("AppFile/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        logui ui;
        ui.filecombo->setEditText(name);
        ui.passent->setText("pw");
        // Five submits are more than the four that lock out wrong passwords, so intry staying 0
        // shows none of them counted.
        for (int i = 0; i < 5; ++i) {
            ui.submitbtn->click();
            settle();
        }
        QVERIFY2(ui.statuslbl->text().contains(shows), qPrintable(ui.statuslbl->text()));
        QCOMPARE(ui.intry, 0);
        QVERIFY(!ui.isFinished());
        QVERIFY(ui.loginframe->isVisible());
    }

    void listFolderIsMadeWhenMissing()
    {
        WorkDir wd;
        // AppFile is removed before the window opens; the window must create it again.
        QVERIFY(QDir("AppFile").removeRecursively());
        logui ui;
        QVERIFY(QFileInfo("AppFile").isDir());
        QCOMPARE(ui.filecombo->count(), 0);
        QCOMPARE(ui.filecombo->currentText(), QString());
        // The placeholder stands in for an empty combo box and points to creating a file.
        QCOMPARE(ui.filecombo->lineEdit()->placeholderText(), QStringLiteral("No list files yet: Create New File"));
    }

    // What is typed is the name read, whatever the folder lists: nothing is completed in
    // place, and case counts, whether Return or Submit ends the typing.
    void typedNamesAreReadAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<QString>("reads");
        // "App" is both the beginning of Apps.cfg and a file of its own, so a completion would
        // open a different list.
        QTest::newRow("beginning of a listed name, Return") << "App" << true << "AppFile/App";
        QTest::newRow("beginning of a listed name, Submit") << "App" << false << "AppFile/App";
        // The typed name differs from Apps.cfg only in case; whether it opens depends on the file
        // system, which the check below allows for.
        QTest::newRow("a listed name in other case, Return") << "apps.cfg" << true << "AppFile/apps.cfg";
        QTest::newRow("a listed name in other case, Submit") << "apps.cfg" << false << "AppFile/apps.cfg";
        QTest::newRow("a listed name") << "Apps.cfg" << true << "AppFile/Apps.cfg";
    }

    void typedNamesAreReadAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(bool, byReturn);
        QFETCH(QString, reads);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        // AppFile/App holds a list unlike Apps.cfg, so reading the wrong one would show in the
        // result.
        writeList("AppFile/App", {{"short", "s", {}}}, "pw");
        logui ui;
        QVERIFY(activate(ui.loginframe));
        ui.passent->setText("pw");
        QLineEdit *edit = ui.filecombo->lineEdit();
        edit->setFocus();
        // Selecting all makes the typed text replace the combo's current text.
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        if (byReturn) {
            // A popup offering names takes the key first, as it would on screen.
            QWidget *popup = QApplication::activePopupWidget();
            QTest::keyClick(popup ? popup : edit, Qt::Key_Return);
            settle();
        } else {
            QTest::mouseClick(ui.submitbtn, Qt::LeftButton); // the box loses the focus first
            settle();
        }
        // The expectation follows the file system: a case-insensitive one finds "apps.cfg", and
        // then the sign-in must succeed with the name as typed.
        if (QFile::exists(reads)) {
            QVERIFY(ui.fileandpass);
            QCOMPARE(QString::fromStdString(ui.fileandpass->file), reads);
        } else {
            QVERIFY(!ui.fileandpass);
            QVERIFY2(ui.statuslbl->text().startsWith("Cannot read " + reads + ": no such file"),
                     qPrintable(ui.statuslbl->text()));
            // On failure the combo box still shows what was typed, not a completed name.
            QCOMPARE(ui.filecombo->currentText(), typed);
        }
    }

    void keysOfTheSignInWindows()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        logui ui;
        QVERIFY(activate(ui.loginframe));
        QTest::keyClick(ui.passent, Qt::Key_Escape); // the sign-in stays: closing it ends the program
        QVERIFY(ui.loginframe->isVisible());

        // The naming window offers "Apps" selected, so that typing replaces it.
        ui.newfilebtn->click();
        settle();
        QVERIFY(activate(ui.nameframe));
        // The name entry has the focus, so typing goes straight into it.
        QCOMPARE(ui.nameframe->focusWidget(), static_cast<QWidget *>(ui.nameent));
        QCOMPARE(ui.nameent->selectedText(), QStringLiteral("Apps"));
        // Typing over the selection leaves "Apps", not "AppsApps".
        QTest::keyClicks(ui.nameent, "Apps");
        QCOMPARE(ui.nameent->text(), QStringLiteral("Apps"));
        // Return is bound to nothing here: only a button with the focus takes it.
        QTest::keyClick(ui.nameent, Qt::Key_Return);
        settle();
        // No confirmation window opened, so Return in the entry did not act as Create.
        QVERIFY(!ui.confirmframe);
        QVERIFY(!ui.isFinished());

        // Asked before the old file is given up, the answer starts on "No".
        button(ui.nameframe, "Create")->setFocus();
        QTest::keyClick(button(ui.nameframe, "Create"), Qt::Key_Return);
        settle();
        QVERIFY(ui.confirmframe);
        QVERIFY(activate(ui.confirmframe));
        QCOMPARE(QApplication::focusWidget(), button(ui.confirmframe, "No"));
        // Return on the focused "No" closes the question and goes back to the naming window.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
        QVERIFY(!ui.isFinished());
        QTRY_VERIFY(!ui.confirmframe);
        QVERIFY(ui.nameframe->isVisible());
        QVERIFY(activate(ui.nameframe));
        // Escape closes the naming window and leaves the sign-in open.
        QTest::keyClick(ui.nameent, Qt::Key_Escape);
        QTRY_VERIFY(!ui.nameframe);
        QVERIFY(ui.loginframe->isVisible() && !ui.isFinished());
    }

    // Roles and names as screen readers get them, and what they are told.
    void assistiveTechnology()
    {
        WorkDir wd;
        // The logo image is copied into the working directory, where logolbl is expected to find
        // it.
        QFile::copy(QFINDTESTDATA("../../Logo.png"), "Logo.png");
        writeList("AppFile/Apps.cfg", someApps, "pw");
        Announcements announcements;
        logui ui;
        QCOMPARE(role(ui.loginframe), QAccessible::Dialog);
        QVERIFY(ui.logolbl->isVisible());
        // Buddies tie each label to its field, so a screen reader names the field by its label.
        QCOMPARE(labelWithText(ui.loginframe, "Please Select a File")->buddy(), ui.filecombo);
        QCOMPARE(labelWithText(ui.loginframe, "Please Enter the Password")->buddy(), ui.passent);
        // Named: a screen reader that lists the window's objects finds an image it can tell.
        QAccessibleInterface *logo = QAccessible::queryAccessibleInterface(ui.logolbl);
        QCOMPARE(logo->role(), QAccessible::Graphic);
        QCOMPARE(logo->text(QAccessible::Name), QStringLiteral("Quorndale logo"));

        // Said after each try, even when the text stays the same.
        ui.passent->setText("wrong");
        ui.submitbtn->click();
        settle();
        QVERIFY(announcements.alerted(ui.statuslbl, "Wrong Password"));
        ui.submitbtn->click();
        settle();
        QVERIFY(announcements.alerted(ui.statuslbl, "Wrong Password (2 tries left)"));
        // A missing file gives the same status text on both submits below.
        ui.filecombo->setEditText("missing.cfg");
        ui.submitbtn->click();
        settle();
        // Created after the first missing-file try, so it checks only the repeated text of the
        // second.
        Announcements again;
        ui.submitbtn->click();
        settle();
        QVERIFY(again.alerted(ui.statuslbl, ui.statuslbl->text()));

        ui.newfilebtn->click();
        settle();
        QCOMPARE(role(ui.nameframe), QAccessible::Dialog);
        QCOMPARE(ui.nameframe->windowTitle(), QStringLiteral("Create New File"));
        QCOMPARE(QAccessible::queryAccessibleInterface(ui.nameframe)->text(QAccessible::Name),
                 QStringLiteral("Create New File"));
        QCOMPARE(labelWithText(ui.nameframe, "File Name:")->buddy(), ui.nameent);
        // The spacer label holds a single blank; it must be invisible to assistive technology and
        // unnamed.
        QAccessibleInterface *spacer = QAccessible::queryAccessibleInterface(labelWithText(ui.nameframe, " "));
        QVERIFY(spacer->state().invisible);
        QCOMPARE(spacer->text(QAccessible::Name), QString());
        // The default name "Apps" matches the existing Apps.cfg, which opens the confirmation
        // window.
        button(ui.nameframe, "Create")->click();
        settle();
        QCOMPARE(role(ui.confirmframe), QAccessible::Dialog);
    }

    // The sign-in and its windows belong to the main window: over it, with its icon.
    void signInWindowsAreOverTheMainWindow()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        App app;
        app.setWindowTitle("Quorndale");
        // Each window's icon is compared by cacheKey against this red pixmap set on the main
        // window.
        QPixmap icon(16, 16);
        icon.fill(Qt::red);
        app.setWindowIcon(icon);
        app.show();
        // Each over the window it was opened from, with the main window's icon.
        QList<QWindow *> over;
        QList<QWindow *> selves;
        QList<bool> sameIcon;
        // Records, for each window shown, its own handle, its transient parent and whether it uses
        // the main window's icon.
        auto look = [&](QWidget *w) {
            selves << w->windowHandle();
            over << w->windowHandle()->transientParent();
            sameIcon << (w->windowIcon().cacheKey() == app.windowIcon().cacheKey());
        };
        whenShown("Login", [&](QWidget *w) {
            look(w);
            button(w, "Create New File")->click();
            settle();
        });
        whenShown("Create New File", [&](QWidget *w) {
            look(w);
            button(w, "Create")->click();
            settle();
        });
        whenShown("Confirm New File", [&](QWidget *w) {
            look(w);
            button(w, "Yes")->click();
            settle();
        });
        QSignalSpy signedIn(&app, &App::signedIn);
        QVERIFY(signedIn.wait(5000));
        // Three windows in a chain: Login over the main window, Create New File over Login,
        // Confirm New File over Create New File.
        QCOMPARE(over.size(), 3);
        QCOMPARE(over[0], app.windowHandle());
        QCOMPARE(over[1], selves[0]);
        QCOMPARE(over[2], selves[1]);
        QCOMPARE(sameIcon, QList<bool>({true, true, true}));
    }

    // The main window has nothing to work on during the sign-in: a click on it leaves the
    // keys with the sign-in, so that nothing typed is lost.
    void clickOnTheMainWindowKeepsTheKeysInTheSignIn()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        App app;
        app.show();
        bool stayed = false;
        whenShown("Login", [&](QWidget *login) {
            QVERIFY(activate(login));
            // As the window system does when the main window is clicked.
            app.windowHandle()->requestActivate();
            // stayed is true only if the sign-in is the active window again within two seconds of
            // the main window's activation request.
            stayed = QTest::qWaitFor([login] { return login->isActiveWindow(); }, 2000);
            // Keys go to whatever has the focus, so the sign-in succeeds with this file only if
            // the sign-in kept the keys.
            QTest::keyClicks(QApplication::focusWidget(), "pw");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            settle();
        });
        QSignalSpy signedIn(&app, &App::signedIn);
        QVERIFY(signedIn.wait(5000));
        QVERIFY(stayed);
        QCOMPARE(app.file, "AppFile/Apps.cfg"s);
    }

    void newFile()
    {
        WorkDir wd;
        logui ui;
        ui.newfilebtn->click();
        settle();
        QVERIFY(ui.nameframe);
        // The naming window offers "Apps" by default.
        QCOMPARE(ui.nameent->text(), QStringLiteral("Apps"));
        ui.nameent->setText("fresh");
        button(ui.nameframe, "Create")->click();
        settle();
        QVERIFY(ui.fileandpass);
        // ".cfg" is appended to the name: "fresh" becomes AppFile/fresh.cfg.
        QCOMPARE(ui.fileandpass->file, "AppFile/fresh.cfg"s);
        // A new list starts with the empty password.
        QCOMPARE(ui.fileandpass->passtry.digest(), Encode::passdigest(""));
        QVERIFY(ui.fileandpass->apps.empty());
        // The new file already exists on disk, and it is empty.
        QCOMPARE(bytesOnDisk("AppFile/fresh.cfg"), QByteArray());
        const auto others
                = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        // Group and others may neither read nor write the new file.
        QCOMPARE(QFileInfo("AppFile/fresh.cfg").permissions() & others, QFileDevice::Permissions());
    }

    void newFileOverExistingName()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        const QByteArray before = bytesOnDisk("AppFile/Apps.cfg");
        logui ui;
        ui.newfilebtn->click();
        settle();
        button(ui.nameframe, "Create")->click();
        settle();
        QVERIFY(ui.confirmframe);
        QCOMPARE(ui.confirmframe->windowTitle(), QStringLiteral("Confirm New File"));
        // The question names the file that would be replaced.
        QCOMPARE(ui.confirmframe->findChild<QLabel *>()->text(),
                 QStringLiteral("Are you sure you want to delete\nApps.cfg"));

        // "No" leaves the naming window open for another name.
        button(ui.confirmframe, "No")->click();
        settle();
        QTRY_VERIFY(!ui.confirmframe);
        QVERIFY(ui.nameframe && ui.nameframe->isVisible());
        QVERIFY(!ui.isFinished());

        button(ui.nameframe, "Create")->click();
        settle();
        // "Yes" signs in to an empty list under the empty password.
        button(ui.confirmframe, "Yes")->click();
        settle();
        QVERIFY(ui.fileandpass);
        QVERIFY(ui.fileandpass->apps.empty());
        QCOMPARE(ui.fileandpass->passtry.digest(), Encode::passdigest(""));
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), before); // untouched until the first save
        QTRY_VERIFY(!ui.nameframe && !ui.confirmframe && !ui.loginframe);
    }

    // A name that is a link pointing nowhere is in use: the question names where the new
    // list will be written. A name that is no list file can't be started anew.
    void newFileOverOddNames()
    {
        WorkDir wd;
        // QFile::link(target, link) makes AppFile/Apps.cfg a link to "elsewhere.cfg", resolved
        // beside the link as AppFile/elsewhere.cfg, which does not exist.
        QVERIFY(QFile::link("elsewhere.cfg", "AppFile/Apps.cfg"));
        QCOMPARE(::mkfifo("AppFile/fifo.cfg", 0600), 0);
        logui ui;
        ui.newfilebtn->click();
        settle();
        button(ui.nameframe, "Create")->click();
        settle();
        QVERIFY(ui.confirmframe);
        QCOMPARE(ui.confirmframe->findChild<QLabel *>()->text(),
                 QStringLiteral("Are you sure you want to delete\nApps.cfg\n(a link to AppFile/elsewhere.cfg)"));
        button(ui.confirmframe, "No")->click();
        settle();

        // "fifo" becomes AppFile/fifo.cfg, which is a FIFO; no question is asked and the sign-in
        // stays open with a status message.
        ui.nameent->setText("fifo");
        button(ui.nameframe, "Create")->click();
        settle();
        QTRY_VERIFY(!ui.confirmframe);
        QCOMPARE(ui.statuslbl->text(), QStringLiteral("Cannot create AppFile/fifo.cfg: it is a FIFO, not a list file"));
        QVERIFY(!ui.isFinished());
    }

    void emptyListOpensUnderAnyPassword()
    {
        WorkDir wd;
        // Opening for writing creates an empty file.
        QFile("AppFile/empty.cfg").open(QIODevice::WriteOnly);
        logui ui;
        ui.passent->setText("whatever");
        ui.submitbtn->click();
        settle();
        QVERIFY(ui.fileandpass);
        QVERIFY(ui.fileandpass->apps.empty());
    }

    // A file that no password opens is said to be what it is, and no try is counted.
    void fileNoPasswordOpensIsNamed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shows");
        // The plain form is not encoded, so no password can open it.
        QTest::newRow("plain export") << QByteArray::fromStdString(Encode::plainform(someApps))
                                      << "x.cfg is a plain export: open a list and use Import File";
        QTest::newRow("text") << QByteArray("shopping: milk, eggs\n") << "x.cfg is not a list file: choose another";
        // Encoded text followed by a newline is not taken as a list file.
        QTest::newRow("hex with a line end")
                << QByteArray::fromStdString(Encode::enc("[App]", Encode::passdigest("pw")) + "\n")
                << "x.cfg is not a list file: choose another";
    }

    void fileNoPasswordOpensIsNamed()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, shows);
        WorkDir wd;
        QFile f("AppFile/x.cfg");
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        f.close();
        logui ui;
        // Five submits, including one with the empty password, all show the same message and none
        // is counted.
        for (const char *pw : {"", "pw", "pw", "pw", "pw"}) {
            ui.passent->setText(pw);
            ui.submitbtn->click();
            settle();
            QCOMPARE(ui.statuslbl->text(), shows);
        }
        QCOMPARE(ui.intry, 0);
        QVERIFY(!ui.fileandpass && !ui.isFinished());
    }

    // The main window at start-up: sign-in, sorting, titles and prefix.
    void mainWindowSignsInAndSorts()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        App app;
        app.setWindowTitle("Quorndale");
        app.show();
        QVERIFY(!app.addappbtn->isEnabled()); // nothing to work on before the sign-in
        // Starts true and is overwritten in the callback with whether HTTPS was checked while the
        // sign-in was showing.
        bool httpsBefore = true;
        whenShown("Login", [&](QWidget *login) {
            httpsBefore = app.httpsbtn->isChecked();
            submitSignIn(login, "Apps.cfg", "pw");
        });
        QSignalSpy signedIn(&app, &App::signedIn);
        QVERIFY(signedIn.wait(5000));
        QVERIFY(httpsBefore);
        // The title is the one set before start-up, then ": " and the file's path.
        QCOMPARE(app.windowTitle(), QStringLiteral("Quorndale: AppFile/Apps.cfg"));
        QStringList shown;
        for (int i = 0; i < app.alst->count(); ++i)
            shown << rows(app.alst).at(i);
        // The rows follow the code-point order of the names, with uppercase "Zeta" first.
        QCOMPARE(shown, QStringList({"Zeta", "alpha", "beta"}));
        QVERIFY(app.addappbtn->isEnabled());
        // The poller runs only after the sign-in.
        QVERIFY(app.poller->isActive());
    }

    void signInSortsByCodePoint()
    {
        // Sorting is by name, then URL, then entries: 'Z' (U+005A) precedes 'a' (U+0061); "alpha"
        // precedes "alphabet" as its prefix; equal names order by URL "a" before "b", then no
        // entries before {p:x} before {p:y}; and U+FFFD precedes U+1F600, though U+1F600's first
        // UTF-16 unit (0xD83D) would sort before 0xFFFD, so the order is by code point, not by
        // UTF-16 unit.
        const Apps stored{{"\U0001F600", "u", {}},
                          {"\uFFFD", "u", {}},
                          {"alphabet", "u", {}},
                          {"alpha", "b", {}},
                          {"alpha", "a", {{"p", {"y"}}}},
                          {"alpha", "a", {{"p", {"x"}}}},
                          {"alpha", "a", {}},
                          {"Zeta", "u", {}}};
        const Apps sorted{{"Zeta", "u", {}},
                          {"alpha", "a", {}},
                          {"alpha", "a", {{"p", {"x"}}}},
                          {"alpha", "a", {{"p", {"y"}}}},
                          {"alpha", "b", {}},
                          {"alphabet", "u", {}},
                          {"\uFFFD", "u", {}},
                          {"\U0001F600", "u", {}}};
        SignedIn app(stored);
        QCOMPARE(app->Apps, sorted);
        // Row 7, the last, holds the highest code point.
        QCOMPARE(rows(app->alst).at(7), QStringLiteral("\U0001F600"));
    }

    void httpsIsChosenAtSignIn()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        App app;
        app.nonebtn->setChecked(true);
        app.show();
        whenShown("Login", [](QWidget *login) { submitSignIn(login, "Apps.cfg", "pw"); });
        QSignalSpy signedIn(&app, &App::signedIn);
        QVERIFY(signedIn.wait(5000));
        QVERIFY(app.httpsbtn->isChecked());
        QCOMPARE(app.http, "https://"s);
    }

    void newFileTitle()
    {
        WorkDir wd;
        App app;
        app.setWindowTitle("Quorndale");
        app.show();
        whenShown("Login", [](QWidget *login) { button(login, "Create New File")->click(); });
        whenShown("Create New File", [](QWidget *naming) {
            named(naming, "File Name")->setText("mine");
            button(naming, "Create")->click();
            settle();
        });
        QSignalSpy signedIn(&app, &App::signedIn);
        QVERIFY(signedIn.wait(5000));
        QCOMPARE(app.windowTitle(), QStringLiteral("Quorndale: AppFile/mine.cfg"));
        // A new file signs in with an empty list.
        QCOMPARE(app.alst->count(), 0);
    }

    void fourthWrongPasswordClosesMainWindow()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        App app;
        app.show();
        whenShown("Login", [](QWidget *login) {
            // Four wrong passwords end the program.
            for (int i = 0; i < 4; ++i)
                submitSignIn(login, "Apps.cfg", "wrong");
        });
        QTRY_VERIFY_WITH_TIMEOUT(!app.isVisible(), 5000);
        QVERIFY(!window("Login"));
        QVERIFY(app.Apps.empty());
        QCOMPARE(app.windowTitle(), QString());
        // A lockout ends with exit status 1.
        QCOMPARE(app.exitStatus(), 1); // what the program ends with
    }

    void closingEitherWindowEndsCleanly_data()
    {
        QTest::addColumn<bool>("closeMain");
        QTest::newRow("sign-in window") << false;
        QTest::newRow("main window") << true;
    }

    void closingEitherWindowEndsCleanly()
    {
        QFETCH(bool, closeMain);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", someApps, "pw");
        const QByteArray before = bytesOnDisk("AppFile/Apps.cfg");
        App app;
        app.show();
        whenShown("Login", [&](QWidget *login) {
            if (closeMain)
                app.close();
            else
                login->close();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!window("Login"), 5000);
        QTRY_VERIFY(!app.isVisible());
        QVERIFY(app.file.empty());
        // Closing either window before signing in changes no file and adds none to AppFile.
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), before);
        QCOMPARE(QDir("AppFile").entryList(QDir::Files), QStringList{"Apps.cfg"});
    }

    void accessibleNames()
    {
        WorkDir wd;
        App app;
        logui ui;
        QCOMPARE(ui.filecombo->accessibleName(), QStringLiteral("File"));
        QCOMPARE(ui.passent->accessibleName(), QStringLiteral("Password"));
        const QList<std::pair<QWidget *, const char *>> names{
                {app.aent, "App"},        {app.urlent, "URL"},       {app.oent, "Path"},
                {app.ouent, "Extension"}, {app.portent, "Port"},     {app.alst, "Apps"},
                {app.olst, "Paths"},      {app.oulst, "Extensions"}, {app.url, "Link"}};
        // Each field and list of the main window has its own accessible name.
        for (auto [w, name] : names)
            QCOMPARE(w->accessibleName(), QString::fromUtf8(name));
        ui.newfilebtn->click();
        settle();
        QCOMPARE(ui.nameent->accessibleName(), QStringLiteral("File Name"));
    }

    void tabFollowsReadingOrder()
    {
        WorkDir wd;
        App app;
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        const QList<QWidget *> order{app.aent,      app.urlent,   app.oent, app.ouent, app.addappbtn,
                                     app.addorgbtn, app.addoubtn, app.alst, app.olst,  app.oulst};
        // The next widget that Tab can stop at.
        auto next = [](QWidget *w) {
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        // Each widget in order is followed by the next one in the list.
        for (qsizetype i = 0; i + 1 < order.size(); ++i)
            QCOMPARE(next(order[i]), order[i + 1]);
        // The delete button comes right after the last list.
        QCOMPARE(next(app.oulst), static_cast<QWidget *>(app.rmappbtn));
        // Tab from filechangebtn stays inside the main window.
        QCOMPARE(next(app.filechangebtn)->window(), static_cast<QWidget *>(&app));
    }
};

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
