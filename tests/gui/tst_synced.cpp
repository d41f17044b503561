// A list kept in step on several computers by a sync tool, and other programs saving it:
// conflict copies offered and merged, a change a reload hid said, a password changed
// elsewhere typed again, the folder away and back, another program's save waited out.
#include "guitest.h"
#include "login.h"

#include <QProcess>
#include <QTextDocumentFragment>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

const Apps start{{"alpha", "a.example", {{"status", {"html"}}}}, {"beta", "b.example", {}}};

Apps plus(Apps apps, const std::string &name)
{
    apps.push_back({name, name + ".example", {}});
    return apps;
}

// Puts a list in place the way sync tools do: a new file renamed over the old one.
void renameOver(const QString &path, const Apps &apps, const std::string &password)
{
    writeList((path + ".sync-tmp").toStdString(), apps, password);
    QVERIFY(QFile::remove(path) || !QFile::exists(path));
    QVERIFY(QFile::rename(path + ".sync-tmp", path));
}

// The message row as it reads on screen.
QString shown(const App &app) { return QTextDocumentFragment::fromHtml(app.msglbl->text()).toPlainText(); }

// Follows the link at the end of the message row.
void followLink(App &app)
{
    QVERIFY2(app.msglbl->text().contains("<a href="), qPrintable(app.msglbl->text()));
    emit app.msglbl->linkActivated(QStringLiteral("act"));
}

} // namespace

