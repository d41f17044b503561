// The list folder: which names are lists, which are the copies sync tools leave when two
// computers changed a list at once, and how a merged copy is put out of the way.
#include "decode.h"
#include "encode.h"
#include "listfolder.h"
#include "testprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using namespace std::string_literals;
// Registering std::string and std::optional<std::string> as metatypes lets the QTest data columns
// and QFETCH below carry them.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// Opening WriteOnly empties any file already at the path; the result is true only when the open
// succeeds and every byte is written.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// On a failed open this returns a marker text instead of an empty array, so a comparison against
// expected contents fails visibly rather than matching an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestListFolder : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a file name with the list name it is a conflict copy of, or with no value
    // when the name is not taken as a copy. The rows cover the sync tools' accepted forms first,
    // then variants of them, then near misses that must be rejected.
    void conflictOf_data()
    {
        QTest::addColumn<std::string>("name");
        QTest::addColumn<std::optional<std::string>>("listName");
        // No value means the name is a list or some other file, not a conflict copy.
        const std::optional<std::string> none;
        const std::optional<std::string> apps = "Apps.cfg"s;

        QTest::newRow("Syncthing") << "Apps.sync-conflict-20261215-101010-ABCDEF7.cfg"s << apps;
        QTest::newRow("Nextcloud, ownCloud") << "Apps (conflicted copy 2026-12-15 101010).cfg"s << apps;
        QTest::newRow("Dropbox") << "Apps (host's conflicted copy 2026-12-15).cfg"s << apps;
        QTest::newRow("Dropbox, second copy of a day") << "Apps (host's conflicted copy 2026-12-15 (1)).cfg"s << apps;
        // A list with no ending yields a list name with no ending, so the ending is never added.
        QTest::newRow("Syncthing, a list without an ending")
                << "Apps.sync-conflict-20261215-101010-ABCDEF7"s << std::optional("Apps"s);
        // Only the conflict part is cut out, and the dots before it stay in the list name.
        QTest::newRow("Syncthing, dots in the name")
                << "my.apps.sync-conflict-20261215-101010-ABCDEF7.cfg"s << std::optional("my.apps.cfg"s);
        QTest::newRow("Nextcloud, blanks in the name")
                << "Web apps (conflicted copy 2026-12-15 101010).cfg"s << std::optional("Web apps.cfg"s);

        QTest::newRow("Syncthing before device IDs") << "Apps.sync-conflict-20150603-101010.cfg"s << apps;
        QTest::newRow("Nextcloud with the user's name")
                << "Apps (conflicted copy alice 2026-12-15 101010).cfg"s << apps;
        QTest::newRow("Nextcloud, letter case") << "Apps (Conflicted Copy 2026-12-15 101010).cfg"s << apps;
        QTest::newRow("Nextcloud and ownCloud before 2.5") << "Apps_conflict-20261215-101010.cfg"s << apps;
        QTest::newRow("ownCloud before 2.5, with the user's name")
                << "Apps_conflict-alice-20261215-101010.cfg"s << apps;
        QTest::newRow("Seafile") << "Apps (SFConflict alice@example.org 2026-12-15-10-10-10).cfg"s << apps;
        // A trailing numbered suffix after a conflict marker is stripped along with the marker.
        QTest::newRow("numbered") << "Apps (conflicted copy 2026-12-15 101010) (1).cfg"s << apps;
        QTest::newRow("numbered twice over") << "Apps (host's conflicted copy 2026-12-15 (2)) (1).cfg"s << apps;
        // Nested markers are all stripped, across both tools' forms, down to the one list name.
        QTest::newRow("a copy of a copy, Syncthing")
                << "Apps.sync-conflict-20261215-101010-ABCDEF7.sync-conflict-20261216-111111-BCDEFG2.cfg"s << apps;
        QTest::newRow("a copy of a copy, two tools")
                << "Apps (conflicted copy 2026-12-15 101010).sync-conflict-20261216-111111-BCDEFG2.cfg"s << apps;
        QTest::newRow("a copy of a numbered copy")
                << "Apps (conflicted copy 2026-12-15 101010) (1) (conflicted copy 2026-12-16 111111).cfg"s << apps;

        // From here on, every row must yield no list name.
        QTest::newRow("a list") << "Apps.cfg"s << none;
        // A numbered suffix without a conflict marker before it is an ordinary list.
        QTest::newRow("a numbered list") << "Apps (1).cfg"s << none;
        QTest::newRow("Seafile, nothing in it") << "Apps (SFConflict ).cfg"s << none;
        QTest::newRow("old Nextcloud, no time") << "Apps_conflict-20261215.cfg"s << none;
        // The date in this form must have its full eight digits, so seven is rejected.
        QTest::newRow("Syncthing, date too short") << "Apps.sync-conflict-2026121-101010-ABCDEF7.cfg"s << none;
        QTest::newRow("Syncthing, no device") << "Apps.sync-conflict-20261215-101010-.cfg"s << none;
        // The device part must be present and upper case; an empty or lower-case one rejects the
        // name.
        QTest::newRow("Syncthing, lower-case device") << "Apps.sync-conflict-20261215-101010-abcdef7.cfg"s << none;
        QTest::newRow("Syncthing, no name") << ".sync-conflict-20261215-101010-ABCDEF7.cfg"s << none;
        QTest::newRow("Nextcloud, no blank before the bracket")
                << "Apps(conflicted copy 2026-12-15 101010).cfg"s << none;
        QTest::newRow("Nextcloud, words only") << "Apps (conflicted copy).cfg"s << none;
        QTest::newRow("Nextcloud, other words") << "Apps (copy 2026-12-15 101010).cfg"s << none;
        QTest::newRow("Nextcloud, no name") << " (conflicted copy 2026-12-15 101010).cfg"s << none;
        QTest::newRow("Dropbox, no host") << "Apps ('s conflicted copy 2026-12-15).cfg"s << none;
        QTest::newRow("Dropbox, no 's") << "Apps (host conflicted copy 2026-12-15).cfg"s << none;
        // The marker must sit right before the final ending, so any text after the ending rejects
        // the name.
        QTest::newRow("text after the ending") << "Apps (conflicted copy 2026-12-15 101010).cfg.bak"s << none;
    }

    void conflictOf()
    {
        QFETCH(std::string, name);
        QFETCH(std::optional<std::string>, listName);
        QCOMPARE(ListFolder::conflictOf(name), listName);
    }

    // The expectation below is that names starting with a dot are dropped, lists come before
    // conflict copies, and each group keeps the order it had in the input. For example, Work.cfg
    // comes before Apps.cfg because it comes first in the input.
    void offered()
    {
        const std::vector<ListFolder::Offered> got = ListFolder::offered({
                "Apps (conflicted copy 2026-12-15 101010).cfg",
                "Work.cfg",
                ".quorndale-Ab3dEf",
                ".merged",
                ".Apps.cfg.syncthing.tmp",
                "Apps.cfg",
                "Work.sync-conflict-20261215-101010-ABCDEF7.cfg",
        });
        QStringList names;
        QList<bool> copies;
        for (const ListFolder::Offered &o : got) {
            names << QString::fromStdString(o.name);
            copies << o.conflictCopy;
        }
        // The lists in the folder's order, then the copies in theirs.
        QCOMPARE(names,
                 (QStringList{"Work.cfg", "Apps.cfg", "Apps (conflicted copy 2026-12-15 101010).cfg",
                              "Work.sync-conflict-20261215-101010-ABCDEF7.cfg"}));
        QCOMPARE(copies, (QList<bool>{false, false, true, true}));
        // When every name is hidden, nothing is offered.
        QVERIFY(ListFolder::offered({".hidden"}).empty());
    }

    // Only the copies of that list, by name, whatever else lies in the folder.
    // An import finds a name as typed, else in the list folder, else as the export names it.
    void importPath_data()
    {
        // Each row lists the files present relative to a fresh current folder, the name as typed,
        // and the path the lookup is expected to return.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<std::string>("typed");
        QTest::addColumn<std::string>("read");
        QTest::newRow("as typed") << QStringList{"share", "AppFile/share", "AppFile/share.cfg"} << "share"s
                                  << "share"s;
        QTest::newRow("in the list folder") << QStringList{"AppFile/share.cfg"} << "share.cfg"s
                                            << "AppFile/share.cfg"s;
        // When both the exact name and the name with the ending exist in the list folder, the
        // exact name wins.
        QTest::newRow("in the list folder before the ending")
                << QStringList{"AppFile/share", "AppFile/share.cfg"} << "share"s
                << "AppFile/share"s;
        QTest::newRow("as the export names it") << QStringList{"AppFile/share.cfg"} << "share"s
                                                << "AppFile/share.cfg"s;
        QTest::newRow("a path as typed") << QStringList{"AppFile/share.cfg"} << "AppFile/share.cfg"s
                                         << "AppFile/share.cfg"s;
        // When nothing matches, the typed name comes back unchanged, so a later read can report it
        // as missing by that name.
        QTest::newRow("nowhere: as typed, to be named missing") << QStringList{} << "share"s
                                                                << "share"s;
        // An empty name stays empty even though a file made of only the ending exists in the list
        // folder.
        QTest::newRow("nothing typed") << QStringList{"AppFile/.cfg"} << ""s
                                       << ""s;
    }

    // The lookup resolves names against the current folder, so the test switches into a temporary
    // one. It switches back before comparing, because a failing QCOMPARE returns at once and would
    // otherwise leave the process inside a folder that is about to be deleted.
    void importPath()
    {
        QFETCH(QStringList, present);
        QFETCH(std::string, typed);
        QFETCH(std::string, read);
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // The rows place their list-folder files under AppFile, the folder the lookup is expected
        // to search.
        QDir().mkdir("AppFile");
        for (const QString &name : present)
            QVERIFY(writeAll(name, "x"));
        const std::string found = ListFolder::importPath(typed);
        QDir::setCurrent(before);
        QCOMPARE(found, read);
    }

    // Conflict copies are expected as full paths, sorted by byte order of the name. A space sorts
    // before a dot and c before h, which gives the order in the expected list below. Only files
    // with the list's ending count, a folder never counts, and each copy belongs only to its own
    // list.
    void conflictCopies()
    {
        QTemporaryDir dir;
        const QStringList files{
                "Apps.cfg",
                "Apps.sync-conflict-20261215-101010-ABCDEF7.cfg",
                "Apps (host's conflicted copy 2026-12-15).cfg",
                "Apps (conflicted copy 2026-12-15 101010).cfg",
                "Work.cfg",
                "Work (conflicted copy 2026-12-15 101010).cfg",
                "Apps.sync-conflict-20261215-101010-ABCDEF7.txt",
        };
        for (const QString &f : files)
            QVERIFY(writeAll(dir.filePath(f), "x"));
        // A folder of a copy's name is no copy.
        QVERIFY(QDir(dir.path()).mkdir("Apps (conflicted copy 2026-12-16 101010).cfg"));
        const std::string folder = dir.path().toStdString();
        const std::vector<std::string> expected{
                folder + "/Apps (conflicted copy 2026-12-15 101010).cfg",
                folder + "/Apps (host's conflicted copy 2026-12-15).cfg",
                folder + "/Apps.sync-conflict-20261215-101010-ABCDEF7.cfg",
        };
        QCOMPARE(ListFolder::conflictCopies(folder + "/Apps.cfg"), expected);
        QCOMPARE(ListFolder::conflictCopies(folder + "/Work.cfg"),
                 std::vector<std::string>{folder + "/Work (conflicted copy 2026-12-15 101010).cfg"});
        // A list that has neither a file nor copies yields an empty result, not an error.
        QVERIFY(ListFolder::conflictCopies(folder + "/Other.cfg").empty());
    }

    // A sync tool replaces a list in two renames: the list to a conflict copy's name, then its
    // temporary file to the list's. A read that meets the gap looks again for a moment.
    void readInTheGap_data()
    {
        // Each row gives the name the list is renamed to and the temporary file that takes the
        // list's place. An empty copy name means the list is deleted instead of renamed.
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("temporary");
        QTest::newRow("Syncthing") << "H.sync-conflict-20261215-000000-ABCDEFG.cfg"
                                   << ".syncthing.H.cfg.tmp";
        QTest::newRow("Nextcloud") << "H (conflicted copy 2026-12-15 000000).cfg"
                                   << ".H.cfg.~1a2b3c4d";
        QTest::newRow("a temporary file only") << QString() << ".syncthing.H.cfg.tmp";
    }

    // The list starts out holding mine and the temporary file holds theirs. The list is then moved
    // away, and a second thread moves the temporary file into the list's place 100 ms later while
    // unlock is already reading. The expectation that unlock returns theirs holds only if the read
    // keeps retrying for longer than that delay.
    void readInTheGap()
    {
        QFETCH(QString, copy);
        QFETCH(QString, temporary);
        QTemporaryDir dir;
        const std::string list = dir.filePath("H.cfg").toStdString();
        const Apps mine{{"mine", "m/", {}}};
        const Apps theirs{{"theirs", "t/", {}}};
        // writeout returns a false value on success, so the negation asserts that the write
        // worked.
        QVERIFY(!Encode::writeout(mine, list, ListKey::encrypted(Encode::passdigest("pw"))));
        // The temporary file is encrypted with the same password digest, so the read that meets it
        // after the rename can decrypt it with "pw".
        QVERIFY(writeAll(dir.filePath(temporary),
                         QByteArray::fromStdString(Encode::enc(Encode::plainform(theirs), Encode::passdigest("pw")))));
        if (copy.isEmpty())
            QVERIFY(QFile::remove(QString::fromStdString(list)));
        else
            QVERIFY(QFile::rename(QString::fromStdString(list), dir.filePath(copy)));
        std::thread sync([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // std::rename replaces the path in one step, so the reader sees either no file or the
            // whole new one.
            std::rename(dir.filePath(temporary).toLocal8Bit().constData(), list.c_str());
        });
        const Decode::Unlocked unlocked = Decode::unlock(list, "pw");
        // The join comes before the result is inspected, so the thread is finished before dir and
        // list go out of scope.
        sync.join();
        QCOMPARE(std::get<Apps>(unlocked.opened.result), theirs);
    }

    // A list that is simply gone is said to be gone.
    void readOfAListGone()
    {
        QTemporaryDir dir;
        const std::string list = dir.filePath("H.cfg").toStdString();
        // With no conflict copy and no temporary file beside it, the list is not seen as being
        // replaced, so the read below fails at once instead of waiting.
        QVERIFY(!ListFolder::beingReplaced(list));
        const OpenResult r = Decode::fileopen(list, ListKey::encrypted(Encode::passdigest("pw")));
        QCOMPARE(std::get<ListError>(r).message, "Cannot read " + list + ": no such file or directory");
    }

    // Kept, out of the way, and never over a copy put aside before under the same name.
    void putAside()
    {
        // A copy that is put aside is expected to move into a ".merged" folder beside it, keeping
        // its name. A later copy with the same name gets the prefix "1-", so the earlier one is
        // never overwritten.
        QTemporaryDir dir;
        const QString name = "Apps (conflicted copy 2026-12-15 101010).cfg";
        const QString copy = dir.filePath(name);
        const QString merged = dir.filePath(".merged");

        QVERIFY(writeAll(copy, "first"));
        auto first = ListFolder::putAside(copy.toStdString());
        QVERIFY(std::holds_alternative<std::string>(first));
        QCOMPARE(std::get<std::string>(first), (merged + "/" + name).toStdString());
        QVERIFY(!QFile::exists(copy));
        // The ".merged" folder must not be readable by the group or by others.
        QCOMPARE(QFileInfo(merged).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        // The same name again, as the next conflict of that day may be.
        QVERIFY(writeAll(copy, "second"));
        auto second = ListFolder::putAside(copy.toStdString());
        QVERIFY(std::holds_alternative<std::string>(second));
        QCOMPARE(std::get<std::string>(second), (merged + "/1-" + name).toStdString());
        // Both contents are still there, each under its own name.
        QCOMPARE(readAll(merged + "/" + name), QByteArray("first"));
        QCOMPARE(readAll(merged + "/1-" + name), QByteArray("second"));
        // Once both copies are inside ".merged", the list has no conflict copies left in its
        // folder.
        QVERIFY(ListFolder::conflictCopies(dir.filePath("Apps.cfg").toStdString()).empty());

        // A copy that is gone says so, naming it.
        auto gone = ListFolder::putAside(copy.toStdString());
        QVERIFY(std::holds_alternative<ListError>(gone));
        const std::string message = std::get<ListError>(gone).message;
        // The error names the source path. The target is only checked as far as the message shape.
        QVERIFY2(message.starts_with("Cannot move " + copy.toStdString() + " to ")
                         && message.ends_with("no such file or directory"),
                 message.c_str());
    }
};

// This supplies main without a GUI application. The moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestListFolder)
#include "tst_listfolder.moc"
