// Sealed lists through every window: the sign-in, Set Password, Export File, Import File and
// Change File. Making a sealed list's key takes a moment by design, which the windows spend
// off their own thread: they say they are working and ignore a second click meanwhile.
#include "guitest.h"
#include "login.h"
#include "sealedlists.h"

#include <QCheckBox>
#include <QSignalSpy>

#include <cstdio>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

const Apps records{{"alpha", "a.example", {{"status", {"html"}}}}, {"beta", "b.example", {}}};

ListKey sealedKey(const std::string &password)
{
    auto made = makeKey(Form::Sealed, password);
    if (auto *key = std::get_if<ListKey>(&made))
        return *key;
    qFatal("cannot make a sealed key");
}

void writeSealed(const std::string &path, const Apps &apps, const std::string &password)
{
    QVERIFY(!Encode::writeout(apps, path, sealedKey(password)));
}

// The records of a list file opened with its password, in whatever form, and that form.
std::pair<Apps, Form> opened(const std::string &path, const std::string &password)
{
    const Decode::Unlocked u = Decode::unlock(path, password);
    if (const auto *apps = std::get_if<Apps>(&u.opened.result))
        return {*apps, u.key.form()};
    return {{{"<does not open>", "", {}}}, Form::Plain};
}

bool isSealed(const std::string &path) { return Decode::markedForm(path) == Form::Sealed; }

// Sealed, and no trace of the password's fast digest: the form a list known sealed keeps.
void sealedWithoutDigest(const std::string &path, const std::string &password)
{
    QVERIFY(isSealed(path));
    QVERIFY(bytesOnDisk(QString::fromStdString(path)).indexOf(Encode::passdigest(password).substr(0, 32)) < 0);
}

// Someone who can write the file empties it.
void emptied(const QString &path) { QVERIFY(QFile::resize(path, 0)); }

// The question about a list known sealed found in another form: what it says, and that it
// starts on "No".
QWidget *askedAboutReplaced(const QString &says)
{
    QWidget *asked = nullptr;
    if (!QTest::qWaitFor([&] { return (asked = window("List No Longer Sealed")) != nullptr; }, 5000))
        return nullptr;
    const QLabel *text = asked->findChild<QLabel *>();
    if (!text || !text->text().startsWith(says) || asked->focusWidget() != button(asked, "No")) {
        qWarning("asked: %s", text ? qPrintable(text->text()) : "nothing");
        return nullptr;
    }
    return asked;
}

void followLink(App &app)
{
    QVERIFY2(app.msglbl->text().contains("<a href="), qPrintable(app.msglbl->text()));
    emit app.msglbl->linkActivated(QStringLiteral("act"));
}

} // namespace

class TestSealedLists : public QObject {
    Q_OBJECT

private slots:
    void signIn()
    {
        WorkDir wd;
        writeSealed("AppFile/s.cfg", records, "s3cret");
        logui ui;
        ui.filecombo->setEditText("s.cfg");
        ui.passent->setText("wrong");
        ui.submitbtn->click();
        QCOMPARE(ui.statuslbl->text(), QStringLiteral("Opening s.cfg…"));
        ui.submitbtn->click(); // still working: not a second attempt
        QTRY_COMPARE(ui.statuslbl->text(), QStringLiteral("Wrong Password, or the file is damaged"));
        QCOMPARE(ui.intry, 1);
        ui.passent->setText("s3cret");
        ui.submitbtn->click();
        settle();
        QTRY_VERIFY(ui.fileandpass);
        QCOMPARE(ui.fileandpass->passtry.form(), Form::Sealed);
        QCOMPARE(ui.fileandpass->apps, records);
    }

    // Every edit keeps the list sealed, and Set Password seals it under the new password.
    void editsAndNewPasswordKeepItSealed()
    {
        WorkDir wd;
        writeSealed("AppFile/Apps.cfg", records, "s3cret");
        auto app = signedInApp("Apps.cfg", "s3cret");
        app->aent->setText("gamma");
        app->urlent->setText("g.example");
        app->addappbtn->click();
        settle();
        QVERIFY(isSealed("AppFile/Apps.cfg"));
        Apps more = records;
        more.push_back({"gamma", "g.example", {}});
        QCOMPARE(opened("AppFile/Apps.cfg", "s3cret"), std::pair(more, Form::Sealed));

        app->setpasswdbtn->click();
        settle();
        QVERIFY(app->sealbox->isChecked());
        app->curpassent->setText("nope");
        button(app->setpasswdframe, "Change Password")->click();
        QCOMPARE(app->setpasswdlbl->text(), QStringLiteral("Checking the password…"));
        QTRY_COMPARE(app->setpasswdlbl->text(), QStringLiteral("Passwords is incorrect"));
        app->curpassent->setText("s3cret");
        app->newpassent->setText("n2");
        app->confpassent->setText("n2");
        button(app->setpasswdframe, "Change Password")->click();
        settle();
        QTRY_VERIFY(!app->setpasswdframe);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Password changed. The list is sealed (strong encryption)."));
        QCOMPARE(opened("AppFile/Apps.cfg", "n2"), std::pair(more, Form::Sealed));
        QVERIFY(std::holds_alternative<WrongForm>(Decode::unlock("AppFile/Apps.cfg", "s3cret").opened.result));
    }