class TestSynced : public QObject {
    Q_OBJECT

private slots:
    void conflictCopiesAreMerged_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::newRow("Syncthing") << "Apps.sync-conflict-20261215-101010-ABCDEF7.cfg";
        QTest::newRow("Nextcloud") << "Apps (conflicted copy 2026-12-15 101010).cfg";
        QTest::newRow("Dropbox") << "Apps (laptop's conflicted copy 2026-12-15).cfg";
    }

    void conflictCopiesAreMerged()
    {
        QFETCH(QString, copy);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", start, "pw");
        Apps theirs = plus(start, "theirs");
        theirs[1] = theirs[1].withPath(theirs[1].paths().size(), {"admin", {"php"}});
        writeList(("AppFile/" + copy).toStdString(), theirs, "pw");
        // A copy under another password doesn't count.
        writeList("AppFile/Apps.sync-conflict-20261215-111111-OTHERPW.cfg", plus(start, "secret"), "other");

        // No version both sides started from is remembered here: the copy is offered for the
        // adding merge, which says what may come back.
        auto app = signedInApp("Apps.cfg", "pw");
        QTRY_VERIFY(shown(*app).endsWith("Merge"));
        const QString offer = shown(*app);
        QCOMPARE(offer,
                 "Apps.cfg has a conflict copy from another computer, " + copy
                         + ", with 1 application, 1 path and 1 extension this list lacks (beta: the path "
                           "\"admin\"; theirs: the application). Merge");
        QVERIFY(!offer.contains("secret"));
        followLink(*app);
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), (Apps{start[0], theirs[1], theirs[2]}));
        QTRY_VERIFY(shown(*app).contains("The copy is kept in"));
        QVERIFY2(shown(*app).startsWith("Merged 1 application, 1 path and 1 extension from " + copy
                                        + ". Ctrl+Z undoes. "
                                          "It brought back beta: the path \"admin\"; theirs: the application;"),
                 qPrintable(shown(*app)));
        // Out of the way, kept: never offered again.
        QVERIFY(!QFile::exists("AppFile/" + copy));
        QVERIFY(QFile::exists("AppFile/.merged/" + copy));
        QVERIFY(QFile::exists("AppFile/Apps.sync-conflict-20261215-111111-OTHERPW.cfg"));

        // Undone like any other change.
        QVERIFY(activate(app.get()));
        QTest::keyClick(app.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), start);
    }

    // Two computers changed the list at once: the sync tool renames the list, holding this
    // side's change, to a conflict copy's name, then puts the other side's list in its place.
    // The window never takes that copy for nothing new: judged against the list once it is
    // back, this side's change is taken in again. With the version both started from
    // remembered (this window read it at sign-in), at once, and each side's removals stand
    // too; without it, offered.
    void changeHiddenByTwoRenames_data()
    {
        QTest::addColumn<bool>("remembered");
        QTest::newRow("version remembered") << true;
        QTest::newRow("nothing remembered") << false;
    }

    void changeHiddenByTwoRenames()
    {
        QFETCH(bool, remembered);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", start, "pw");
        auto app = signedInApp("Apps.cfg", "pw", remembered);
        app->aent->setText("mine");
        app->urlent->setText("mine.example");
        app->addappbtn->click();
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), plus(start, "mine"));
        // The other side removed "beta" and added "theirs".
        writeList("AppFile/.syncthing.Apps.cfg.tmp", {start[0], {"theirs", "theirs.example", {}}}, "pw");
        const QString copy = QStringLiteral("Apps.sync-conflict-20261215-101010-ABCDEF7.cfg");
        QVERIFY(QFile::rename("AppFile/Apps.cfg", "AppFile/" + copy));
        QTest::qWait(200);
        QVERIFY(QFile::rename("AppFile/.syncthing.Apps.cfg.tmp", "AppFile/Apps.cfg"));

        if (remembered) {
            QTRY_VERIFY2(shown(*app).contains("The copy is kept in"), qPrintable(shown(*app)));
            QVERIFY2(shown(*app).contains("Merged " + copy
                                          + ", a conflict copy from another computer: added 1 "
                                            "application"),
                     qPrintable(shown(*app)));
            QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"),
                     (Apps{start[0], {"theirs", "theirs.example", {}}, {"mine", "mine.example", {}}}));
            QVERIFY(QFile::exists("AppFile/.merged/" + copy));
            return;
        }
        QTRY_VERIFY2(shown(*app).endsWith("Merge"), qPrintable(shown(*app)));
        QVERIFY2(shown(*app).contains("Apps.cfg has a conflict copy from another computer, " + copy
                                      + ", with 2 applications this list lacks (beta: the application; mine: the "
                                        "application)"),
                 qPrintable(shown(*app)));
        QVERIFY(QFile::exists("AppFile/" + copy));

        followLink(*app);
        QTRY_VERIFY(QFile::exists("AppFile/.merged/" + copy));

        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"),
                 (Apps{start[0], {"theirs", "theirs.example", {}}, start[1], {"mine", "mine.example", {}}}));
    }

    // The sign-in offers lists, not the leftovers of sync tools and saves, and the list
    // itself before its conflict copies.
    void signInOffersListsFirst()
    {
        WorkDir wd;
        writeList("AppFile/Apps.sync-conflict-20261215-101010-ABCDEF7.cfg", start, "pw");
        writeList("AppFile/.syncthing.Apps.cfg.tmp", start, "pw");
        writeList("AppFile/.quorndale-a1b2c3", start, "pw");
        writeList("AppFile/Apps.cfg", start, "pw");
        logui ui;
        QCOMPARE(ui.filecombo->currentText(), QStringLiteral("Apps.cfg"));
        QStringList items;
        for (int i = 0; i < ui.filecombo->count(); ++i)
            items << ui.filecombo->itemText(i);
        QCOMPARE(items, QStringList({"Apps.cfg", "", "Apps.sync-conflict-20261215-101010-ABCDEF7.cfg"}));
        QVERIFY(ui.filecombo->itemData(2, Qt::FontRole).value<QFont>().italic());
    }

    // Another computer changed the list's password: the window offers to take the new one,
    // and then goes on under it with its unsaved change.
    void passwordChangedElsewhereIsTypedAgain()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", start, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        app->watcher->blockSignals(true); // the command finds the change
        renameOver("AppFile/Apps.cfg", plus(start, "theirs"), "new");
        app->aent->setText("mine");
        app->urlent->setText("mine.example");
        app->addappbtn->click();
        settle();
        QVERIFY(app->list.unsaved());
        QVERIFY(app->msglbl->text().contains("no longer opens with this list's password"));
        followLink(*app);
        QVERIFY(app->retypeframe);
        app->retypeent->setText("pw");
        button(app->retypeframe, "Open")->click();
        settle();
        QCOMPARE(app->retypelbl->text(), QStringLiteral("Wrong Password"));
        app->retypeent->setText("new");
        button(app->retypeframe, "Open")->click();
        settle();
        QTRY_VERIFY(!app->retypeframe);
        QVERIFY2(app->msglbl->text().startsWith("AppFile/Apps.cfg opens with its new password"),
                 qPrintable(app->msglbl->text()));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "new"), plus(plus(start, "theirs"), "mine"));
        QVERIFY(!app->list.unsaved());
    }

    // The folder goes away and comes back as it was: the changes made meanwhile are saved,
    // and nothing is said to have changed elsewhere.
    void folderAwayAndBack()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", start, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        QVERIFY(QDir().rename("AppFile", "AppFile.away"));
        app->aent->setText("one");
        app->urlent->setText("one.example");
        app->addappbtn->click();
        settle();
        QVERIFY2(app->msglbl->text().startsWith("Cannot save"), qPrintable(app->msglbl->text()));
        QVERIFY(QDir().rename("AppFile.away", "AppFile"));
        app->aent->setText("two");
        app->urlent->setText("two.example");
        app->addappbtn->click();
        settle();
        app->addappbtn->click();
        settle();
        QCOMPARE(app->msglbl->text(), QString());
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), plus(plus(plus(start, "one"), "two"), "two"));
    }

    // Another program holds the folder while it saves: the change waits in the window,
    // which never blocks, and is saved once the other program is done.
    void anotherProgramsSaveIsWaitedOut()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", start, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        QProcess holder;
        holder.start("flock", {"--exclusive", "AppFile", "sleep", "1.5"});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY(!std::holds_alternative<FileIo::FolderLock>(FileIo::FolderLock::take("AppFile/Apps.cfg")));
        app->aent->setText("mine");
        app->urlent->setText("mine.example");
        app->addappbtn->click();
        settle();
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("AppFile/Apps.cfg is being saved by another program; this "
                                "change will be saved with the next one."));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), start);
        QVERIFY(holder.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(listOnDisk("AppFile/Apps.cfg", "pw"), plus(start, "mine"), 5000);
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("AppFile/Apps.cfg is saved now: the changes kept here are on disk."));
    }
};

QTEST_MAIN(TestSynced)
#include "tst_synced.moc"
