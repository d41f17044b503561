// One list file, two writers: a main window and another window, the companion, a sync tool
// replacing the file, a password change, a deletion, a broken rewrite. Nothing either side
// did may be lost, and the window says what happened.
#include "guitest.h"
#include "testprint.h"

#include <QProcess>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

// Every twoWriters and choiceGoneElsewhere run starts from these two records; only "alpha" carries
// a nested entry, so losing it would show in the file comparisons.
const Apps start{{"alpha", "a.example", {{"status", {"html"}}}}, {"beta", "b.example", {}}};

// Each value picks one row of twoWriters_data and one branch of the switch in twoWriters.
enum class Elsewhere { SecondWindow, CompanionWrite, CompanionAdd, RenameOver, OtherPassword, Deleted, Malformed };

// Apps with one more record at the end.
Apps plus(Apps apps, const std::string &name)
{
    // The added record's URL is the name plus ".example", so plus(start, "mine") appends {"mine",
    // "mine.example", {}}; apps is taken by value, so the caller's list is unchanged.
    apps.push_back({name, name + ".example", {}});
    return apps;
}

// Replaces the file the way sync tools do: a new file renamed over the old one.
void renameOver(const QString &path, const std::string &bytes)
{
    // The temporary file sits beside the target, in the same directory and so on the same file
    // system, which lets the rename below replace the target in one step instead of rewriting it
    // in place.
    QFile f(path + ".sync-tmp");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), qint64(bytes.size()));
    f.close();
    // ::rename is used because QFile::rename refuses to replace an existing file.
    QVERIFY(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
}

// Runs the command-line companion with the password on standard input; closing the write channel
// gives the companion end of input after the one line, and a non-zero exit fails the check with
// the companion's standard error as the message.
void companion(const QStringList &arguments, const QString &password)
{
    QProcess cli;
    cli.start(QUORNDALE_CLI, arguments);
    QVERIFY(cli.waitForStarted());
    cli.write((password + "\n").toUtf8());
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished());
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
}

// The list goes to the companion as a plain-form file, input.txt, in the current directory; the
// companion then writes it into the list file under the given password.
void companionWrites(const Apps &apps, const QString &password)
{
    QFile input("input.txt");
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(QByteArray::fromStdString(Encode::plainform(apps)));
    input.close();
    companion({"write", "input.txt", "AppFile/Apps.cfg"}, password);
}

} // namespace

// The declaration lets QTest::addColumn<Elsewhere> and QFETCH carry the enum.
Q_DECLARE_METATYPE(Elsewhere)

class TestSharedFile : public QObject {
    Q_OBJECT

private slots:
    // Columns: what happens elsewhere, text the window's message must contain without any command,
    // what the file must hold after the window adds "mine", and how the add's message must begin,
    // where an empty string means no message at all.
    void twoWriters_data()
    {
        QTest::addColumn<Elsewhere>("elsewhere");
        QTest::addColumn<QString>("watcherSays");
        QTest::addColumn<Apps>("fileAfterEdit");
        QTest::addColumn<QString>("editSays");
        const QString reloaded = "AppFile/Apps.cfg was changed elsewhere: reloaded.";
        // both is alpha, beta, theirs, mine: the change from elsewhere and the window's add, in
        // that order.
        const Apps both = plus(plus(start, "theirs"), "mine");
        QTest::newRow("a second window") << Elsewhere::SecondWindow << reloaded << both << "";
        QTest::newRow("the companion's write") << Elsewhere::CompanionWrite << reloaded << both << "";
        QTest::newRow("the companion's add") << Elsewhere::CompanionAdd << reloaded << both << "";
        QTest::newRow("a sync tool's rename") << Elsewhere::RenameOver << reloaded << both << "";
        // The file no longer opens under "pw", so the window's add is refused and the file keeps
        // the three records written under "their password".
        QTest::newRow("another password") << Elsewhere::OtherPassword << "no longer opens with this list's password"
                                          << plus(start, "theirs") << "Not saved:";
        // After a deletion the add writes the window's own list, so "theirs" is absent.
        QTest::newRow("deleted") << Elsewhere::Deleted << "was deleted elsewhere" << plus(start, "mine") << "";
        // The empty list is not compared: for this row the file's bytes are checked instead.
        QTest::newRow("broken rewrite") << Elsewhere::Malformed << "has no \"[URL]\" tag" << Apps{} << "Not saved:";
    }