    // Unticking Strong encryption on a sealed list asks first; ticking it on an encrypted
    // list seals it.
    void strongEncryptionBothWays()
    {
        WorkDir wd;
        writeSealed("AppFile/Apps.cfg", records, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        auto change = [&](bool strong) {
            app->setpasswdbtn->click();
            settle();
            app->sealbox->setChecked(strong);
            app->curpassent->setText("pw");
            app->newpassent->setText("pw");
            app->confpassent->setText("pw");
            button(app->setpasswdframe, "Change Password")->click();
            settle();
        };
        change(false);
        QTRY_VERIFY(window("Remove Strong Encryption"));
        QVERIFY(isSealed("AppFile/Apps.cfg"));
        button(window("Remove Strong Encryption"), "Yes")->click();
        settle();
        QTRY_VERIFY(!app->setpasswdframe);
        QCOMPARE(opened("AppFile/Apps.cfg", "pw"), std::pair(records, Form::Encrypted));
        QCOMPARE(app->passtry.form(), Form::Encrypted);

        change(true);
        QTRY_VERIFY(!app->setpasswdframe);
        QCOMPARE(opened("AppFile/Apps.cfg", "pw"), std::pair(records, Form::Sealed));
    }

    void exportSealed()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", records, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        app->exportfilebtn->click();
        settle();
        QVERIFY(!app->exsealbox->isEnabled());
        app->encryptbox->click();
        settle();
        QVERIFY(app->exsealbox->isEnabled());
        app->exsealbox->setChecked(true);
        app->encryptbox->click(); // unticked: so is Strong encryption
        QVERIFY(!app->exsealbox->isEnabled() && !app->exsealbox->isChecked());
        app->encryptbox->click();
        settle();
        app->exsealbox->setChecked(true);
        app->expassent->setText("pw");
        app->exfilepassent->setText("theirs");
        app->exnameent->setText("shared");
        button(app->exportframe, "Export")->click();
        settle();
        QTRY_VERIFY(!app->exportframe);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Exported to AppFile/shared.cfg (sealed form)."));
        QCOMPARE(opened("AppFile/shared.cfg", "theirs"), std::pair(app->Apps, Form::Sealed));
    }

