// The maintenance windows: Set Password, Export File, Import File and Change File.
#include "guitest.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>

#include <sys/stat.h>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

// Three apps in stored order, beta, Zeta, alpha; sorted3 holds the same apps in the order the
// tests expect the window to show after sign-in, Zeta ahead of alpha, so capitals come first.
const Apps open3{{"beta", "b", {}}, {"Zeta", "z", {{"p", {"x"}}}}, {"alpha", "a", {}}};
const Apps sorted3{{"Zeta", "z", {{"p", {"x"}}}}, {"alpha", "a", {}}, {"beta", "b", {}}};
// A second list, used as the content of the files to import or change to; importFiles expects it
// appended in this order, and changeFile shows its rows as "one", "Two".
const Apps other{{"one", "1", {}}, {"Two", "2", {{"q", {}}}}};

// Opens a secondary window of the main window by its title.
QDialog *open(App &app, const QString &title)
{
    // Any title other than the three named here takes the export path, and "Replace File" then
    // also submits an export named "old" under "pw", so the caller must have written
    // AppFile/old.cfg for that question to appear.
    if (title == "Set Password") {
        app.setpasswdbtn->click();
        settle();
    } else if (title == "Import File") {
        app.importfilebtn->click();
        settle();
    } else if (title == "Change File") {
        app.filechangebtn->click();
        settle();
    } else {
        app.exportfilebtn->click();
        settle();
    }
    if (title == "Replace File") {
        app.expassent->setText("pw");
        app.exnameent->setText("old");
        button(app.exportframe, "Export")->click();
        settle();
    }
    // The cast yields null when no window has this title or the one found is no QDialog, which
    // callers check with QVERIFY.
    return qobject_cast<QDialog *>(window(title));
}

} // namespace