    void twoWriters()
    {
        QFETCH(Elsewhere, elsewhere);
        QFETCH(QString, watcherSays);
        QFETCH(Apps, fileAfterEdit);
        QFETCH(QString, editSays);
        SignedIn app(start);
        const Apps theirs = plus(start, "theirs");
        // Encoded under the "pw" digest, so it opens with the list's password but has a record
        // with no URL, which gives the "has no \"[URL]\" tag" message.
        const std::string broken = Encode::enc("[App][Name]x[/Name][/App]", Encode::passdigest("pw"));
        switch (elsewhere) {
        case Elsewhere::SecondWindow: {
            // A second window on the same file adds "theirs" through its own buttons; its empty
            // message shows its save went through without a conflict.
            auto other = signedInApp("Apps.cfg", "pw");
            other->aent->setText("theirs");
            other->urlent->setText("theirs.example");
            other->addappbtn->click();
            settle();
            QCOMPARE(other->msglbl->text(), QString());
            break;
        }
        case Elsewhere::CompanionWrite:
            companionWrites(theirs, "pw");
            break;
        case Elsewhere::CompanionAdd:
            companion({"add", "AppFile/Apps.cfg", "theirs", "theirs.example"}, "pw");
            break;
        case Elsewhere::RenameOver:
            // Same content as the companion's write, but arriving as a rename over the file.
            renameOver("AppFile/Apps.cfg", Encode::enc(Encode::plainform(theirs), Encode::passdigest("pw")));
            break;
        case Elsewhere::OtherPassword:
            // The list now opens only under "their password".
            writeList("AppFile/Apps.cfg", theirs, "their password");
            break;
        case Elsewhere::Deleted:
            QVERIFY(QFile::remove("AppFile/Apps.cfg"));
            break;
        case Elsewhere::Malformed:
            renameOver("AppFile/Apps.cfg", broken);
            break;
        }
        // Taken after the change elsewhere so that, for a broken rewrite, the edit can be shown to
        // leave those bytes untouched.
        const QByteArray theirBytes = bytesOnDisk("AppFile/Apps.cfg");

        // The watcher sees it without any command.
        QTRY_VERIFY2(app->msglbl->text().contains(watcherSays), qPrintable(app->msglbl->text()));
        QVERIFY(app->msglbl->isVisible());
        // Only a reload shows "theirs"; in the other cases the window keeps the list it had.
        if (watcherSays.endsWith("reloaded."))
            QCOMPARE(rows(app->alst), QStringList({"alpha", "beta", "theirs"}));
        else
            QCOMPARE(rows(app->alst), QStringList({"alpha", "beta"}));

        app->aent->setText("mine");
        app->urlent->setText("mine.example");
        app->addappbtn->click();
        settle();
        const QString said = app->msglbl->text();
        // Empty editSays requires an empty message; otherwise the message must start with "Not
        // saved:".
        QVERIFY2(editSays.isEmpty() ? said.isEmpty() : said.startsWith(editSays), qPrintable(said));
        QCOMPARE(app->msglbl->isVisible(), !editSays.isEmpty());
        if (elsewhere == Elsewhere::OtherPassword) {
            QVERIFY(said.contains("Type its new password"));
            // The refused add leaves the file exactly as written under the other password.
            QCOMPARE(listOnDisk("AppFile/Apps.cfg", "their password"), fileAfterEdit);
        } else if (elsewhere == Elsewhere::Malformed) {
            QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), theirBytes);
        } else {
            QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), fileAfterEdit);
        }
        // The window shows its list either way, the new record included.
        QCOMPARE(rows(app->alst).last(), QStringLiteral("mine"));
    }

    // Two windows change the password and the list in turn: the password change holds.
    void passwordChangeIsNotUndone()
    {
        // Both windows sign in under "pw" before either changes anything, so b still holds the old
        // password when it saves.
        WorkDir wd;
        writeList("AppFile/Apps.cfg", start, "pw");
        auto a = signedInApp("Apps.cfg", "pw");
        auto b = signedInApp("Apps.cfg", "pw");
        a->setpasswdbtn->click();
        settle();
        a->curpassent->setText("pw");
        a->newpassent->setText("new");
        a->confpassent->setText("new");
        button(a->setpasswdframe, "Change Password")->click();
        settle();
        // QTRY waits for the password frame to be gone instead of checking once.
        QTRY_VERIFY(!a->setpasswdframe);

        // Row 0 is "alpha"; b adds the path "more" to it and must not save under "pw", which would
        // undo a's password change.
        choose(b->alst, 0);
        b->oent->setText("more");
        b->addorgbtn->click();
        settle();
        QVERIFY2(b->msglbl->text().contains("Type its new password"), qPrintable(b->msglbl->text()));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "new"), start);

        // The window with the unsaved path asks before it closes, and "No" keeps it open.
        b->close();
        QWidget *question = window("Quorndale");
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel *>()->text(),
                 QStringLiteral("The last change is not saved. Close anyway?"));
        // Focus starts on "No", so a stray Return keeps the window and its unsaved change.
        QCOMPARE(question->focusWidget(), button(question, "No"));
        button(question, "No")->click();
        settle();
        QVERIFY(b->isVisible());
    }

    // A command whose choice was removed elsewhere, before the window read it, changes nothing
    // of what the file holds and says so.
    void choiceGoneElsewhere()
    {
        SignedIn app(start);
        // Row 1 is "beta".
        choose(app->alst, 1);
        // Without blocking, the watcher would reload before the click and "beta" would no longer
        // be selected.
        app->watcher->blockSignals(true); // the save after the command finds the change
        writeList("AppFile/Apps.cfg", {start[0]}, "pw");
        app->rmappbtn->click();
        settle();
        // The message traces the run: the removal is done in the window, the save finds the file
        // changed and reloads it, and re-applying the removal fails because the file had already
        // dropped "beta".
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("Removed the application \"beta\". Ctrl+Z undoes. AppFile/Apps.cfg was changed "
                                "elsewhere: reloaded. Could not apply here: remove the application \"beta\" (the "
                                "application \"beta\" is not in the list)."));
        QCOMPARE(rows(app->alst), QStringList({"alpha"}));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), Apps{start[0]});
        QVERIFY(!app->lalst);
    }
};

// QTEST_MAIN generates main for this test object; the .moc include is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(TestSharedFile)
#include "tst_sharedfile.moc"