    // A list known sealed, found empty at sign-in: asked about, "No" leaves everything, "Yes"
    // opens it, and its next save seals it under the password typed.
    void replacedListAtSignIn()
    {
        WorkDir wd;
        writeSealed("AppFile/Apps.cfg", records, "s3cret");
        signedInApp("Apps.cfg", "s3cret"); // opened here once: known sealed
        emptied("AppFile/Apps.cfg");
        logui ui;
        ui.passent->setText("s3cret");
        ui.submitbtn->click();
        settle();
        QWidget *asked = askedAboutReplaced("AppFile/Apps.cfg was a sealed list when last opened here; it is now "
                                            "empty. It may have been replaced.\nOpen it anyway?");
        QVERIFY(asked);
        ui.submitbtn->click(); // the question asked already comes to the front
        QCOMPARE(window("List No Longer Sealed"), asked);
        button(asked, "No")->click();
        settle();
        QTRY_VERIFY(!window("List No Longer Sealed"));
        QVERIFY(!ui.fileandpass && !ui.isFinished());
        QCOMPARE(ui.intry, 0);
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), QByteArray());

        ui.submitbtn->click();
        settle();
        button(askedAboutReplaced("AppFile/Apps.cfg was a sealed list"), "Yes")->click();
        QCOMPARE(ui.statuslbl->text(), QStringLiteral("Opening Apps.cfg…"));
        QTRY_VERIFY(ui.fileandpass);
        QCOMPARE(ui.fileandpass->passtry.form(), Form::Sealed);
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), QByteArray()); // nothing written yet
        App app(App::SignIn::Later);
        app.signIn(*ui.fileandpass);
        app.aent->setText("gamma");
        app.urlent->setText("g.example");
        app.addappbtn->click();
        settle();
        sealedWithoutDigest("AppFile/Apps.cfg", "s3cret");
        QCOMPARE(opened("AppFile/Apps.cfg", "s3cret"), std::pair(Apps{{"gamma", "g.example", {}}}, Form::Sealed));
    }

    // The same in the main window: Import File imports nothing on "No"; Change File opens
    // it on "Yes", and its next save seals it.
    void replacedListInTheMainWindow()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", {records[1]}, "pw");
        writeSealed("AppFile/other.cfg", records, "theirs");
        QVERIFY(!SealedLists::remember("AppFile/other.cfg", Decode::unlock("AppFile/other.cfg", "theirs").key));
        emptied("AppFile/other.cfg");
        auto app = signedInApp("Apps.cfg", "pw");
        const QByteArray before = bytesOnDisk("AppFile/Apps.cfg");
        const QString says = "AppFile/other.cfg was a sealed list when last opened here; it is now empty.";

        app->importfilebtn->click();
        settle();
        app->imnameent->setText("AppFile/other.cfg");
        app->impassent->setText("theirs");
        button(app->importframe, "Import File")->click();
        settle();
        button(askedAboutReplaced(says), "No")->click();
        settle();
        QTRY_VERIFY(!window("List No Longer Sealed"));
        QVERIFY(app->importframe && app->importframe->isVisible());
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), before);
        app->importframe->close();

        app->filechangebtn->click();
        settle();
        app->chfilecombo->setEditText("other.cfg");
        app->chpassent->setText("theirs");
        button(app->changeframe, "Change File")->click();
        settle();
        button(askedAboutReplaced(QDir::currentPath() + "/" + says), "Yes")->click();
        settle();
        QTRY_VERIFY(!app->changeframe);
        QCOMPARE(app->passtry.form(), Form::Sealed);
        QVERIFY(app->Apps.empty());
        app->aent->setText("c");
        app->urlent->setText("c.example");
        app->addappbtn->click();
        settle();
        sealedWithoutDigest("AppFile/other.cfg", "theirs");
        QCOMPARE(opened("AppFile/other.cfg", "theirs").second, Form::Sealed);
    }

    // The password changed elsewhere, and then the file emptied while the window that takes
    // the new one is open: asked about before the password touches it, and saved sealed.
    // Return presses "Open"; the offer reads as a sentence of its own.
    void replacedListWhileTypingItsNewPassword()
    {
        WorkDir wd;
        writeSealed("AppFile/Apps.cfg", records, "s3cret");
        auto app = signedInApp("Apps.cfg", "s3cret");
        app->watcher->blockSignals(true); // the command finds the change
        writeSealed("AppFile/elsewhere.cfg", records, "new");
        QVERIFY(::rename("AppFile/elsewhere.cfg", "AppFile/Apps.cfg") == 0);
        app->aent->setText("mine");
        app->urlent->setText("m.example");
        app->addappbtn->click();
        settle();
        QVERIFY2(app->msglbl->text().endsWith("no longer opens with this list's password. <a href=\"act\">Type its "
                                              "new password</a>"),
                 qPrintable(app->msglbl->text()));
        followLink(*app);
        QVERIFY(app->retypeframe);
        QVERIFY(activate(app->retypeframe));
        emptied("AppFile/Apps.cfg");

        QTest::keyClicks(app->retypeent, "new");
        QTest::keyClick(app->retypeent, Qt::Key_Return);
        settle();
        button(askedAboutReplaced("AppFile/Apps.cfg was a sealed list when last opened here; it is now empty."), "No")
                ->click();
        settle();
        QTRY_VERIFY(!window("List No Longer Sealed"));
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), QByteArray());
        QVERIFY(app->list.unsaved());

        QVERIFY(activate(app->retypeframe));
        QTest::keyClick(app->retypeent, Qt::Key_Return);
        settle();
        button(askedAboutReplaced("AppFile/Apps.cfg was a sealed list"), "Yes")->click();
        settle();
        QTRY_VERIFY(!app->retypeframe);
        QVERIFY(!app->list.unsaved());
        sealedWithoutDigest("AppFile/Apps.cfg", "new");
        QCOMPARE(opened("AppFile/Apps.cfg", "new"), std::pair(Apps{{"mine", "m.example", {}}}, Form::Sealed));
    }

    void importAndChangeFile()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", {records[1]}, "pw");
        writeSealed("AppFile/other.cfg", records, "theirs");
        auto app = signedInApp("Apps.cfg", "pw");
        app->importfilebtn->click();
        settle();
        app->imnameent->setText("AppFile/other.cfg");
        app->impassent->setText("theirs");
        button(app->importframe, "Import File")->click();
        QCOMPARE(app->importlbl->text(), QStringLiteral("Opening AppFile/other.cfg…"));
        QTRY_VERIFY(!app->importframe);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Imported 2 applications from AppFile/other.cfg."));
        QCOMPARE(app->Apps.size(), std::size_t(3));

        app->filechangebtn->click();
        settle();
        app->chfilecombo->setEditText("other.cfg");
        app->chpassent->setText("theirs");
        button(app->changeframe, "Change File")->click();
        settle();
        QTRY_VERIFY(!app->changeframe);
        QCOMPARE(app->Apps, records);
        QCOMPARE(app->passtry.form(), Form::Sealed);
        app->aent->setText("c");
        app->urlent->setText("c.example");
        app->addappbtn->click();
        settle();
        QVERIFY(isSealed("AppFile/other.cfg"));
        QCOMPARE(opened("AppFile/other.cfg", "theirs").first.size(), std::size_t(3));
    }
};

QTEST_MAIN(TestSealedLists)
#include "tst_sealedlists.moc"
