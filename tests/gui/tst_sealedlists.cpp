// Sealed lists through every window: the sign-in, Set Password, Export File, Import File and
// Change File. Making a sealed list's key takes a moment by design, which the windows spend
// off their own thread: they say they are working and ignore a second click meanwhile.
#include "guitest.h"
#include "login.h"

#include <QCheckBox>
#include <QSignalSpy>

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
        QVERIFY(isSealed("AppFile/Apps.cfg"));
        Apps more = records;
        more.push_back({"gamma", "g.example", {}});
        QCOMPARE(opened("AppFile/Apps.cfg", "s3cret"), std::pair(more, Form::Sealed));

        app->setpasswdbtn->click();
        QVERIFY(app->sealbox->isChecked());
        app->curpassent->setText("nope");
        button(app->setpasswdframe, "Change Password")->click();
        QCOMPARE(app->setpasswdlbl->text(), QStringLiteral("Checking the password…"));
        QTRY_COMPARE(app->setpasswdlbl->text(), QStringLiteral("Passwords is incorrect"));
        app->curpassent->setText("s3cret");
        app->newpassent->setText("n2");
        app->confpassent->setText("n2");
        button(app->setpasswdframe, "Change Password")->click();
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
            app->sealbox->setChecked(strong);
            app->curpassent->setText("pw");
            app->newpassent->setText("pw");
            app->confpassent->setText("pw");
            button(app->setpasswdframe, "Change Password")->click();
        };
        change(false);
        QTRY_VERIFY(window("Remove Strong Encryption"));
        QVERIFY(isSealed("AppFile/Apps.cfg"));
        button(window("Remove Strong Encryption"), "Yes")->click();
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
        QVERIFY(!app->exsealbox->isEnabled());
        app->encryptbox->click();
        QVERIFY(app->exsealbox->isEnabled());
        app->exsealbox->setChecked(true);
        app->encryptbox->click(); // unticked: so is Strong encryption
        QVERIFY(!app->exsealbox->isEnabled() && !app->exsealbox->isChecked());
        app->encryptbox->click();
        app->exsealbox->setChecked(true);
        app->expassent->setText("pw");
        app->exfilepassent->setText("theirs");
        app->exnameent->setText("shared");
        button(app->exportframe, "Export")->click();
        QTRY_VERIFY(!app->exportframe);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Exported to AppFile/shared.cfg (sealed form)."));
        QCOMPARE(opened("AppFile/shared.cfg", "theirs"), std::pair(app->Apps, Form::Sealed));
    }

    void importAndChangeFile()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", {records[1]}, "pw");
        writeSealed("AppFile/other.cfg", records, "theirs");
        auto app = signedInApp("Apps.cfg", "pw");
        app->importfilebtn->click();
        app->imnameent->setText("AppFile/other.cfg");
        app->impassent->setText("theirs");
        button(app->importframe, "Import File")->click();
        QCOMPARE(app->importlbl->text(), QStringLiteral("Opening AppFile/other.cfg…"));
        QTRY_VERIFY(!app->importframe);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Imported 2 applications from AppFile/other.cfg."));
        QCOMPARE(app->Apps.size(), std::size_t(3));

        app->filechangebtn->click();
        app->chfilecombo->setEditText("other.cfg");
        app->chpassent->setText("theirs");
        button(app->changeframe, "Change File")->click();
        QTRY_VERIFY(!app->changeframe);
        QCOMPARE(app->Apps, records);
        QCOMPARE(app->passtry.form(), Form::Sealed);
        app->aent->setText("c");
        app->urlent->setText("c.example");
        app->addappbtn->click();
        QVERIFY(isSealed("AppFile/other.cfg"));
        QCOMPARE(opened("AppFile/other.cfg", "theirs").first.size(), std::size_t(3));
    }
};

QTEST_MAIN(TestSealedLists)
#include "tst_sealedlists.moc"