// Each slot builds its own list folder and signed-in main window, drives a secondary window
// through its buttons and entries, then checks the bytes on disk, the list the window holds and
// the message shown.
class TestMaintenance : public QObject {
    Q_OBJECT

private slots:
    void setPassword()
    {
        // The list is signed in under "old"; the bytes taken below show that both failed tries
        // leave the file as it was.
        SignedIn app(open3, "old");
        app->setpasswdbtn->click();
        settle();
        QVERIFY(app->setpasswdframe);
        QCOMPARE(app->setpasswdframe->windowTitle(), QStringLiteral("Set Password"));
        const QByteArray before = bytesOnDisk("AppFile/Apps.cfg");

        // The current password is checked first.
        app->curpassent->setText("wrong");
        // New and confirmation differ as well, so the message shows which check runs first: a
        // wrong current password is reported before a mismatch.
        app->newpassent->setText("a");
        app->confpassent->setText("b");
        QTest::mouseClick(button(app->setpasswdframe, "Change Password"), Qt::LeftButton);
        settle();
        QCOMPARE(app->setpasswdlbl->text(), QStringLiteral("Passwords is incorrect"));
        app->curpassent->setText("old");
        button(app->setpasswdframe, "Change Password")->click();
        settle();
        QCOMPARE(app->setpasswdlbl->text(), QStringLiteral("Passwords do not match"));
        // A refused change keeps the digest of the password in use.
        QCOMPARE(app->passtry.digest(), Encode::passdigest("old"));
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), before);

        // Return is not bound here.
        app->confpassent->setText("a");
        // The dialog is made active and waited for, so the Return reaches the entry as a user's
        // key would.
        QApplication::setActiveWindow(app->setpasswdframe);
        QVERIFY(QTest::qWaitForWindowActive(app->setpasswdframe));
        QTest::keyClick(app->confpassent, Qt::Key_Return);
        settle();
        // The entries now match, so a Return that submitted would have changed the password; the
        // digest still being that of "old" shows it did not.
        QCOMPARE(app->passtry.digest(), Encode::passdigest("old"));

        button(app->setpasswdframe, "Change Password")->click();
        settle();
        // The frame pointer reads as null once the window has gone, which can happen after the
        // click returns, so it is polled.
        QTRY_VERIFY(!app->setpasswdframe);
        // The file no longer reads under "old" and reads as sorted3 under "a": the change rewrites
        // it in the window's order, not open3's stored order.
        QVERIFY(std::holds_alternative<WrongForm>(readList("AppFile/Apps.cfg", "old")));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "a"), sorted3);

        // The export's check takes the new password.
        app->exportfilebtn->click();
        settle();
        app->expassent->setText("a");
        app->exnameent->setText("out");
        button(app->exportframe, "Export")->click();
        settle();
        // The typed name "out" is saved in the list folder with ".cfg" added.
        QVERIFY(QFile::exists("AppFile/out.cfg"));
    }

    void exportForms()
    {
        SignedIn app(open3);
        // Kept to show at the end that neither export rewrites the open list file.
        const QByteArray openBefore = bytesOnDisk("AppFile/Apps.cfg");

        app->exportfilebtn->click();
        settle();
        QCOMPARE(app->exportframe->windowTitle(), QStringLiteral("Export File"));
        QCOMPARE(
                app->exportframe->findChild<QLabel *>()->text(),
                QStringLiteral(
                        "The export file will be unencrypted.\nTo share an encrypted file,\nshare the Apps.cfg file."));
        // A wrong current password refuses the export before any file is written.
        app->expassent->setText("nope");
        app->exnameent->setText("plain");
        button(app->exportframe, "Export")->click();
        settle();
        QCOMPARE(app->exportlbl->text(), QStringLiteral("Wrong Password"));
        QVERIFY(!QFile::exists("AppFile/plain.cfg"));

        // Return exports; encryption off gives the plain form.
        app->expassent->setText("pw");
        QApplication::setActiveWindow(app->exportframe);
        QVERIFY(QTest::qWaitForWindowActive(app->exportframe));
        // Return in the name entry exports, the one window where Return is bound.
        QTest::keyClick(app->exnameent, Qt::Key_Return);
        settle();
        QTRY_VERIFY(!app->exportframe);
        // Encryption is off when the window opens, so the export is the plain form, in the
        // window's sorted order.
        QCOMPARE(bytesOnDisk("AppFile/plain.cfg"), QByteArray::fromStdString(Encode::plainform(sorted3)));

        // Encrypted, under the empty password.
        app->exportfilebtn->click();
        settle();
        // Each new export window starts with encryption off and its password entry disabled.
        QCOMPARE(app->exencrypt, 0);
        QVERIFY(!app->exfilepassent->isEnabled());
        app->encryptbox->click();
        settle();
        QCOMPARE(app->exencrypt, 1);
        QVERIFY(app->exfilepassent->isEnabled());
        app->exfilepassent->setText("x");
        app->encryptbox->click(); // unticking empties the export password
        QCOMPARE(app->exfilepassent->text(), QString());
        QVERIFY(!app->exfilepassent->isEnabled());
        // Ticked again after the unticking emptied the entry, so the export is encrypted under the
        // empty password.
        app->encryptbox->click();
        settle();
        QVERIFY(app->encryptbox->isChecked());
        app->expassent->setText("pw");
        // An empty name is taken as typed: the export lands at AppFile/.cfg.
        app->exnameent->setText("");
        button(app->exportframe, "Export")->click();
        settle();
        QTRY_VERIFY(!app->exportframe);
        // The expected bytes are the plain form encrypted with the digest of "".
        QCOMPARE(bytesOnDisk("AppFile/.cfg"),
                 QByteArray::fromStdString(Encode::enc(Encode::plainform(sorted3), Encode::passdigest(""))));

        // After both exports the open file's bytes, its path and the password in use are
        // unchanged: exporting neither switches nor rewrites the open list.
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), openBefore);
        QCOMPARE(app->file, "AppFile/Apps.cfg"s);
        QCOMPARE(app->passtry.digest(), Encode::passdigest("pw"));
    }

    void exportAsksBeforeReplacing()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", open3, "pw");
        // old.cfg holds bytes that are no list, so a "No" answer can be checked by its exact
        // content.
        QFile old("AppFile/old.cfg");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("keep me");
        old.close();
        auto app = signedInApp("Apps.cfg", "pw");

        // "No" runs first; it leaves the export window open, which is closed by hand so the "Yes"
        // round opens a fresh one.
        for (const char *answer : {"No", "Yes"}) {
            app->exportfilebtn->click();
            settle();
            app->expassent->setText("pw");
            app->exnameent->setText("old");
            button(app->exportframe, "Export")->click();
            settle();
            QWidget *question = window("Replace File");
            QVERIFY(question);
            QCOMPARE(question->findChild<QLabel *>()->text(), QStringLiteral("Replace old.cfg?"));
            button(question, answer)->click();
            settle();
            if (QString(answer) == "No") {
                QCOMPARE(bytesOnDisk("AppFile/old.cfg"), QByteArray("keep me"));
                QVERIFY(app->exportframe);
                app->exportframe->close();
                QTRY_VERIFY(!app->exportframe);
            }
        }
        QTRY_VERIFY(!app->exportframe);
        // After "Yes" the file is replaced by the plain form of the window's list.
        QCOMPARE(bytesOnDisk("AppFile/old.cfg"), QByteArray::fromStdString(Encode::plainform(sorted3)));
    }

    // A link that points nowhere yet is a name in use: the question says where it writes.
    // A name that is no list file is refused before anything is asked.
    void exportRefusesWhatIsNoListFile_data()
    {
        // The kind is also the wording of the expected message, which is built from it.
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "a FIFO";
        QTest::newRow("folder") << "a folder";
    }

    void exportRefusesWhatIsNoListFile()
    {
        QFETCH(QString, kind);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", open3, "pw");
        // The FIFO and the folder both sit where the export would write AppFile/odd.cfg.
        if (kind == "a FIFO")
            QCOMPARE(::mkfifo("AppFile/odd.cfg", 0600), 0);
        else
            QVERIFY(QDir().mkdir("AppFile/odd.cfg"));
        auto app = signedInApp("Apps.cfg", "pw");
        app->exportfilebtn->click();
        settle();
        app->expassent->setText("pw");
        app->exnameent->setText("odd");
        button(app->exportframe, "Export")->click();
        settle();
        // Refused before any question: no Replace File window, the message names the kind, and the
        // export window stays open.
        QVERIFY(!window("Replace File"));
        QCOMPARE(app->exportlbl->text(),
                 QStringLiteral("Cannot save AppFile/odd.cfg: it is %1, not a list file").arg(kind));
        QVERIFY(app->exportframe->isVisible());
    }

    void exportOntoADanglingLink()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", open3, "pw");
        // A relative link resolves against its own folder, so AppFile/old.cfg points at
        // AppFile/target.cfg, which does not exist yet.
        QVERIFY(QFile::link("target.cfg", "AppFile/old.cfg"));
        auto app = signedInApp("Apps.cfg", "pw");
        app->exportfilebtn->click();
        settle();
        app->expassent->setText("pw");
        app->exnameent->setText("old");
        button(app->exportframe, "Export")->click();
        settle();
        QWidget *question = window("Replace File");
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel *>()->text(),
                 QStringLiteral("Replace old.cfg?\nIt is a link: the export is written to AppFile/target.cfg."));
        // The question opens with the focus on "No", so a Return pressed at once declines.
        QCOMPARE(question->focusWidget(), button(question, "No"));
        button(question, "Yes")->click();
        settle();
        QTRY_VERIFY(!app->exportframe);
        // The link stays a link, and the export is written through it to its target.
        QVERIFY(QFileInfo("AppFile/old.cfg").isSymLink());
        QCOMPARE(bytesOnDisk("AppFile/target.cfg"), QByteArray::fromStdString(Encode::plainform(sorted3)));
    }

    void exportRefusesTheOpenFile()
    {
        SignedIn app(open3);
        const QByteArray before = bytesOnDisk("AppFile/Apps.cfg");
        app->exportfilebtn->click();
        settle();
        app->expassent->setText("pw");
        // "Apps" names AppFile/Apps.cfg, the open list, which is refused without a question and
        // left unchanged.
        app->exnameent->setText("Apps");
        button(app->exportframe, "Export")->click();
        settle();
        QVERIFY(app->exportlbl->text().contains("open list file"));
        QVERIFY(!window("Replace File"));
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), before);
    }

    void importFiles_data()
    {
        // Large enough that appending it, and taking it back, are worked out off the window's thread.
        static const Apps large = [] {
            Apps apps;
            // 20000 entries sharing one URL; importFiles writes them to large.cfg only for rows
            // whose added list is longer than other.
            for (int i = 0; i < 20000; ++i)
                apps.push_back({"imported " + std::to_string(i), "https://imported/", {}});
            return apps;
        }();
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("imports");
        QTest::addColumn<Apps>("added");
        QTest::addColumn<QString>("message");
        // A plain file reads whatever password is typed.
        QTest::newRow("plain, any password") << "AppFile/plain.cfg"
                                             << "whatever" << true << other << "";
        QTest::newRow("encrypted, its own password") << "AppFile/enc.cfg"
                                                     << "theirs" << true << other << "";
        // The import takes only the typed password: the open list's own does not open another
        // list's file.
        QTest::newRow("encrypted, the open list's password") << "AppFile/enc.cfg"
                                                             << "pw" << false << Apps{} << "Wrong Password";
        QTest::newRow("empty file") << "AppFile/empty.cfg"
                                    << "" << true << Apps{} << "";
        // Importing the open file appends its stored order after the sorted list, so every name
        // appears twice.
        QTest::newRow("the open file itself") << "AppFile/Apps.cfg"
                                              << "pw" << true << open3 << "";
        // Found as Export names it.
        QTest::newRow("the name an export was given") << "plain"
                                                      << "" << true << other << "";
        // A bare name is looked for in the list folder.
        QTest::newRow("a name in the list folder") << "enc.cfg"
                                                   << "theirs" << true << other << "";
        QTest::newRow("no such file") << "nothing.cfg"
                                      << "" << false << Apps{} << "Cannot read nothing.cfg";
        QTest::newRow("a folder") << "AppFile"
                                  << "" << false << Apps{} << "Cannot read AppFile";
        // With no name the message still starts "Cannot read".
        QTest::newRow("no name") << ""
                                 << "" << false << Apps{} << "Cannot read";
        // The malformed file's message names the first record.
        QTest::newRow("malformed") << "AppFile/bad.cfg"
                                   << "" << false << Apps{} << "record 1";
        QTest::newRow("a large list") << "AppFile/large.cfg"
                                      << "" << true << large << "";
    }

    void importFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, imports);
        QFETCH(Apps, added);
        QFETCH(QString, message);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", open3, "pw");
        // writeout yields a value that tests false on success; ListKey::plain() writes the
        // unencrypted form.
        QVERIFY(!Encode::writeout(other, "AppFile/plain.cfg", ListKey::plain()));
        writeList("AppFile/enc.cfg", other, "theirs");
        // Opening for writing creates a zero-byte file; the temporary QFile closes it at the end
        // of the statement.
        QFile("AppFile/empty.cfg").open(QIODevice::WriteOnly);
        // bad.cfg is first written as a plain empty list, then its content is replaced by one
        // record the reader rejects.
        QVERIFY(!Encode::writeout({}, "AppFile/bad.cfg", ListKey::plain()));
        QFile bad("AppFile/bad.cfg");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("[App][Name][/Name][/App]");
        bad.close();
        // Rows whose added list is longer than other's two entries write it to large.cfg; for "the
        // open file itself" (three entries) the file is written but never read.
        if (added.size() > other.size())
            QVERIFY(!Encode::writeout(added, "AppFile/large.cfg", ListKey::plain()));

        auto app = signedInApp("Apps.cfg", "pw");
        // A chosen row, to show that importing keeps the selection.
        choose(app->alst, 1);
        const QByteArray before = bytesOnDisk("AppFile/Apps.cfg");
        app->importfilebtn->click();
        settle();
        QCOMPARE(app->importframe->windowTitle(), QStringLiteral("Import File"));
        app->imnameent->setText(name);
        app->impassent->setText(password);
        button(app->importframe, "Import File")->click();
        settle();

        // Imported apps go after the window's sorted list in their own stored order, unsorted; for
        // the open file that gives Zeta, alpha, beta, beta, Zeta, alpha.
        Apps expected = sorted3;
        if (imports) {
            expected.insert(expected.end(), added.begin(), added.end());
            QTRY_VERIFY(!app->importframe);
            QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);
            QCOMPARE(app->lalst, std::optional(1)); // selections stay
        } else {
            // A refused import keeps its window open with the message, and the file's bytes stay
            // as they were.
            QVERIFY(app->importframe && app->importframe->isVisible());
            QVERIFY2(app->importlbl->text().contains(message), qPrintable(app->importlbl->text()));
            QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), before);
        }
        // Checked in both branches: a refused import leaves the window's list as sorted3.
        QCOMPARE(app->Apps, expected);
        QCOMPARE(app->alst->count(), int(expected.size()));

        if (!imports)
            return;
        // Taken back like any change.
        app->undo();
        // settle() must report success here before the list is compared, the large row's undo
        // being worked out off the window's thread.
        QVERIFY(settle());
        QCOMPARE(app->Apps, sorted3);
        QCOMPARE(app->alst->count(), int(sorted3.size()));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), sorted3);
    }

    void changeFile()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", open3, "pw");
        writeList("AppFile/other.cfg", other, "theirs");
        auto app = signedInApp("Apps.cfg", "pw");
        // A chosen app so its link shows; after the change the link must be gone.
        choose(app->alst, 0);
        QVERIFY(!app->url->toPlainText().isEmpty());

        app->filechangebtn->click();
        settle();
        QCOMPARE(app->changeframe->windowTitle(), QStringLiteral("Change File"));
        // The folder entry shows the absolute path and is read-only; the file box starts with
        // nothing chosen and lists the folder's .cfg files, sorted here before comparing.
        const QString folder = QDir::currentPath() + "/AppFile";
        QCOMPARE(app->direent->text(), folder);
        QVERIFY(app->direent->isReadOnly());
        QCOMPARE(app->chfilecombo->currentIndex(), -1);
        QStringList names;
        for (int i = 0; i < app->chfilecombo->count(); ++i)
            names << app->chfilecombo->itemText(i);
        names.sort();
        QCOMPARE(names, QStringList({"Apps.cfg", "other.cfg"}));

        // Not a file, and a wrong password: the window stays, the list is unchanged.
        button(app->changeframe, "Change File")->click();
        settle();
        QVERIFY(app->changelbl->text().startsWith("Cannot read "));
        app->chfilecombo->setEditText("other.cfg");
        // other.cfg is encrypted under "theirs", so the open list's password is refused and the
        // window keeps sorted3.
        app->chpassent->setText("pw");
        button(app->changeframe, "Change File")->click();
        settle();
        QCOMPARE(app->changelbl->text(), QStringLiteral("Wrong Password"));
        QCOMPARE(app->Apps, sorted3);

        app->chpassent->setText("theirs");
        button(app->changeframe, "Change File")->click();
        settle();
        QTRY_VERIFY(!app->changeframe);
        // The title carries the absolute path of the new file.
        QCOMPARE(app->windowTitle(), "Quorndale: " + folder + "/other.cfg");
        QCOMPARE(rows(app->alst), QStringList({"one", "Two"})); // stored order, unsorted
        // No app, path or extension is chosen in the new list.
        QVERIFY(!app->lalst && !app->lolst && !app->loulst);
        // The old list's link is gone, and Go To URL opens nothing.
        QTest::qWait(300);
        // The wait gives a late link update time to land; the link must still be empty.
        QCOMPARE(app->url->toPlainText(), QString());
        QStringList opened;
        // The opener records links instead of opening them, so a click that opens nothing leaves
        // the list empty.
        app->setUrlOpener([&](const QString &l, auto done) {
            opened << l;
            done({});
        });
        app->openurlbtn->click();
        settle();
        QCOMPARE(opened, QStringList());

        choose(app->alst, 0);
        QCOMPARE(app->url->toPlainText(), QStringLiteral("https://1"));
        app->aent->setText("three");
        app->urlent->setText("3");
        app->addappbtn->click();
        settle();
        Apps expected = other;
        expected.push_back({"three", "3", {}});
        // The addition goes to the new file under its own password, at the end of its stored
        // order; Apps.cfg still holds open3 as it was written.
        QCOMPARE(listOnDisk("AppFile/other.cfg", "theirs"), expected);
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), open3);
    }

    void changeToTheOpenFileReloadsInStoredOrder()
    {
        SignedIn app(open3);
        // At sign-in the window shows the sorted order.
        QCOMPARE(rows(app->alst), QStringList({"Zeta", "alpha", "beta"}));
        app->filechangebtn->click();
        settle();
        app->chfilecombo->setEditText("Apps.cfg");
        app->chpassent->setText("pw");
        button(app->changeframe, "Change File")->click();
        settle();
        QTRY_VERIFY(!app->changeframe);
        // Changing to the same file reloads it and shows the stored order of open3.
        QCOMPARE(rows(app->alst), QStringList({"beta", "Zeta", "alpha"}));
    }

    void closingTheMainWindowClosesTheOthers()
    {
        SignedIn app(open3);
        // All four secondary windows are open when the main window closes.
        for (QPushButton *b : {app->setpasswdbtn, app->exportfilebtn, app->importfilebtn, app->filechangebtn}) {
            b->click();
            settle();
        }
        app->close();
        for (const char *title : {"Set Password", "Export File", "Import File", "Change File"})
            QTRY_VERIFY(!window(title));
    }

    // Each is a dialog over the window it was opened from, with the program's icon, on
    // screen, at least as wide as its title; Escape closes it, and where Return is bound to
    // nothing no button takes it from an entry (a button with the focus takes it: tst_keys).
    void secondaryWindows_data()
    {
        QTest::addColumn<QString>("title");
        // The title of the window each dialog sits over: Replace File sits over Export File.
        QTest::addColumn<QString>("over");
        // Only Export File binds Return in its entries.
        QTest::addColumn<bool>("returnBound");
        QTest::newRow("Set Password") << "Set Password"
                                      << "Quorndale" << false;
        QTest::newRow("Export File") << "Export File"
                                     << "Quorndale" << true;
        QTest::newRow("Import File") << "Import File"
                                     << "Quorndale" << false;
        QTest::newRow("Change File") << "Change File"
                                     << "Quorndale" << false;
        QTest::newRow("Replace File") << "Replace File"
                                      << "Export File" << false;
    }

    void secondaryWindows()
    {
        QFETCH(QString, title);
        QFETCH(QString, over);
        QFETCH(bool, returnBound);
        WorkDir wd;
        // old.cfg exists so the Replace File question appears, and its bytes show below that no
        // key wrote it.
        writeList("AppFile/Apps.cfg", open3, "pw");
        writeList("AppFile/old.cfg", open3, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        // A known icon on the main window, compared with the dialog's by cache key.
        QPixmap icon(16, 16);
        icon.fill(Qt::blue);
        app->setWindowIcon(icon);
        // Titled so that window(over) finds the main window by "Quorndale".
        app->setWindowTitle("Quorndale");
        QDialog *dialog = open(*app, title);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(role(dialog), QAccessible::Dialog);
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowHandle()->transientParent(), window(over)->windowHandle());
        QCOMPARE(dialog->windowIcon().cacheKey(), app->windowIcon().cacheKey());
        QVERIFY(dialog->screen()->availableGeometry().contains(dialog->geometry()));
        QVERIFY(dialog->width() >= Widgets::titleWidth(dialog));
        // The title width counts more than the title text's advance alone.
        QVERIFY(Widgets::titleWidth(dialog) > dialog->fontMetrics().horizontalAdvance(title));

        const QByteArray before = bytesOnDisk("AppFile/old.cfg");
        QVERIFY(activate(dialog));
        // No button in any dialog is default or auto-default, so none takes a Return meant for an
        // entry.
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            QVERIFY(!b->isDefault() && !b->autoDefault());
        // Where Return is unbound, a Return in each entry leaves the dialog open.
        if (!returnBound)
            for (QLineEdit *e : dialog->findChildren<QLineEdit *>()) {
                QTest::keyClick(e, Qt::Key_Return);
                settle();
                QVERIFY(dialog->isVisible());
            }
        // No key above changed the file, the password or the list.
        QCOMPARE(bytesOnDisk("AppFile/old.cfg"), before);
        QCOMPARE(app->passtry.digest(), Encode::passdigest("pw"));
        QCOMPARE(app->Apps, sorted3);

        // A QPointer becomes null when its object is destroyed, so Escape must delete the dialog,
        // not only hide it.
        QPointer<QDialog> closing = dialog;
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        QTRY_VERIFY(!closing);
        QVERIFY(app->isVisible());
        // The main window knows it is gone: the button opens a new one.
        if (title != "Replace File") {
            QVERIFY(open(*app, title));
            QVERIFY(open(*app, title)->isVisible());
        }
    }

    // The file box reads what is typed: no name completed in place, and case counts, also
    // when the box loses the focus to the button.
    void changeFileReadsTheNameAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("changes");
        // A prefix of a listed name must not be completed into it.
        QTest::newRow("beginning of a listed name") << "other" << false;
        // Names differ by case: "OTHER.cfg" is no listed file.
        QTest::newRow("a listed name in other case") << "OTHER.cfg" << false;
        QTest::newRow("a listed name") << "other.cfg" << true;
    }

    void changeFileReadsTheNameAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(bool, changes);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", open3, "pw");
        writeList("AppFile/other.cfg", other, "theirs");
        auto app = signedInApp("Apps.cfg", "pw");
        app->filechangebtn->click();
        settle();
        QVERIFY(activate(app->changeframe));
        app->chpassent->setText("theirs");
        QLineEdit *edit = app->chfilecombo->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        // A completion popup may have opened while typing; Escape closes it without taking its
        // suggestion.
        if (QWidget *popup = QApplication::activePopupWidget())
            QTest::keyClick(popup, Qt::Key_Escape);
        // A mouse click moves the focus from the box to the button before the name is read.
        QTest::mouseClick(button(app->changeframe, "Change File"), Qt::LeftButton);
        settle();
        if (changes) {
            QTRY_VERIFY(!app->changeframe);
            QCOMPARE(app->Apps, other);
        } else {
            // The message gives the absolute path as typed and the system's reason, and the box
            // keeps the typed text.
            QCOMPARE(app->changelbl->text(),
                     "Cannot read " + QDir::currentPath() + "/AppFile/" + typed + ": no such file or directory");
            QCOMPARE(app->chfilecombo->currentText(), typed);
            QCOMPARE(app->Apps, sorted3);
        }
    }

    void messagesAreAnnounced()
    {
        SignedIn app(open3);
        // Records the alerts raised from here on.
        Announcements announcements;
        app->setpasswdbtn->click();
        settle();
        // All entries are empty, so the current-password check fails first.
        button(app->setpasswdframe, "Change Password")->click();
        settle();
        app->exportfilebtn->click();
        settle();
        button(app->exportframe, "Export")->click();
        settle();
        app->importfilebtn->click();
        settle();
        // Apps.cfg is encrypted under "pw", so importing it with an empty password is refused.
        app->imnameent->setText("AppFile/Apps.cfg");
        button(app->importframe, "Import File")->click();
        settle();
        app->filechangebtn->click();
        settle();
        // The change window also reads the open file with an empty password, which is refused.
        app->chfilecombo->setEditText("Apps.cfg");
        button(app->changeframe, "Change File")->click();
        settle();
        QVERIFY(announcements.alerted(app->setpasswdlbl, "Passwords is incorrect"));
        QVERIFY(announcements.alerted(app->exportlbl, "Wrong Password"));
        QVERIFY(announcements.alerted(app->importlbl, "Wrong Password"));
        QVERIFY(announcements.alerted(app->changelbl, "Wrong Password"));
    }

    // A long message grows its window: it is never cut off.
    void messagesAreShownWhole()
    {
        SignedIn app(open3);
        app->importfilebtn->click();
        settle();
        QVERIFY(QTest::qWaitForWindowExposed(app->importframe));
        const QSize before = app->importframe->size();
        // A long name with spaces, so the message is both wide and able to wrap.
        app->imnameent->setText("AppFile/" + QString(150, 'x') + ".cfg and some words after it to wrap");
        button(app->importframe, "Import File")->click();
        settle();
        QLabel *label = app->importlbl;
        QVERIFY(label->text().startsWith("Cannot read AppFile/xxx"));
        // The window grew wider, and the label is wide and tall enough for its text and lies
        // inside the window.
        QVERIFY(app->importframe->width() > before.width());
        QVERIFY(label->width() >= label->minimumSizeHint().width());
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(app->importframe->rect().contains(label->geometry()));
    }

    void accessibleNames()
    {
        SignedIn app(open3);
        app->setpasswdbtn->click();
        settle();
        app->exportfilebtn->click();
        settle();
        app->importfilebtn->click();
        settle();
        app->filechangebtn->click();
        settle();
        // Each maintenance entry's accessible name, with all four windows open.
        const QList<std::pair<QWidget *, const char *>> names{{app->curpassent, "Current Password"},
                                                              {app->newpassent, "New Password"},
                                                              {app->confpassent, "Enter the new password"},
                                                              {app->expassent, "Enter the current password"},
                                                              {app->encryptbox, "Enable Encryption"},
                                                              {app->exfilepassent, "Export File Password"},
                                                              {app->exnameent, "Enter a file name"},
                                                              {app->imnameent, "Import File Name"},
                                                              {app->impassent, "File Password"},
                                                              {app->direent, "Directory"},
                                                              {app->chfilecombo, "File"},
                                                              {app->chpassent, "Password"}};
        for (auto [w, name] : names)
            QCOMPARE(w->accessibleName(), QString::fromUtf8(name));
        // Each label names its entry.
        const QList<std::tuple<QWidget *, const char *, QWidget *>> labels{
                {app->setpasswdframe, "Current Password:", app->curpassent},
                {app->setpasswdframe, "New Password", app->newpassent},
                {app->setpasswdframe, "Enter the new password", app->confpassent},
                {app->exportframe, "Enter the current password", app->expassent},
                {app->exportframe, "Enable Encryption", app->encryptbox},
                {app->exportframe, "Export File Password", app->exfilepassent},
                {app->exportframe, "Enter a file name", app->exnameent},
                {app->importframe, "Import File Name:", app->imnameent},
                {app->importframe, "File Password", app->impassent},
                {app->changeframe, "Directory", app->direent},
                {app->changeframe, "File", app->chfilecombo},
                {app->changeframe, "Password", app->chpassent},
                {app.get(), "App", app->aent},
                {app.get(), "URL", app->urlent},
                {app.get(), "Path", app->oent},
                {app.get(), "Extension", app->ouent},
                {app.get(), "Port", app->portent}};
        // Each label, found by its text, has its entry as buddy; some label texts end in ":" where
        // the accessible name does not.
        for (auto [window, text, entry] : labels) {
            QLabel *label = labelWithText(window, text);
            QVERIFY2(label, text);
            QCOMPARE(label->buddy(), entry);
        }
        QCOMPARE(app->filterent->accessibleName(), QStringLiteral("Filter"));
        // Every password entry masks what is typed.
        for (QLineEdit *e : {app->curpassent, app->newpassent, app->confpassent, app->expassent, app->exfilepassent,
                             app->impassent, app->chpassent})
            QCOMPARE(e->echoMode(), QLineEdit::Password);
    }
};

// QTEST_MAIN creates the application and runs each slot, once for each row of its _data slot.
QTEST_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
