// The open list's rules: what each edit does and saves, and how changes made elsewhere
// are taken in instead of being written over.
#include "decode.h"
#include "encode.h"
#include "lockholder.h"
#include "merge.h"
#include "openlist.h"
#include "testprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <functional>
#include <memory>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// The starting list for most tests: "alpha" has the paths "status" (extensions "html", "php") and
// "admin" (no extensions), and "beta" has "docs" ("pdf"). Selections index into it, so {0, 0, 1}
// is alpha/status/php and {1, 0, {}} is beta/docs. The expected lists are built from it with
// with(), so each case reads as a change against these two records.
const Apps printers{
        {"alpha", "alpha.example/", {{"status", {"html", "php"}}, {"admin", {}}}},
        {"beta", "beta.example", {{"docs", {"pdf"}}}},
};

// The key that every file here is written and read with unless a test says otherwise, made from a
// fixed password. Tests that change the password elsewhere compare against otherKey or a key made
// in place.
const ListKey key = ListKey::encrypted(Encode::passdigest("pw"));

// Records, paths and extensions that read the same as others.
const Apps equals{
        {"wiki", "w", {{"doku", {"php"}}}},
        {"wiki", "w", {{"admin", {}}}},
        {"nas", "n", {{"p", {"a"}}, {"p", {"b"}}, {"q", {"h", "h"}}}},
};

using Command = std::function<EditResult(OpenList &, const Selection &)>;

// Reads a list file back as the list would, with the given key. Any failure gives one record named
// "<unreadable>", so a QCOMPARE against an expected list fails and shows it instead of the test
// stopping on an empty variant.
Apps onDisk(const std::string &path, const ListKey &k = key)
{
    // fileopen returns a variant. Only its Apps alternative counts as read; a wrong key or form
    // comes back as another alternative.
    const OpenResult r = Decode::fileopen(path, k);
    if (const auto *apps = std::get_if<Apps>(&r))
        return *apps;
    return {{"<unreadable>", "", {}}};
}

// Opens an OpenList on the file with the fixed key. The variant either holds the list, which is
// moved out, or a failure.
OpenList opened(const std::string &path)
{
    auto r = OpenList::open(path, key);
    if (auto *list = std::get_if<OpenList>(&r))
        return std::move(*list);
    // A file that the test itself has just written must open, so a failure here stops the whole
    // run rather than one test.
    qFatal("cannot open %s", path.c_str());
}

// Puts bytes in place of a list file as another program would: a new file renamed over it.
bool renameOver(const std::string &path, const std::string &bytes)
{
    // The new bytes go to a sibling file in the same folder first. The rename then replaces the
    // list file in one step, so a watcher or reader sees either the old file or the new one and
    // never a half-written one.
    const QString temporary = QString::fromStdString(path + ".theirs");
    QFile f(temporary);
    // Fails when the sibling file can't be opened or fewer bytes were written than given. No
    // rename happens then, and the list file stays as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return false;
    f.close();
    // std::rename returns 0 on success. The sibling file then takes the list file's name and no
    // ".theirs" file is left behind.
    return std::rename(temporary.toLocal8Bit().constData(), path.c_str()) == 0;
}

// Builds an expected list as printers plus a change. The records go to their editable value form,
// the lambda edits them, and they are turned back into records, so each test states only how its
// result differs from the starting list.
Apps with(std::function<void(AppValues &)> change)
{
    AppValues apps = toValues(printers);
    change(apps);
    return toRecords(apps);
}

// The raw bytes of a file, or the text "<unreadable>" when it can't be opened. The tests compare
// these before and after to prove that nothing was written at all, which the decoded records alone
// could not show.
std::string bytesOf(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<unreadable>";
}

// The selection of what a name, path and extension read, as a person would choose it.
Selection chosen(const OpenList &list, const std::string &name, const std::optional<std::string> &path = {},
                 const std::optional<std::string> &extension = {})
{
    // find returns a Selection or another alternative when nothing matches. A miss becomes the
    // empty Selection, so the command then reports its missing target. In printers, chosen(l,
    // "alpha", "status", "php") gives {0, 0, 1}, and it finds records wherever they have moved.
    auto found = list.find(name, path, extension);
    return std::holds_alternative<Selection>(found) ? std::get<Selection>(found) : Selection{};
}

// Why a save can't happen for a while: another program holds the folder's lock, the folder
// was moved away, or the file was given another password elsewhere.
enum class Blocker { Busy, Away, OtherKey };

// A second key from a different password. Elsewhere writes with it while blocked as OtherKey, and
// takeKeyAppliesPendingEdits hands it to the list.
const ListKey otherKey = ListKey::encrypted(Encode::passdigest("other"));

// The list file as other programs see it, in a folder of its own: blocked and freed again,
// and changed meanwhile as a sync tool changes it, by a file renamed over it.
class Elsewhere {
public:
    // Makes the "AppFile" folder inside a fresh temporary directory. The list file lives in it so
    // that the Away blocker can move the whole folder and move it back.
    explicit Elsewhere(Blocker blocker) : blocker_(blocker) { QDir().mkdir(folder()); }
    // Writes the starting records (printers) under the normal key. writeout reads as success when
    // it returns false, so start() gives true on success.
    bool start() { return !Encode::writeout(theirs_, path(), key); }
    std::string path() const { return (folder() + "/Apps.cfg").toStdString(); }

    // blocked_ is set before the switch so that write() already chooses the blocked key and
    // folder. Busy takes the folder's lock through a LockHolder and reports whether it holds it.
    // Away renames the folder to ".away". OtherKey rewrites the file under otherKey.
    bool block()
    {
        blocked_ = true;
        switch (blocker_) {
        case Blocker::Busy:
            holder_ = std::make_unique<LockHolder>(folder().toStdString());
            return holder_->holding();
        case Blocker::Away:
            return QDir().rename(folder(), folder() + ".away");
        case Blocker::OtherKey:
            return write();
        }
        return false;
    }
    // Applies one scripted change to the other side's records and writes them at once. While
    // blocked, the file goes where write() chooses: under otherKey, or inside the ".away" folder,
    // so the list can't see it until free().
    bool change(const std::function<void(AppValues &)> &f)
    {
        AppValues values = toValues(theirs_);
        f(values);
        theirs_ = toRecords(values);
        return write();
    }
    // blocked_ is cleared first, so the OtherKey case writes the current records back under the
    // normal key. Busy lets go of the lock by destroying the holder. Away renames the folder back
    // to its own name.
    bool free()
    {
        blocked_ = false;
        switch (blocker_) {
        case Blocker::Busy:
            holder_.reset();
            return true;
        case Blocker::Away:
            return QDir().rename(folder() + ".away", folder());
        case Blocker::OtherKey:
            return write();
        }
        return false;
    }

private:
    // The folder's normal place. While it is moved away, write() adds ".away" itself.
    QString folder() const { return dir_.filePath("AppFile"); }
    // Writes the other side's records as another program would: encoded with the chosen key's
    // digest and put in place by a rename.
    bool write()
    {
        // otherKey is used only while blocked by OtherKey. Every other state writes under the
        // normal key, so free() restores a file the list can read.
        const ListKey &k = blocked_ && blocker_ == Blocker::OtherKey ? otherKey : key;
        // While blocked by Away the folder exists only under its ".away" name, so writing to the
        // normal path would recreate a folder the list could see.
        const QString where = blocker_ == Blocker::Away && blocked_ ? folder() + ".away" : folder();
        return renameOver((where + "/Apps.cfg").toStdString(), Encode::enc(Encode::plainform(theirs_), k.digest()));
    }

    // Owns the temporary directory. It and everything under it, the ".away" folder included, go
    // when the Elsewhere goes.
    QTemporaryDir dir_;
    Blocker blocker_;
    // True between block() and free(). It chooses the key and the folder in write().
    bool blocked_ = false;
    // The list as the other program holds it. It starts equal to what start() writes, and change()
    // edits it.
    Apps theirs_ = printers;
    // Non-null only while a Busy blocker holds the lock.
    std::unique_ptr<LockHolder> holder_;
};

// One step of a script: an edit here, or a change elsewhere.
struct Step {
    // Exactly one of the two members is set by here() or there(). pendingEdits tests elsewhere
    // first and runs here otherwise.
    std::function<EditResult(OpenList &)> here;
    std::function<void(AppValues &)> elsewhere;
};
using Script = std::vector<Step>;

// A script step that edits the open list. Its EditResult is checked by pendingEdits.
Step here(std::function<EditResult(OpenList &)> edit) { return {std::move(edit), {}}; }
// A script step that changes the file from the other side through Elsewhere::change.
Step there(std::function<void(AppValues &)> change) { return {{}, std::move(change)}; }

// What happens to a list while a change to it is worked out elsewhere.
using Meanwhile = std::function<void(OpenList &, const std::string &path)>;

} // namespace

// Lets these types sit in QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Meanwhile)
Q_DECLARE_METATYPE(Selection)
Q_DECLARE_METATYPE(EditResult::Status)
Q_DECLARE_METATYPE(EditResult::Refusal)
Q_DECLARE_METATYPE(Blocker)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(AppRecord)
Q_DECLARE_METATYPE(Layout::Blanks)
Q_DECLARE_METATYPE(std::optional<std::string>)

class TestOpenList : public QObject {
    Q_OBJECT

private slots:
    // Each command on the list above: what the list becomes, where the selections go, and
    // whether the file was written (it is removed first, so a save shows as its return).
    void edits_data()
    {
        // Each row gives the command, the selection it is run with, the status expected, the list
        // afterwards, and the selection the result should carry.
        QTest::addColumn<Command>("command");
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<EditResult::Status>("status");
        QTest::addColumn<Apps>("after");
        QTest::addColumn<Selection>("selectionAfter");
        using S = EditResult::Status;
        // none chooses nothing. app0 is alpha, path0 is alpha/status, and ext1 is alpha/status/php
        // in printers.
        const Selection none;
        const Selection app0{0, {}, {}};
        const Selection path0{0, 0, {}};
        const Selection ext1{0, 0, 1};

        // The name keeps its leading blank in memory. With nothing chosen, the returned selection
        // stays empty.
        QTest::newRow("add app") << Command([](OpenList &l, const Selection &s) {
            return l.addApp(s, " g", "g.example");
        }) << none << S::Done << with([](AppValues &a) {
            a.push_back({" g", "g.example", {}});
        }) << none;
        // A blank URL adds nothing, yet the status is Done, and edits() then requires the file to
        // hold printers: such a command still saves.
        QTest::newRow("add app, blank URL: nothing added, still saved")
                << Command([](OpenList &l, const Selection &s) { return l.addApp(s, "g", " \t"); }) << path0 << S::Done
                << printers << path0;
        // The new path goes after alpha's existing ones. The choice of alpha stays.
        QTest::newRow("add path") << Command([](OpenList &l, const Selection &s) { return l.addPath(s, "root"); })
                                  << app0 << S::Done << with([](AppValues &a) {
                                         a[0].paths.push_back({"root", {}});
                                     })
                                  << app0;
        // A path of blanks only adds nothing but counts as Done, so the file is written again.
        QTest::newRow("add path, blank: still saved")
                << Command([](OpenList &l, const Selection &s) { return l.addPath(s, "  "); }) << app0 << S::Done
                << printers << app0;
        // Without a chosen application there is no target. edits() checks that the removed file
        // was not written back.
        QTest::newRow("add path without an application")
                << Command([](OpenList &l, const Selection &s) { return l.addPath(s, "root"); }) << none << S::NoTarget
                << printers << none;
        // The extension goes after "php" in alpha/status, and the selection is unchanged.
        QTest::newRow("add extension") << Command([](OpenList &l, const Selection &s) {
            return l.addExtension(s, "cgi");
        }) << path0 << S::Done << with([](AppValues &a) { a[0].paths[0].extensions.push_back("cgi"); })
                                       << path0;
        // A chosen application without a path gives no target for an extension.
        QTest::newRow("add extension without a path")
                << Command([](OpenList &l, const Selection &s) { return l.addExtension(s, "cgi"); }) << app0
                << S::NoTarget << printers << app0;
        // alpha has two paths, so path index 5 is out of range. The command reports NoTarget, and
        // the selection comes back unchanged.
        QTest::newRow("add extension, index out of range")
                << Command([](OpenList &l, const Selection &s) { return l.addExtension(s, "cgi"); })
                << Selection{0, 5, {}} << S::NoTarget << printers << Selection{0, 5, {}};
        // Removing alpha leaves beta as the only record. The returned selection clears only its
        // application part; its path and extension indices stay as they were given.
        QTest::newRow("remove app") << Command([](OpenList &l, const Selection &s) { return l.removeApp(s); }) << ext1
                                    << S::Done << with([](AppValues &a) { a.erase(a.begin()); }) << Selection{{}, 0, 1};
        // Removing alpha/status clears the path part of the selection while the application and
        // extension indices stay.
        QTest::newRow("remove path") << Command([](OpenList &l, const Selection &s) { return l.removePath(s); }) << ext1
                                     << S::Done << with([](AppValues &a) { a[0].paths.erase(a[0].paths.begin()); })
                                     << Selection{0, {}, 1};
        // Removing php leaves alpha/status with "html" alone. The choice falls back to the path.
        QTest::newRow("remove extension")
                << Command([](OpenList &l, const Selection &s) { return l.removeExtension(s); }) << ext1 << S::Done
                << with([](AppValues &a) { a[0].paths[0].extensions.pop_back(); }) << path0;
        // With no extension chosen there is nothing to remove.
        QTest::newRow("remove extension without one")
                << Command([](OpenList &l, const Selection &s) { return l.removeExtension(s); }) << path0 << S::NoTarget
                << printers << path0;
        // Appending printers to itself gives four records: the two originals followed by the same
        // two again.
        QTest::newRow("append") << Command([](OpenList &l, const Selection &s) { return l.append(s, printers); })
                                << app0 << S::Done
                                << with([](AppValues &a) { a.insert(a.end(), printers.begin(), printers.end()); })
                                << app0;
    }

    void edits()
    {
        QFETCH(Command, command);
        QFETCH(Selection, selection);
        QFETCH(EditResult::Status, status);
        QFETCH(Apps, after);
        QFETCH(Selection, selectionAfter);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        // The file holds printers. writeout returning false is taken as success throughout these
        // tests.
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // The file is removed once the list is open. Afterwards a file can only exist because this
        // command saved, which is how "Done" is told from no save.
        QVERIFY(QFile::remove(QString::fromStdString(path)));

        const EditResult result = command(list, selection);
        QCOMPARE(result.status, status);
        QCOMPARE(list.apps(), after);
        QCOMPARE(result.selection, selectionAfter);
        // A command on an unchanged list never reports a reload, and no row leaves anything
        // unsaved.
        QVERIFY(!result.reloaded);
        QVERIFY(!list.unsaved());
        // A Done row must have written exactly the expected list. Every other status leaves the
        // removed file absent.
        if (status == EditResult::Status::Done)
            QCOMPARE(onDisk(path), after);
        else
            QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }

    // A command that does nothing, or adds nothing, says why: what to choose or to type.
    void whatIsMissingIsSaid_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<std::string>("message");
        const Selection none;
        const Selection app0{0, {}, {}};
        const Selection path0{0, 0, {}};
        // Adds one row with its tag, command, selection and the exact message expected.
        auto row = [](const char *tag, Command command, Selection selection, const char *message) {
            QTest::newRow(tag) << command << selection << std::string(message);
        };
        // A name of one blank counts as no name.
        row(
                "add app, blank name", [](OpenList &l, const Selection &s) { return l.addApp(s, " ", "u"); }, none,
                "Nothing added: type a name and a URL.");
        // An empty URL is reported just as a blank name is. The selection given to addApp plays no
        // part here.
        row(
                "add app, blank URL", [](OpenList &l, const Selection &s) { return l.addApp(s, "n", ""); }, path0,
                "Nothing added: type a name and a URL.");
        row(
                "add path, nothing chosen", [](OpenList &l, const Selection &s) { return l.addPath(s, "p"); }, none,
                "Choose an application first.");
        row(
                "add path, blank", [](OpenList &l, const Selection &s) { return l.addPath(s, "\t"); }, app0,
                "Nothing added: type a path.");
        // With an application but no path chosen, the message names the path.
        row(
                "add extension, no path chosen", [](OpenList &l, const Selection &s) { return l.addExtension(s, "e"); },
                app0, "Choose a path first.");
        // With nothing chosen, the same command names the application, the outermost choice that
        // is missing.
        row(
                "add extension, nothing chosen", [](OpenList &l, const Selection &s) { return l.addExtension(s, "e"); },
                none, "Choose an application first.");
        // An empty extension with a path chosen reports that nothing was typed.
        row(
                "add extension, blank", [](OpenList &l, const Selection &s) { return l.addExtension(s, ""); }, path0,
                "Nothing added: type an extension.");
        row(
                "remove app, nothing chosen", [](OpenList &l, const Selection &s) { return l.removeApp(s); }, none,
                "Choose an application first.");
        row(
                "remove path, no path chosen", [](OpenList &l, const Selection &s) { return l.removePath(s); }, app0,
                "Choose a path first.");
        row(
                "remove extension, none chosen", [](OpenList &l, const Selection &s) { return l.removeExtension(s); },
                path0, "Choose an extension first.");
        // A list just opened has no history, so undo has nothing to take back.
        row(
                "undo, nothing done", [](OpenList &l, const Selection &s) { return l.undo(s); }, none,
                "Nothing to undo.");
    }

    void whatIsMissingIsSaid()
    {
        QFETCH(Command, command);
        QFETCH(Selection, selection);
        QFETCH(std::string, message);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // Each row must leave the list as printers and record no "did" text, so nothing enters the
        // history.
        const EditResult result = command(list, selection);
        QCOMPARE(result.message, message);
        QCOMPARE(list.apps(), printers);
        QVERIFY(result.did.empty());
    }

    void newDigestTakesEffectAtOnce()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        const ListKey other = ListKey::encrypted(Encode::passdigest("new"));
        // The new key is applied at once with nothing chosen. The file is saved under it in the
        // same step.
        QCOMPARE(list.setKey({}, other).status, EditResult::Status::Done);
        QCOMPARE(onDisk(path, other), printers);
        // The old key no longer reads the file. fileopen reports WrongForm rather than giving
        // records.
        QVERIFY(std::holds_alternative<WrongForm>(Decode::fileopen(path, key)));
    }

    // Two owners of one file, as two windows or a window and the companion: each edit
    // first takes in the other's, so both stand.
    void editsMadeElsewhereAreKept()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        // Two lists on one file, each opened while the file held printers.
        OpenList a = opened(path);
        OpenList b = opened(path);
        // a saves first with nothing to report.
        QVERIFY(a.addApp({}, "from-a", "a").message.empty());
        // b still holds printers, yet its edit must not overwrite a's record. It reads the file
        // again first, then adds its own after a's, and says it reloaded.
        const EditResult r = b.addApp({}, "from-b", "b");
        QVERIFY(r.reloaded);
        QCOMPARE(r.message, path + " was changed elsewhere: reloaded.");
        const Apps both = with([](AppValues &x) {
            x.push_back({"from-a", "a", {}});
            x.push_back({"from-b", "b", {}});
        });
        QCOMPARE(onDisk(path), both);
        QCOMPARE(b.apps(), both);
        // a sees b's save only now. A second refresh finds nothing new and reports no reload.
        QVERIFY(a.refresh({}).reloaded);
        QCOMPARE(a.apps(), both);
        QVERIFY(!a.refresh({}).reloaded); // nothing new since
    }

    // A reload keeps a choice whose record, path and extension are still there, wherever
    // they moved.
    void selectionsAfterReload_data()
    {
        // Each row changes the file elsewhere. selectionsAfterReload then refreshes with {0, 0, 1}
        // chosen (alpha/status/php) and expects the kept selection.
        QTest::addColumn<std::function<void(AppValues &)>>("elsewhere");
        QTest::addColumn<Selection>("kept");
        // A new path after admin moves nothing, so the choice stays {0, 0, 1}.
        QTest::newRow("a path added to the chosen app") << std::function<void(AppValues &)>([](AppValues &a) {
            a[0].paths.push_back({"new", {}});
        }) << Selection{0, 0, 1};
        // An application inserted first pushes alpha to index 1, and the choice follows it to {1,
        // 0, 1}.
        QTest::newRow("an app inserted before it") << std::function<void(AppValues &)>([](AppValues &a) {
            a.insert(a.begin(), {"first", "f", {}});
        }) << Selection{1, 0, 1};
        // With php gone only the extension part is lost, and the choice falls to alpha/status.
        QTest::newRow("its extension removed")
                << std::function<void(AppValues &)>([](AppValues &a) { a[0].paths[0].extensions.pop_back(); })
                << Selection{0, 0, {}};
        // Renaming status removes the chosen path as the list knows it, so only the application
        // stays chosen.
        QTest::newRow("its path renamed")
                << std::function<void(AppValues &)>([](AppValues &a) { a[0].paths[0].path = "state"; })
                << Selection{0, {}, {}};
        // A changed URL drops the whole choice. As this row expects, a record whose URL changed is
        // not the chosen one any more.
        QTest::newRow("its URL changed") << std::function<void(AppValues &)>([](AppValues &a) { a[0].url() = "x"; })
                                         << Selection{};
    }

    void selectionsAfterReload()
    {
        QFETCH(std::function<void(AppValues &)>, elsewhere);
        QFETCH(Selection, kept);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // The file is rewritten elsewhere after the list has read it. The refresh must notice it
        // and reload.
        QVERIFY(!Encode::writeout(with(elsewhere), path, key));
        const EditResult r = list.refresh({0, 0, 1});
        QVERIFY(r.reloaded);
        QCOMPARE(r.selection, kept);
        QCOMPARE(list.apps(), with(elsewhere));
    }

    // A command whose target the reload forgot does nothing but say so.
    void chooseAgain()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // The other side removes alpha, so beta is at index 0 afterwards.
        const Apps theirs = with([](AppValues &a) { a.erase(a.begin()); });
        QVERIFY(!Encode::writeout(theirs, path, key));
        // {0, 0} meant alpha/status. After the reload the same indices would point at beta/docs,
        // so the command removes nothing and asks for a new choice. The file keeps the other
        // side's list as it is.
        const EditResult r = list.removePath({0, 0, {}});
        QCOMPARE(r.status, EditResult::Status::ChooseAgain);
        QCOMPARE(r.message, "The list changed on disk; choose again."s);
        QVERIFY(r.reloaded);
        QCOMPARE(r.selection, Selection{});
        QCOMPARE(onDisk(path), theirs);
    }

    // A file that no longer opens under this list's digest is never written over; the
    // edit stays in memory and the list says it is not saved.
    void unreadableChangeIsNeverOverwritten_data()
    {
        // Three files the list can't read with its key: another password, text under the right key
        // that lacks a URL tag, and the plain unencrypted form.
        QTest::addColumn<std::string>("theirs");
        QTest::addColumn<std::string>("message");
        QTest::addColumn<EditResult::Refusal>("refusal");
        QTest::newRow("another password")
                << Encode::enc(Encode::plainform(printers), Encode::passdigest("other"))
                << "no longer opens with this list's password"s << EditResult::Refusal::OtherKey;
        // An App with a Name but no URL, encoded under the list's own key, so the refusal is about
        // the form and not the key.
        QTest::newRow("malformed") << Encode::enc("[App][Name]x[/Name][/App]", key.digest()) << "has no \"[URL]\" tag"s
                                   << EditResult::Refusal::Unreadable;
        // The plain form is refused as OtherKey, just as another password is.
        QTest::newRow("plain form") << Encode::plainform(printers) << "no longer opens with this list's password"s
                                    << EditResult::Refusal::OtherKey;
    }

    void unreadableChangeIsNeverOverwritten()
    {
        QFETCH(std::string, theirs);
        QFETCH(std::string, message);
        QFETCH(EditResult::Refusal, refusal);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // The unreadable bytes replace the file by rename, as another program would.
        QVERIFY(renameOver(path, theirs));

        // The edit is Done in memory but not saved. Its message begins "Not saved: " and names the
        // reason, and the kind of refusal is returned.
        const EditResult r = list.addApp({}, "mine", "m");
        QCOMPARE(r.status, EditResult::Status::Done);
        QVERIFY2(r.message.starts_with("Not saved: ") && r.message.find(message) != std::string::npos,
                 r.message.c_str());
        QCOMPARE(r.refused, refusal);
        QVERIFY(list.unsaved());
        QCOMPARE(list.apps().back().name(), "mine"sv);
        // The file must still hold exactly the other program's bytes.
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().toStdString(), theirs);
    }

    // Deleted elsewhere: the next save writes everything in memory again.
    void deletedFileIsWrittenAgain()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        const QString file = QString::fromStdString(path);
        // The file is deleted after the list has read it.
        QVERIFY(QFile::remove(file));
        // The next edit, a path for beta, writes the whole list in memory again and reports that
        // the file had been deleted.
        QCOMPARE(list.addPath({1, {}, {}}, "more").message, path + " was deleted elsewhere and is saved again.");
        const Apps more = with([](AppValues &a) { a[1].paths.push_back({"more", {}}); });
        QCOMPARE(onDisk(path), more);

        // Seen by the watcher first: said then, and the next change just saves.
        QVERIFY(QFile::remove(file));
        // This time a refresh sees the deletion first and only reports it. The file stays absent.
        QCOMPARE(list.refresh({}).message, path + " was deleted elsewhere; the next change writes it again.");
        // A command with no target doesn't count as the next change, so the file is still not
        // written.
        QCOMPARE(list.addPath({}, "ignored").status, EditResult::Status::NoTarget);
        QVERIFY(!QFile::exists(file));
        // An addApp that adds nothing still saves. The file comes back with the list as it was.
        QCOMPARE(list.addApp({}, "", "").message, "Nothing added: type a name and a URL."s);
        QCOMPARE(onDisk(path), more);
    }

    // A change here that could not be saved stays an edit: once the file opens again, the
    // edit is applied to what it holds then, so that the change there and the one here both
    // stand.
    void unsavedEditIsAppliedToTheirChange()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        const ListKey other = ListKey::encrypted(Encode::passdigest("other"));
        // The file now opens only with another password, so the following edit can't be saved.
        QVERIFY(!Encode::writeout(printers, path, other));
        // Removing alpha/admin stays in memory as an unsaved edit.
        QVERIFY(list.removePath({0, 1, {}}).message.starts_with("Not saved: "));
        QVERIFY(list.unsaved());
        // The other side goes back to this list's password, with a change of its own.
        const Apps theirs = with([](AppValues &a) { a.push_back({"theirs", "t", {}}); });
        // The other side writes the file under this list's key again, with its own record "theirs"
        // added.
        QVERIFY(!Encode::writeout(theirs, path, key));
        // The next edit reads that file, applies the unsaved removal to it, adds "more" after
        // "theirs" and saves all of it. refused is None now.
        const EditResult r = list.addApp({}, "more", "m");
        QVERIFY(r.reloaded);
        QCOMPARE(r.refused, EditResult::Refusal::None);
        const Apps both = with([](AppValues &a) {
            a[0].paths.pop_back();
            a.push_back({"theirs", "t", {}});
            a.push_back({"more", "m", {}});
        });
        QCOMPARE(onDisk(path), both);
        QCOMPARE(list.apps(), both);
        QVERIFY(!list.unsaved());
    }

    // A file that went away and came back holding the same list is no change: the edits
    // made meanwhile are saved, and nothing is said to be reloaded.
    void fileBackAsItWasIsNoChange()
    {
        QTemporaryDir dir;
        // The file sits in a folder of its own so that the folder can be moved away and back.
        const QString folder = dir.filePath("AppFile");
        QVERIFY(QDir().mkdir(folder));
        const std::string path = (folder + "/Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // With the folder gone the edit can't be saved. Its message says it cannot save, and the
        // list stays unsaved.
        QVERIFY(QDir().rename(folder, folder + ".away"));
        const EditResult away = list.addApp({}, "one", "1");
        QVERIFY(list.unsaved());
        QVERIFY2(away.message.find("Cannot save") != std::string::npos, away.message.c_str());
        // The folder returns with the very file the list had read.
        QVERIFY(QDir().rename(folder + ".away", folder));
        // Neither reload nor message, since the file is as the list last saw it. Both added
        // records are saved in the order they were made.
        const EditResult back = list.addApp({}, "two", "2");
        QVERIFY(!back.reloaded);
        QVERIFY2(back.message.empty(), back.message.c_str());
        QVERIFY(!list.unsaved());
        QCOMPARE(onDisk(path), with([](AppValues &a) {
                     a.push_back({"one", "1", {}});
                     a.push_back({"two", "2", {}});
                 }));
    }

    // An edit whose target was removed elsewhere can't be applied again: it says so, and
    // the rest is saved.
    void editWhoseTargetIsGone()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        const ListKey other = ListKey::encrypted(Encode::passdigest("other"));
        // The file opens only with another password from here on, so both edits below stay
        // unsaved.
        QVERIFY(!Encode::writeout(printers, path, other));
        // Adds txt to beta/docs and adds "mine". Both stay pending, and their results are not
        // checked here.
        list.addExtension({1, 0, {}}, "txt");
        list.addApp({}, "mine", "m");
        // The file returns under the list's key without beta, the target of the first pending
        // edit.
        const Apps theirs = with([](AppValues &a) { a.pop_back(); });
        QVERIFY(!Encode::writeout(theirs, path, key));
        // The retry reloads, reports the extension edit by the names of its target, and saves
        // "mine" after alpha.
        const EditResult r = list.retry({});
        QVERIFY(r.reloaded);
        QVERIFY2(r.message.find("Could not apply here: add the extension \"txt\" to \"beta/docs\"")
                         != std::string::npos,
                 r.message.c_str());
        QCOMPARE(onDisk(path), with([](AppValues &a) {
                     a.pop_back();
                     a.push_back({"mine", "m", {}});
                 }));
    }

    // Another program holds the folder's lock (the window takes it at once or not at all):
    // the change stays here, nothing is written, and the next try saves it together with
    // what the other program saved meanwhile.
    void busyLockKeepsTheChange()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        const std::string before = bytesOf(path);
        // The lock is taken on the folder that holds the file. As long as this holder lives, the
        // list can't save.
        LockHolder holder(dir.path().toStdString());
        QVERIFY(holder.holding());

        // The edit is Done in memory and marked busy. The message says it will go with the next
        // save.
        const EditResult r = list.addApp({}, "mine", "m");
        QCOMPARE(r.status, EditResult::Status::Done);
        QVERIFY(r.busy);
        QCOMPARE(r.message, path + " is being saved by another program; this change will be saved with the next one.");
        QVERIFY(list.unsaved());
        QCOMPARE(list.apps(), with([](AppValues &a) { a.push_back({"mine", "m", {}}); }));
        // Not a byte of the file changed, and a retry while the lock is held is still busy and
        // writes nothing.
        QCOMPARE(bytesOf(path), before);
        QVERIFY(list.retry({}).busy);
        QCOMPARE(bytesOf(path), before);

        // The other program saves its own change and lets go.
        const Apps theirs = with([](AppValues &a) { a[1].paths.push_back({"api", {}}); });
        // The lock holder saves its own change, a path for beta, by rename, and then lets go.
        QVERIFY(renameOver(path, Encode::enc(Encode::plainform(theirs), key.digest())));
        holder.end();
        // The retry finds the file changed, reloads, applies the pending "mine" to it, and saves
        // both changes.
        const EditResult saved = list.retry({});
        QVERIFY(!saved.busy);
        QVERIFY(saved.reloaded);
        QCOMPARE(saved.message,
                 path
                         + " was changed elsewhere: reloaded. The changes made here that were not saved yet "
                           "are applied to it again.");
        const Apps both = with([](AppValues &a) {
            a[1].paths.push_back({"api", {}});
            a.push_back({"mine", "m", {}});
        });
        QCOMPARE(onDisk(path), both);
        QCOMPARE(list.apps(), both);
        QVERIFY(!list.unsaved());
    }

    // Edits made while no save can happen stay edits, whatever keeps the save from happening,
    // and are applied to the file as it is when it can: each finds its target by what it
    // reads, and one whose target is gone is named while the rest is saved.
    void pendingEdits_data()
    {
        // reloads says whether any step or the final retry reports a reload. lost is the text
        // expected among the messages; empty means no "Could not apply" may appear.
        QTest::addColumn<Script>("script");
        QTest::addColumn<Apps>("expected");
        QTest::addColumn<bool>("reloads");
        QTest::addColumn<std::string>("lost");

        // Several edits here, with two changes elsewhere between them. The removals find their
        // targets by name through chosen(), so indices don't matter.
        const Script several{
                here([](OpenList &l) { return l.addApp({}, "mine", "m"); }),
                there([](AppValues &a) {
                    a.push_back({"theirs", "t", {}});
                }),
                here([](OpenList &l) { return l.removePath(chosen(l, "alpha", "admin")); }),
                there([](AppValues &a) { a[1].paths[0].extensions.push_back("txt"); }),
                here([](OpenList &l) { return l.removeExtension(chosen(l, "alpha", "status", "php")); }),
                here([](OpenList &l) {
                    return l.append({}, {{"imported", "i", {{"p", {"x"}}}}, {"also", "a", {}}});
                }),
        };
        // The other side's record comes before "mine" and the imports. The pending adds are
        // applied to the file as it is, after its own additions.
        const Apps severalDone = with([](AppValues &a) {
            a[0].paths.pop_back();
            a[0].paths[0].extensions.pop_back();
            a[1].paths[0].extensions.push_back("txt");
            a.push_back({"theirs", "t", {}});
            a.push_back({"mine", "m", {}});
            a.push_back({"imported", "i", {{"p", {"x"}}}});
            a.push_back({"also", "a", {}});
        });
        // Both edits are made before the other side inserts "first", swaps alpha and beta, and
        // puts a path "index" in front of alpha's.
        const Script moved{
                here([](OpenList &l) { return l.removeExtension(chosen(l, "alpha", "status", "html")); }),
                here([](OpenList &l) { return l.addPath(chosen(l, "beta"), "more"); }),
                there([](AppValues &a) {
                    a.insert(a.begin(), {"first", "f", {}});
                    std::swap(a[1], a[2]);
                    a[2].paths.insert(a[2].paths.begin(), {"index", {}});
                }),
        };
        // html leaves alpha/status and "more" joins beta, each found by name in its new place.
        const Apps movedDone{
                {"first", "f", {}},
                {"beta", "beta.example", {{"docs", {"pdf"}}, {"more", {}}}},
                {"alpha", "alpha.example/", {{"index", {}}, {"status", {"php"}}, {"admin", {}}}},
        };
        // Three edits here. Elsewhere then removes beta and alpha's "admin": only the removal of
        // php still has a target.
        const Script gone{
                here([](OpenList &l) { return l.removeExtension(chosen(l, "alpha", "status", "php")); }),
                here([](OpenList &l) { return l.addExtension(chosen(l, "beta", "docs"), "txt"); }),
                here([](OpenList &l) { return l.removePath(chosen(l, "alpha", "admin")); }),
                there([](AppValues &a) {
                    a.pop_back();
                    a[0].paths.pop_back();
                }),
        };
        // Only the php removal is applied. The txt edit and the admin removal are named as lost.
        const Apps goneDone{{"alpha", "alpha.example/", {{"status", {"html"}}}}};
        // No change elsewhere: the edits are saved after free() without any reload or message at
        // the retry.
        const Script nothingElsewhere{
                here([](OpenList &l) { return l.addPath(chosen(l, "alpha"), "logs", {"txt"}); }),
                here([](OpenList &l) { return l.removeApp(chosen(l, "beta")); }),
        };
        const Apps nothingDone{
                {"alpha", "alpha.example/", {{"status", {"html", "php"}}, {"admin", {}}, {"logs", {"txt"}}}}};

        // Each script runs under each blocker. The row name's first word chooses the blocker in
        // pendingEdits, so it must start with "lock" or "folder" to match.
        for (const auto &[blocker, name] :
             {std::pair(Blocker::Busy, "lock busy"), std::pair(Blocker::Away, "folder away"),
              std::pair(Blocker::OtherKey, "another password")}) {
            QTest::addRow("%s: add, remove path, remove extension, import", name)
                    << several << severalDone << true << ""s;
            QTest::addRow("%s: targets moved elsewhere", name) << moved << movedDone << true << ""s;
            QTest::addRow("%s: targets gone elsewhere", name)
                    << gone << goneDone << true
                    << "Could not apply here: add the extension \"txt\" to \"beta/docs\" (the application \"beta\" is not in "
                       "the list); remove the path \"admin\" of \"alpha\" (the application \"alpha\" has no path "
                       "\"admin\")."s;
            QTest::addRow("%s: nothing changed elsewhere", name) << nothingElsewhere << nothingDone << false << ""s;
        }
    }

    void pendingEdits()
    {
        QFETCH(Script, script);
        QFETCH(Apps, expected);
        QFETCH(bool, reloads);
        QFETCH(std::string, lost);
        const QString row = QTest::currentDataTag();
        // The blocker is taken from the row tag. Tags built at the loop above begin with "lock",
        // "folder" or "another".
        const Blocker blocker = row.startsWith("lock") ? Blocker::Busy
                : row.startsWith("folder")             ? Blocker::Away
                                                       : Blocker::OtherKey;
        Elsewhere file(blocker);
        // Writes printers under the normal key before the list opens the file.
        QVERIFY(file.start());
        OpenList list = opened(file.path());
        const std::string before = bytesOf(file.path());
        // While the lock is busy the file can be read: edits take in what changed there at
        // once. Otherwise the retry does. What is said is said at one of them.
        bool reloaded = false;
        std::string said;
        // From here every edit finds the file locked, moved away or under another password.
        QVERIFY(file.block());
        // Changes elsewhere go to the file at once. Each edit here must be Done, must say
        // something since it was not saved, and must leave the list unsaved. Reloads and messages
        // are gathered across steps.
        for (const Step &step : script) {
            if (step.elsewhere) {
                QVERIFY(file.change(step.elsewhere));
                continue;
            }
            const EditResult r = step.here(list);
            QCOMPARE(r.status, EditResult::Status::Done);
            QVERIFY2(!r.message.empty(), "a change not saved says so");
            QVERIFY(list.unsaved());
            reloaded = reloaded || r.reloaded;
            said += r.message + "\n";
        }
        // With the lock busy and no change elsewhere, the file's bytes prove the list wrote
        // nothing while blocked.
        if (blocker == Blocker::Busy && !reloads)
            QCOMPARE(bytesOf(file.path()), before);
        QVERIFY(file.free());

        // Once free, the retry must save without a refusal or a busy lock.
        const EditResult r = list.retry({});
        QCOMPARE(r.refused, EditResult::Refusal::None);
        QVERIFY(!r.busy);
        QCOMPARE(reloaded || r.reloaded, reloads);
        said += r.message;
        // The lost-edit text may appear at any step or at the retry, so all messages are searched
        // together.
        if (lost.empty())
            QVERIFY2(said.find("Could not apply") == std::string::npos, said.c_str());
        else
            QVERIFY2(said.find(lost) != std::string::npos, said.c_str());
        // With nothing changed elsewhere the retry saves silently.
        if (!reloads)
            QVERIFY2(r.message.empty(), r.message.c_str());
        QVERIFY(!list.unsaved());
        QCOMPARE(list.apps(), expected);
        QCOMPARE(onDisk(file.path()), expected);
    }

    // A removal kept while the lock was busy, of one of several records, paths or extensions
    // that read the same, meets the same removal made elsewhere: it removes nothing more, and
    // says so. A removal that can't tell which one it meant keeps them all: nothing the user
    // had is lost.
    void removalOfOneOfEquals_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<std::function<void(AppValues &)>>("elsewhere");
        QTest::addColumn<Apps>("expected");
        QTest::addColumn<std::string>("lost");
        // Like with(), but builds the expected list from equals.
        auto without = [](std::function<void(AppValues &)> change) {
            AppValues apps = toValues(equals);
            change(apps);
            return toRecords(apps);
        };
        using Change = std::function<void(AppValues &)>;
        // The second wiki is removed here and there alike. The pending removal finds nothing more
        // to remove and is reported as lost.
        QTest::newRow("the second application, removed there too") << Command([](OpenList &l, const Selection &) {
            return l.removeApp({1, {}, {}});
        }) << Change([](AppValues &a) { a.erase(a.begin() + 1); }) << without([](AppValues &a) {
            a.erase(a.begin() + 1);
        }) << "remove the application \"wiki\" (the application \"wiki\" is not in the list)"s;
        // The other side removed the first wiki instead. The remaining wiki is kept, and the
        // removal here is reported as not applied.
        QTest::newRow("the second application, the first removed there") << Command([](OpenList &l, const Selection &) {
            return l.removeApp({1, {}, {}});
        }) << Change([](AppValues &a) { a.erase(a.begin()); }) << without([](AppValues &a) {
            a.erase(a.begin());
        }) << "remove the application \"wiki\" (the application \"wiki\" is not in the list)"s;
        // The second "p" of nas went on both sides. The pending removal leaves the first "p" and
        // says it couldn't apply.
        QTest::newRow("the second path, removed there too")
                << Command([](OpenList &l, const Selection &) {
                       return l.removePath({2, 1, {}});
                   })
                << Change([](AppValues &a) { a[2].paths.erase(a[2].paths.begin() + 1); })
                << without([](AppValues &a) { a[2].paths.erase(a[2].paths.begin() + 1); })
                << "remove the path \"p\" of \"nas\" (the application \"nas\" has no path \"p\")"s;
        // One of the two equal "h" extensions went on both sides. The other stays and the removal
        // is reported.
        QTest::newRow("one of two equal extensions, removed there too")
                << Command([](OpenList &l, const Selection &) {
                       return l.removeExtension({2, 2, 1});
                   })
                << Change([](AppValues &a) { a[2].paths[2].extensions.pop_back(); })
                << without([](AppValues &a) { a[2].paths[2].extensions.pop_back(); })
                << "remove the extension \"h\" of \"nas/q\" (the path \"q\" of \"nas\" has no extension \"h\")"s;
        // The other side removed nas's path "q" only. The pending removal of the second wiki
        // applies, and nothing is reported lost.
        QTest::newRow("the second application, something else changed there") << Command(
                [](OpenList &l, const Selection &) {
                    return l.removeApp({1, {}, {}});
                }) << Change([](AppValues &a) { a[2].paths.pop_back(); }) << without([](AppValues &a) {
            a.erase(a.begin() + 1);
            a[1].paths.pop_back();
        }) << ""s;
    }

    void removalOfOneOfEquals()
    {
        QFETCH(Command, command);
        QFETCH(std::function<void(AppValues &)>, elsewhere);
        QFETCH(Apps, expected);
        QFETCH(std::string, lost);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        // The file starts as equals, so every row has records, paths or extensions that read
        // alike.
        QVERIFY(!Encode::writeout(equals, path, key));
        OpenList list = opened(path);
        {
            // The lock is held only inside this block. The command is refused as busy, and the
            // other side's change is saved by rename while the lock is held.
            LockHolder holder(dir.path().toStdString());
            QVERIFY(holder.holding());
            QVERIFY(command(list, {}).busy);
            AppValues theirs = toValues(equals);
            elsewhere(theirs);
            QVERIFY(renameOver(path, Encode::enc(Encode::plainform(toRecords(theirs)), key.digest())));
        }
        // The retry after the lock is released reloads. A lost removal must close the message as
        // "Could not apply here: ...".
        const EditResult r = list.retry({});
        QVERIFY(r.reloaded);
        if (lost.empty())
            QVERIFY2(r.message.find("Could not apply") == std::string::npos, r.message.c_str());
        else
            QVERIFY2(r.message.ends_with("Could not apply here: " + lost + "."), r.message.c_str());
        QCOMPARE(list.apps(), expected);
        QCOMPARE(onDisk(path), expected);
        QVERIFY(!list.unsaved());
    }

    // Whether the list file gives a record back as it is, value by value.
    void valueRule_data()
    {
        // Each row: a record, how blanks around values count, and the refusal text, or nothing
        // when the file keeps the record as it is.
        QTest::addColumn<AppRecord>("record");
        QTest::addColumn<Layout::Blanks>("blanks");
        QTest::addColumn<std::optional<std::string>>("refusal");
        using B = Layout::Blanks;
        const std::optional<std::string> fine;
        auto why = [](const std::string &text) { return std::optional<std::string>(text); };
        // The start that every refusal text shares. refusedEdits sees it capitalised, with a
        // closing clause.
        const std::string cannot = "the list file can't keep the ";

        QTest::newRow("ordinary") << AppRecord{"wiki", "wiki.example/", {{"doku", {"php", "html"}}, {"admin", {}}}}
                                  << B::Count << fine;
        QTest::newRow("no paths") << AppRecord{"wiki", "wiki.example/", {}} << B::Count << fine;
        QTest::newRow("no extensions") << AppRecord{"wiki", "w", {{"a", {}}, {"b", {}}}} << B::Count << fine;
        // A name holding a tag of the file's own form is refused, whichever way blanks count.
        QTest::newRow("a tag in a name") << AppRecord{"Notes [/App] x", "n", {}} << B::MayBeTrimmed
                                         << why(cannot + "name \"Notes [/App] x\": it holds the tag \"[/App]\"");
        QTest::newRow("a tag in a URL") << AppRecord{"n", "n/[URI]", {}} << B::MayBeTrimmed
                                        << why(cannot + "URL \"n/[URI]\": it holds the tag \"[URI]\"");
        QTest::newRow("a tag in a path") << AppRecord{"n", "n", {{"a[/URL]", {}}}} << B::MayBeTrimmed
                                         << why(cannot + "path \"a[/URL]\": it holds the tag \"[/URL]\"");
        // A comma in a path is allowed once the path has extensions.
        QTest::newRow("\",\" in a path with extensions") << AppRecord{"n", "n", {{"a,b", {"x"}}}} << B::Count << fine;
        // A comma in a path without extensions is refused.
        QTest::newRow("\",\" in a path without")
                << AppRecord{"n", "n", {{"a,b", {}}}} << B::MayBeTrimmed
                << why(cannot + "path \"a,b\": a path without extensions can't hold \",\"");
        QTest::newRow("\">\" in a path") << AppRecord{"n", "n", {{"a>b", {"x"}}}} << B::MayBeTrimmed
                                         << why(cannot + "path \"a>b\": a path can't hold \">\"");
        // A line break is refused in any value. The message shows it escaped as "\n" or "\r".
        QTest::newRow("line break in a name") << AppRecord{"a\nb", "n", {}} << B::MayBeTrimmed
                                              << why(cannot + "name \"a\\nb\": it holds a line break");
        QTest::newRow("line break in a URL") << AppRecord{"n", "a\rb", {}} << B::MayBeTrimmed
                                             << why(cannot + "URL \"a\\rb\": it holds a line break");
        QTest::newRow("line break in a path") << AppRecord{"n", "n", {{"a\nb", {}}}} << B::MayBeTrimmed
                                              << why(cannot + "path \"a\\nb\": it holds a line break");
        QTest::newRow("line break in an extension") << AppRecord{"n", "n", {{"p", {"a\r\nb"}}}} << B::MayBeTrimmed
                                                    << why(cannot + "extension \"a\\r\\nb\": it holds a line break");
        QTest::newRow("\",\" in an extension") << AppRecord{"n", "n", {{"p", {"a,b"}}}} << B::MayBeTrimmed
                                               << why(cannot + "extension \"a,b\": an extension can't hold \",\"");
        QTest::newRow("\">\" in an extension") << AppRecord{"n", "n", {{"p", {"a>b"}}}} << B::MayBeTrimmed
                                               << why(cannot + "extension \"a>b\": an extension can't hold \">\"");
        // "<" is refused only as an extension's first character; inside one it is fine.
        QTest::newRow("\"<\" starting an extension")
                << AppRecord{"n", "n", {{"p", {"<b"}}}} << B::MayBeTrimmed
                << why(cannot + "extension \"<b\": an extension can't begin with \"<\"");
        QTest::newRow("\"<\" inside an extension") << AppRecord{"n", "n", {{"p", {"a<b"}}}} << B::Count << fine;
        // Blank rows run once for each mode. Under Count, a name, URL or extension with blanks
        // around it is refused because its trailing blank would be lost: " g " would read back as
        // " g". Under MayBeTrimmed that loss is accepted.
        for (const auto &[blanks, name] :
             {std::pair(B::MayBeTrimmed, "may be trimmed"), std::pair(B::Count, "count")}) {
            const bool count = blanks == B::Count;
            QTest::addRow("blanks around a name, %s", name)
                    << AppRecord{" g ", "n", {}} << blanks
                    << (count ? why(cannot + "name \" g \": it would read back as \" g\"") : fine);
            QTest::addRow("blanks around a URL, %s", name)
                    << AppRecord{"n", "u ", {}} << blanks
                    << (count ? why(cannot + "URL \"u \": it would read back as \"u\"") : fine);
            // A path stands between "<" and ">", which keep its blanks.
            QTest::addRow("blanks around a path, %s", name) << AppRecord{"n", "n", {{" p ", {}}}} << blanks << fine;
            QTest::addRow("blanks around an extension, %s", name)
                    << AppRecord{"n", "n", {{"p", {" e "}}}} << blanks
                    << (count ? why(cannot + "extension \" e \": it would read back as \" e\"") : fine);
        }
    }

    void valueRule()
    {
        QFETCH(AppRecord, record);
        QFETCH(Layout::Blanks, blanks);
        QFETCH(std::optional<std::string>, refusal);
        // refusal gives no value when the record can be kept. Otherwise only its message is
        // compared.
        const std::optional<Layout::Refusal> refused = Layout::refusal(record, blanks);
        QCOMPARE(refused ? std::optional(refused->message) : std::nullopt, refusal);
    }

    // Every edit goes through the rule: a refused one changes nothing, here or on disk.
    void refusedEdits_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<Layout::Blanks>("blanks");
        QTest::addColumn<EditResult::Status>("status");
        QTest::addColumn<Apps>("after");
        QTest::addColumn<std::string>("message");
        using S = EditResult::Status;
        using B = Layout::Blanks;
        // The closing clause that a refused edit adds to the rule's text.
        const std::string nothing = "; nothing was changed.";

        QTest::newRow("add app") << Command(
                [](OpenList &l, const Selection &s) { return l.addApp(s, "Notes [/App] x", "n"); })
                                 << B::MayBeTrimmed << S::Refused << printers
                                 << "The list file can't keep the name \"Notes [/App] x\": it holds the tag \"[/App]\""
                        + nothing;
        // Under Count a trailing blank would be lost, so the edit is refused and the list stays
        // printers.
        QTest::newRow("add app, blanks that count")
                << Command([](OpenList &l, const Selection &s) { return l.addApp(s, "g ", "n"); }) << B::Count
                << S::Refused << printers
                << "The list file can't keep the name \"g \": it would read back as \"g\"" + nothing;
        // Under MayBeTrimmed the same name is Done. The list keeps "g " in memory, and
        // refusedEdits expects the file to hold "g".
        QTest::newRow("add app, blanks that may go") << Command([](OpenList &l, const Selection &s) {
            return l.addApp(s, "g ", "n");
        }) << B::MayBeTrimmed << S::Done << with([](AppValues &a) {
            a.push_back({"g ", "n", {}});
        }) << ""s;
        QTest::newRow("add path with \",\"")
                << Command([](OpenList &l, const Selection &s) { return l.addPath(s, "a,b"); }) << B::MayBeTrimmed
                << S::Refused << printers
                << "The list file can't keep the path \"a,b\": a path without extensions can't hold \",\"" + nothing;
        // With an extension the comma path is allowed, and it becomes alpha's third path.
        QTest::newRow("add path with \",\" and extensions") << Command([](OpenList &l, const Selection &s) {
            return l.addPath(s, "a,b", {"x"});
        }) << B::Count << S::Done << with([](AppValues &a) {
            a[0].paths.push_back({"a,b", {"x"}});
        }) << ""s;
        // The comma path is added first with one extension, at index 2 of alpha. Removing that
        // extension would leave a comma path without extensions, so only the removal is refused
        // and the first edit stands.
        QTest::newRow("remove the last extension of such a path") << Command([](OpenList &l, const Selection &s) {
            l.addPath(s, "a,b", {"x"});
            return l.removeExtension({s.app, 2, 0});
        }) << B::MayBeTrimmed << S::Refused << with([](AppValues &a) {
            a[0].paths.push_back({"a,b", {"x"}});
        }) << "The list file can't keep the path \"a,b\": a path without extensions can't hold \",\"" + nothing;
        QTest::newRow("add path with \">\"")
                << Command([](OpenList &l, const Selection &s) { return l.addPath(s, "a>b", {"x"}); })
                << B::MayBeTrimmed << S::Refused << printers
                << "The list file can't keep the path \"a>b\": a path can't hold \">\"" + nothing;
        // The selection's application with its first path, alpha/status, is the target.
        QTest::newRow("add extension with a line break")
                << Command([](OpenList &l, const Selection &s) {
                       return l.addExtension({s.app, 0, {}}, "a\nb");
                   })
                << B::MayBeTrimmed << S::Refused << printers
                << "The list file can't keep the extension \"a\\nb\": it holds a line break" + nothing;
        QTest::newRow("add extension starting with \"<\"")
                << Command([](OpenList &l, const Selection &s) {
                       return l.addExtension({s.app, 0, {}}, "<x");
                   })
                << B::MayBeTrimmed << S::Refused << printers
                << "The list file can't keep the extension \"<x\": an extension can't begin with \"<\"" + nothing;
        // The second record of the append is refused, so none of it is added, the first included.
        QTest::newRow("append, the second refused")
                << Command([](OpenList &l, const Selection &s) {
                       return l.append(s, {{"fine", "f", {}}, {"bad", "b", {{"p", {"x,y"}}}}});
                   })
                << B::MayBeTrimmed << S::Refused << printers
                << "The list file can't keep the extension \"x,y\": an extension can't hold \",\"" + nothing;
        // The merge would bring in an extension holding ">". The whole merge is refused and the
        // list stays printers.
        QTest::newRow("merge") << Command([](OpenList &l, const Selection &s) {
            return l.merge(s, with([](AppValues &a) { a[1].paths[0].extensions.push_back("p>"); }), "the copy");
        }) << B::MayBeTrimmed << S::Refused
                               << printers
                               << "The list file can't keep the extension \"p>\": an extension can't hold \">\""
                        + nothing;
    }

    void refusedEdits()
    {
        QFETCH(Command, command);
        QFETCH(Layout::Blanks, blanks);
        QFETCH(EditResult::Status, status);
        QFETCH(Apps, after);
        QFETCH(std::string, message);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // The blank rule is set before the command, so the refusal follows the row's mode.
        list.setBlanks(blanks);
        // Every command runs with alpha chosen.
        const EditResult r = command(list, {0, {}, {}});
        QCOMPARE(r.status, status);
        QCOMPARE(r.message, message);
        QCOMPARE(list.apps(), after);
        QVERIFY(!list.unsaved());
        // A refused edit records no "did" text. When nothing at all changed, it leaves no history
        // either. The row that added a path first leaves that add to undo, hence the check against
        // printers.
        if (status == EditResult::Status::Refused) {
            QVERIFY(r.did.empty());
            if (after == printers)
                QVERIFY(!list.nextUndo());
        }
        // What the file keeps: blanks that may go are gone.
        Apps kept = after;
        for (AppRecord &a : kept)
            if (a.name() == "g ")
                a = a.withField(Fields::name, "g");
        QCOMPARE(onDisk(path), kept);
    }

    // Each kind of change is taken back exactly, records and file alike, and saved at once.
    void undo_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<std::string>("what");
        // Each row gives a command, run with alpha chosen, and the history text it should leave,
        // without a final period.
        const auto row = [](const char *name, Command c, const std::string &what) { QTest::newRow(name) << c << what; };
        row(
                "add app", [](OpenList &l, const Selection &s) { return l.addApp(s, "gamma", "g"); },
                "Added the application \"gamma\"");
        row(
                "add path",
                [](OpenList &l, const Selection &s) {
                    return l.addPath(s, "logs", {"txt", "gz"});
                },
                "Added the path \"logs\" to \"alpha\"");
        // html is added to alpha/status again even though it is there already, so the undo must
        // take back only the added one.
        row(
                "add extension",
                [](OpenList &l, const Selection &s) {
                    return l.addExtension({s.app, 0, {}}, "html");
                },
                "Added the extension \"html\" to \"alpha/status\"");
        row(
                "remove app", [](OpenList &l, const Selection &s) { return l.removeApp(s); },
                "Removed the application \"alpha\"");
        row(
                "remove path",
                [](OpenList &l, const Selection &s) {
                    return l.removePath({s.app, 0, {}});
                },
                "Removed the path \"status\" of \"alpha\"");
        // Index 0 of alpha/status is html.
        row(
                "remove extension",
                [](OpenList &l, const Selection &s) {
                    return l.removeExtension({s.app, 0, 0});
                },
                "Removed the extension \"html\" of \"alpha/status\"");
        // Appending printers counts its two records.
        row(
                "append several", [](OpenList &l, const Selection &s) { return l.append(s, printers); },
                "Added 2 applications");
        // The copy adds cgi to alpha/status, a path api with json to beta, and the application
        // gamma. That counts 1 application, 1 path and 2 extensions (cgi and json).
        row(
                "merge",
                [](OpenList &l, const Selection &s) {
                    return l.merge(s, with([](AppValues &a) {
                                       a[0].paths[0].extensions.push_back("cgi");
                                       a[1].paths.push_back({"api", {"json"}});
                                       a.push_back({"gamma", "g", {}});
                                   }),
                                   "the copy");
                },
                "Merged 1 application, 1 path and 2 extensions from the copy");
    }

    void undo()
    {
        QFETCH(Command, command);
        QFETCH(std::string, what);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        // The file's bytes before any edit. The undo must bring back exactly these.
        const std::string before = bytesOf(path);
        OpenList list = opened(path);
        QVERIFY(!list.nextUndo());

        const EditResult done = command(list, {0, {}, {}});
        QCOMPARE(done.status, EditResult::Status::Done);
        // The command's "did" text is its history entry plus a period.
        QCOMPARE(done.did, what + ".");
        QVERIFY(list.apps() != printers);
        QCOMPARE(list.nextUndo(), std::optional(what));

        // The undo message lowercases the entry's first letter: "Added the application \"gamma\""
        // becomes "Undone: added the application \"gamma\".".
        std::string undone = what;
        undone[0] = char(std::tolower(undone[0]));
        const EditResult back = list.undo({0, {}, {}});
        QCOMPARE(back.status, EditResult::Status::Done);
        QCOMPARE(back.did, "Undone: " + undone + ".");
        QVERIFY2(back.message.empty(), back.message.c_str());
        QCOMPARE(list.apps(), printers);
        QVERIFY(!list.unsaved());
        // Undo saves at once, and the file is byte for byte the one written at the start.
        QCOMPARE(bytesOf(path), before);
        QVERIFY(!list.nextUndo());
        // With its only step taken back, a second undo has no target.
        QCOMPARE(list.undo({}).status, EditResult::Status::NoTarget);
    }

    // A large change (an import, the undo of one) is worked out on a copy of the records
    // elsewhere and taken in at once; when the list changed meanwhile, it is applied to the
    // list as it is now, as the command would have been.
    void workedElsewhere_data()
    {
        // When true, an append is made first and its undo is the large change worked out.
        QTest::addColumn<bool>("undo"); // of an append made first
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<Apps>("after");
        QTest::addColumn<EditResult::Status>("status");
        QTest::addColumn<std::string>("did");
        const Meanwhile nothing = [](OpenList &, const std::string &) {};
        // An ordinary edit made on the list between working out the change and taking it in. Its
        // result is not checked.
        const Meanwhile addGamma = [](OpenList &l, const std::string &) { l.addApp({}, "gamma", "g"); };
        // printers followed by the first wiki and nas of equals, the two records that are
        // appended.
        const Apps appended = with([](AppValues &a) { a.insert(a.end(), {toValues(equals)[0], toValues(equals)[2]}); });
        // gamma before the two appended records. The worked append lands after whatever the list
        // holds when it is taken in.
        Apps gammaFirst = with([](AppValues &a) { a.push_back({"gamma", "g", {}}); });
        gammaFirst.insert(gammaFirst.end(), {equals[0], equals[2]});
        const Apps gamma = with([](AppValues &a) { a.push_back({"gamma", "g", {}}); });
        QTest::newRow("append, the list as it was")
                << false << nothing << appended << EditResult::Status::Done << "Added 2 applications."s;
        QTest::newRow("append, an edit meanwhile")
                << false << addGamma << gammaFirst << EditResult::Status::Done << "Added 2 applications."s;
        QTest::newRow("undo, the list as it was")
                << true << nothing << printers << EditResult::Status::Done << "Undone: added 2 applications."s;
        // The undo taken in after gamma was added removes only the two appended records, and gamma
        // stays.
        QTest::newRow("undo, an edit meanwhile")
                << true << addGamma << gamma << EditResult::Status::Done << "Undone: added 2 applications."s;
        // Read again from its file, the list's history is gone: so is what the undo took back,
        // and the change it would have undone stays.
        const Meanwhile changedElsewhere = [gamma](OpenList &l, const std::string &path) {
            QVERIFY(renameOver(path, Encode::enc(Encode::plainform(gamma), key.digest())));
            QVERIFY(l.refresh({}).reloaded);
        };
        QTest::newRow("undo, the list read again meanwhile")
                << true << changedElsewhere << gammaFirst << EditResult::Status::NoTarget << ""s;
    }

    void workedElsewhere()
    {
        QFETCH(bool, undo);
        QFETCH(Meanwhile, meanwhile);
        QFETCH(Apps, after);
        QFETCH(EditResult::Status, status);
        QFETCH(std::string, did);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // deferSaves is turned on before anything else in this test.
        list.deferSaves(true);
        // The two records to append: the first wiki and nas.
        const Apps two{equals[0], equals[2]};
        if (undo)
            QCOMPARE(list.append({}, two).status, EditResult::Status::Done);

        // Either the undo of the append or a fresh append is prepared. Both must give something to
        // work.
        std::optional<OpenList::Worked> worked
                = undo ? list.undoToWork() : std::optional(list.toWork(OpenList::appending(two, false)));
        QVERIFY(worked);
        // The work gets its own copy of the list's records as they are now.
        worked->apps = list.apps();
        // The static call works only on the copy held in worked. The list itself is not touched
        // until take().
        OpenList::work(*worked);
        meanwhile(list, path);
        // Takes in the worked result. If the list changed meanwhile, the result is applied to it
        // as it is now.
        const EditResult r = list.take({}, std::move(*worked));
        QCOMPARE(r.status, status);
        QCOMPARE(r.did, did);
        QCOMPARE(list.apps(), after);
        // An append taken in this way is undone like any other: its two records, the last two, go.
        if (status == EditResult::Status::Done && !undo) {
            // Undone like any change.
            QCOMPARE(list.nextUndo(), std::optional("Added 2 applications"s));
            list.undo({});
            QCOMPARE(list.apps(), Apps(after.begin(), after.end() - 2));
        }
    }

    // Several steps back, the last first, each saved; a selection follows what it points at.
    void undoInOrder()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // Removing alpha leaves beta at index 0. Each edit must save without a message.
        QVERIFY(list.removeApp({0, {}, {}}).message.empty());
        const Apps one = list.apps();
        // epub joins beta/docs after pdf.
        QVERIFY(list.addExtension({0, 0, {}}, "epub").message.empty());
        const Apps two = list.apps();
        QVERIFY(list.addApp({}, "gamma", "g").message.empty());

        QCOMPARE(list.nextUndo(), std::optional("Added the application \"gamma\""s));
        // The last step, gamma, goes first, and the file returns to the state after the epub edit.
        QVERIFY(list.undo({}).message.empty());
        QCOMPARE(onDisk(path), two);
        QCOMPARE(list.nextUndo(), std::optional("Added the extension \"epub\" to \"beta/docs\""s));
        // The extension chosen is taken back; the choice falls to the path.
        const EditResult r = list.undo({0, 0, 1});
        QCOMPARE(r.selection, (Selection{0, 0, {}}));
        QCOMPARE(onDisk(path), one);
        // The application comes back where it was, and the choice of beta follows beta.
        QCOMPARE(list.undo({0, 0, {}}).selection, (Selection{1, 0, {}}));
        QCOMPARE(onDisk(path), printers);
        QCOMPARE(list.apps(), printers);
        QVERIFY(!list.nextUndo());
    }

    // A change elsewhere that is taken in clears the history: what it would take back may
    // not be there. A file that only changed as a file (written again as it was, away and
    // back) changed nothing, and the history stands.
    void undoAfterChangesElsewhere_data()
    {
        QTest::addColumn<QString>("elsewhere");
        QTest::addColumn<bool>("survives");
        // "other" removes alpha's admin, and "same" adds json to the api path made here. Both are
        // real changes and clear the history. "rewrite" writes identical records, and "away" moves
        // the file out and back, so neither changes the list.
        QTest::newRow("something else changed") << "other" << false;
        QTest::newRow("the same thing changed") << "same" << false;
        QTest::newRow("written again as it was") << "rewrite" << true;
        QTest::newRow("away and back as it was") << "away" << true;
    }

    void undoAfterChangesElsewhere()
    {
        QFETCH(QString, elsewhere);
        QFETCH(bool, survives);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // The one step to undo: a path "api" for beta.
        QVERIFY(list.addPath({1, {}, {}}, "api").message.empty());
        const Apps mine = list.apps();
        // The other side starts from the list here. In the "rewrite" row it stays equal to it.
        AppValues theirs = toValues(mine);
        if (elsewhere == "other")
            theirs[0].paths.pop_back();
        else if (elsewhere == "same")
            theirs[1].paths.back().extensions.push_back("json");
        // The file leaves its name, a refresh reports it deleted, and the same file comes back.
        if (elsewhere == "away") {
            QVERIFY(QFile::rename(QString::fromStdString(path), QString::fromStdString(path + ".away")));
            QVERIFY(list.refresh({}).message.find("was deleted elsewhere") != std::string::npos);
            QVERIFY(QFile::rename(QString::fromStdString(path + ".away"), QString::fromStdString(path)));
        } else {
            // Every other row puts the other side's records in place by rename, changed or not.
            QVERIFY(renameOver(path, Encode::enc(Encode::plainform(toRecords(theirs)), key.digest())));
        }

        // When the history survives, the undo removes api and saves printers. Otherwise it
        // reloads, finds no history and leaves the other side's list in memory and on disk.
        const EditResult r = list.undo({1, {}, {}});
        QCOMPARE(r.reloaded, !survives);
        if (survives) {
            QCOMPARE(r.status, EditResult::Status::Done);
            QCOMPARE(onDisk(path), printers);
            QCOMPARE(list.apps(), printers);
        } else {
            QCOMPARE(r.status, EditResult::Status::NoTarget);
            QCOMPARE(r.message, path + " was changed elsewhere: reloaded. Nothing to undo.");
            QCOMPARE(list.apps(), toRecords(theirs));
            QCOMPARE(onDisk(path), toRecords(theirs));
        }
        // Either way no step is left: the only one was taken back or cleared.
        QVERIFY(!list.nextUndo());
    }

    // Undo takes back a change that was not saved yet, too; the save comes with the next try.
    void undoWhileBusy()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // A saved step, made before the lock is taken.
        QVERIFY(list.addApp({}, "saved", "s").message.empty());
        const Apps saved = list.apps();
        LockHolder holder(dir.path().toStdString());
        QVERIFY(holder.holding());
        // With the lock held the removal of alpha is kept in memory only.
        QVERIFY(list.removeApp({0, {}, {}}).busy);
        // Undo works without saving too: first the unsaved removal, then the saved add. The list
        // returns to printers in memory while the file still holds the saved list.
        QVERIFY(list.undo({}).busy);
        QCOMPARE(list.apps(), saved);
        QVERIFY(list.undo({}).busy);
        QCOMPARE(list.apps(), printers);
        QCOMPARE(onDisk(path), saved);
        // Once the lock is free the retry saves printers silently.
        holder.end();
        QVERIFY(list.retry({}).message.empty());
        QCOMPARE(onDisk(path), printers);
        QVERIFY(!list.unsaved());
    }

    // A record the file holds, though the rule would not take it now (a line break in a
    // name, as older saves and other programs wrote): it can be removed, and undo puts it
    // back as it was. Edits to it are refused, naming why.
    void undoPutsBackWhatTheFileHeld()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        // A record with a line break in its name is put between alpha and beta.
        const Apps held = with([](AppValues &a) { a.insert(a.begin() + 1, {"two\nlines", "t", {{"p", {"x"}}}}); });
        // writeout stores it even though the rule would refuse it as an edit.
        QVERIFY(!Encode::writeout(held, path, key));
        QCOMPARE(onDisk(path), held);
        OpenList list = opened(path);
        // Adding a path to that record is refused, naming its name.
        const EditResult edit = list.addPath({1, {}, {}}, "q");
        QCOMPARE(edit.status, EditResult::Status::Refused);
        QCOMPARE(edit.message,
                 "The list file can't keep the name \"two\\nlines\": it holds a line break; nothing was changed."s);

        // Removing it is allowed, and the file returns to printers.
        QCOMPARE(list.removeApp({1, {}, {}}).status, EditResult::Status::Done);
        QCOMPARE(onDisk(path), printers);
        // The undo brings it back whole, in memory and on disk, without a message.
        const EditResult back = list.undo({});
        QCOMPARE(back.status, EditResult::Status::Done);
        QVERIFY2(back.message.empty(), back.message.c_str());
        QCOMPARE(list.apps(), held);
        QCOMPARE(onDisk(path), held);
    }

    void undoKeepsSoManySteps()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout({}, path, key));
        OpenList list = opened(path);
        // One change more than the history holds. With N as undoSteps, the adds make app0 to appN.
        const int changes = int(OpenList::undoSteps) + 1;
        for (int i = 0; i < changes; ++i)
            QVERIFY(list.addApp({}, "app" + std::to_string(i), "u").message.empty());
        // N undos take back appN down to app1. The step for app0 was pushed out and can't be
        // undone.
        for (std::size_t i = 0; i < OpenList::undoSteps; ++i)
            QCOMPARE(list.undo({}).status, EditResult::Status::Done);
        QVERIFY(!list.nextUndo());
        QCOMPARE(list.undo({}).status, EditResult::Status::NoTarget);
        const Apps first{{"app0", "u", {}}};
        QCOMPARE(list.apps(), first);
        QCOMPARE(onDisk(path), first);
    }

    // What a copy has that the list lacks, counted as often as it occurs.
    void mergeMissing_data()
    {
        // The copy, the list expected after its missing parts are applied to printers, the count
        // text, and one line per application.
        QTest::addColumn<Apps>("copy");
        QTest::addColumn<Apps>("merged");
        QTest::addColumn<std::string>("counted");
        QTest::addColumn<QStringList>("lines");

        // The copy holds only beta, which the list already has.
        QTest::newRow("nothing new") << Apps{printers[1]} << printers << "nothing"s << QStringList{};
        QTest::newRow("the same, reordered")
                << Apps{printers[1], printers[0]} << printers << "nothing"s << QStringList{};
        // gamma is first in the copy but goes after the list's own records. It counts with its
        // path and both extensions.
        QTest::newRow("an application") << with([](AppValues &a) {
            a.insert(a.begin(), {"gamma", "g", {{"x", {"a", "b"}}}});
        }) << with([](AppValues &a) {
            a.push_back({"gamma", "g", {{"x", {"a", "b"}}}});
        }) << "1 application, 1 path and 2 extensions"s
                                        << QStringList{"gamma: the application, with 1 path and 2 extensions"};
        // Same name, another URL: a new application, so its URL is part of what makes a record the
        // same.
        QTest::newRow("the same name at another URL") << Apps{{"alpha", "elsewhere/", {}}} << with([](AppValues &a) {
            a.push_back({"alpha", "elsewhere/", {}});
        }) << "1 application"s << QStringList{"alpha: the application"};
        // The missing path goes after beta's own, and its extension is counted too.
        QTest::newRow("a path") << with([](AppValues &a) {
            a[1].paths.insert(a[1].paths.begin(), {"api", {"json"}});
        }) << with([](AppValues &a) {
            a[1].paths.push_back({"api", {"json"}});
        }) << "1 path and 1 extension"s
                                << QStringList{"beta: the path \"api\""};
        // The copy's alpha/status has cgi and asp beside html and php. The two missing ones are
        // added in the copy's order after the list's own.
        QTest::newRow("extensions")
                << with([](AppValues &a) {
                       a[0].paths[0].extensions = {"cgi", "php", "html", "asp"};
                   })
                << with([](AppValues &a) {
                       a[0].paths[0].extensions.push_back("cgi");
                       a[0].paths[0].extensions.push_back("asp");
                   })
                << "2 extensions"s
                << QStringList{"alpha: the extension \"cgi\" of \"status\" and the extension \"asp\" of \"status\""};
        // The copy has a second admin, a second html and a second beta. One of each is missing.
        // The count is 1 application (beta again), 2 paths (admin and beta's docs) and 2
        // extensions (html and beta's pdf).
        QTest::newRow("duplicates, as often as they occur")
                << with([](AppValues &a) {
                       a.push_back(a[1]);
                       a[0].paths.push_back({"admin", {}});
                       a[0].paths[0].extensions.push_back("html");
                   })
                << with([](AppValues &a) {
                       a[0].paths[0].extensions.push_back("html");
                       a[0].paths.push_back({"admin", {}});
                       a.push_back(a[1]);
                   })
                << "1 application, 2 paths and 2 extensions"s
                << QStringList{"alpha: the path \"admin\" and the extension \"html\" of \"status\"",
                               "beta: the application, with 1 path and 1 extension"};
    }

    void mergeMissing()
    {
        QFETCH(Apps, copy);
        QFETCH(Apps, merged);
        QFETCH(std::string, counted);
        QFETCH(QStringList, lines);
        // What the copy has that printers lacks: the count text, the lines, and the edit steps.
        const Merge::Missing missing = Merge::missing(printers, copy);
        QCOMPARE(Merge::counted(missing), counted);
        QStringList got;
        for (const std::string &line : missing.lines)
            got << QString::fromStdString(line);
        QCOMPARE(got, lines);
        // Nothing is missing exactly when merging leaves printers as it was.
        QCOMPARE(missing.empty(), merged == printers);
        // The steps are applied in order to a copy of printers. Each must apply and together they
        // must give the merged list.
        Apps applied = printers;
        for (const Edit::Step &step : missing.steps)
            QVERIFY(std::holds_alternative<Edit::Applied>(Edit::apply(applied, step)));
        QCOMPARE(applied, merged);
        // Nothing is missing any more.
        QVERIFY(Merge::missing(applied, copy).empty());
    }

    // A merge through the list: saved, said, the copy's new records after the list's own in
    // the copy's order; a second merge of the same copy adds nothing.
    void mergeIntoTheList()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        // zeta and eta are new, and beta is already in the list. eta's path p is counted with it.
        const Apps copy{{"zeta", "z", {}}, printers[1], {"eta", "e", {{"p", {}}}}};
        // The last argument, the copy's file name, appears in the "did" text.
        const EditResult r = list.merge({1, 0, {}}, copy, "Apps (conflicted copy 2026-12-15 101010).cfg");
        QCOMPARE(r.status, EditResult::Status::Done);
        QCOMPARE(r.did, "Merged 2 applications and 1 path from Apps (conflicted copy 2026-12-15 101010).cfg."s);
        // The merge keeps the choice of beta/docs.
        QCOMPARE(r.selection, (Selection{1, 0, {}}));
        const Apps merged = with([&](AppValues &a) {
            a.push_back(copy[0]);
            a.push_back(copy[2]);
        });
        QCOMPARE(list.apps(), merged);
        QCOMPARE(onDisk(path), merged);
        // The same copy again adds nothing. It is Done with no "did" text and no new history step:
        // the next undo is still the first merge.
        const EditResult again = list.merge({}, copy, "the copy");
        QCOMPARE(again.status, EditResult::Status::Done);
        QVERIFY(again.did.empty());
        QCOMPARE(list.nextUndo(),
                 std::optional("Merged 2 applications and 1 path from Apps (conflicted copy 2026-12-15 101010).cfg"s));
    }

    // A change decided on the list as it is once the lock is held: another writer's change
    // saved just before is what the decision sees.
    void changeDecidesOnTheListAsItIs()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        const Apps theirs = with([](AppValues &a) { a.push_back({"gamma", "g", {}}); });
        // Another writer adds gamma after the list has read the file.
        QVERIFY(!Encode::writeout(theirs, path, key));

        Apps seen;
        // The decision gets the records read from the file once the lock is held, so it sees gamma
        // at index 2. It either declines or returns the edit steps with their history text.
        const EditResult r = list.change([&](const Apps &apps) -> OpenList::Decision {
            seen = apps;
            if (!std::holds_alternative<Selection>(find(apps, path, "gamma", {}, {})))
                return OpenList::Declined{EditResult::Status::NotFound, "no gamma"};
            // gamma is found by its key at index 2 in the records given, not in the list's older
            // copy.
            return Edit::Change{{Edit::removeApp(Edit::appKey(apps, 2))}, "Removed the application \"gamma\""};
        });
        QCOMPARE(seen, theirs);
        QCOMPARE(r.status, EditResult::Status::Done);
        QVERIFY(r.reloaded);
        // The file returns to printers, and the change reports the reload that showed gamma.
        QCOMPARE(onDisk(path), printers);
        QCOMPARE(list.nextUndo(), std::optional("Removed the application \"gamma\""s));

        // Declined: its status and message, nothing saved or kept.
        const std::string before = bytesOf(path);
        // The file's identity is recorded to prove that a declined change doesn't even rewrite
        // identical bytes.
        const auto identity = std::get<FileIo::Identity>(FileIo::identify(path));
        // gamma is gone now, so this decision declines with its own status and message.
        const EditResult declined = list.change([&](const Apps &apps) -> OpenList::Decision {
            if (!std::holds_alternative<Selection>(find(apps, path, "gamma", {}, {})))
                return OpenList::Declined{EditResult::Status::NotFound, "no application \"gamma\" in " + path};
            return Edit::Change{{Edit::removeApp(Edit::appKey(apps, 2))}, "Removed the application \"gamma\""};
        });
        QCOMPARE(declined.status, EditResult::Status::NotFound);
        QCOMPARE(declined.message, "no application \"gamma\" in " + path);
        QVERIFY(declined.did.empty());
        QVERIFY(!list.unsaved());
        QCOMPARE(bytesOf(path), before);
        QCOMPARE(std::get<FileIo::Identity>(FileIo::identify(path)), identity);
        // A declined change leaves the history as it was.
        QCOMPARE(list.nextUndo(), std::optional("Removed the application \"gamma\""s));
    }

    // The file got another password elsewhere while changes here were not saved: given the
    // new key, the list reads the file with it, applies them again and saves under it.
    void takeKeyAppliesPendingEdits()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(printers, path, key));
        OpenList list = opened(path);
        const Apps theirs = with([](AppValues &a) { a[1].paths.push_back({"api", {}}); });
        // The other side saves a path for beta under another password.
        QVERIFY(!Encode::writeout(theirs, path, otherKey));

        // alpha/status/html is removed in memory. The save is refused because the file no longer
        // opens with this list's key.
        const EditResult refused = list.removeExtension({0, 0, 0});
        QCOMPARE(refused.refused, EditResult::Refusal::OtherKey);
        QVERIFY(refused.message.starts_with("Not saved: " + path + " was changed elsewhere and no longer opens"));
        // A second edit is kept unsaved too, and the list says it has been refused.
        QVERIFY(list.addApp({}, "mine", "m").message.starts_with("Not saved: "));
        QVERIFY(list.refused());
        // The other side's file is untouched.
        QCOMPARE(onDisk(path, otherKey), theirs);

        // Given the new key, the list reads the file with it, applies both pending edits and saves
        // under it.
        const EditResult taken = list.takeKey({}, otherKey);
        QCOMPARE(taken.refused, EditResult::Refusal::None);
        QVERIFY(taken.reloaded);
        QVERIFY(!list.refused());
        QVERIFY(!list.unsaved());
        QVERIFY(list.key().sameAs(otherKey));
        // html went from alpha/status, the other side's api path stays, and "mine" is added.
        const Apps both = with([](AppValues &a) {
            a[0].paths[0].extensions.erase(a[0].paths[0].extensions.begin());
            a[1].paths.push_back({"api", {}});
            a.push_back({"mine", "m", {}});
        });
        QCOMPARE(onDisk(path, otherKey), both);
        QCOMPARE(list.apps(), both);
        // And it goes on under it.
        QVERIFY(list.addApp({}, "later", "l").message.empty());
        QCOMPARE(onDisk(path, otherKey).back().name(), "later"sv);
    }

    // A sealed list stays sealed through every edit, and two owners of it (as two windows,
    // each of which typed the password) both see and keep each other's changes.
    void sealedList()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        // A key of the sealed form from a password. The variant holds a ListKey when it could be
        // made.
        auto made = makeKey(Form::Sealed, "pw");
        QVERIFY(std::holds_alternative<ListKey>(made));
        const ListKey sealed = std::get<ListKey>(made);
        QVERIFY(!Encode::writeout(printers, path, sealed));
        auto first = OpenList::open(path, sealed);
        QVERIFY(std::holds_alternative<OpenList>(first));
        // a refers to the list inside the variant, which lives for the whole test.
        OpenList &a = std::get<OpenList>(first);
        // The second owner opens the file as a window would: by password, which gives both the
        // records and the key.
        Decode::Unlocked unlocked = Decode::unlock(path, "pw");
        QVERIFY(std::holds_alternative<Apps>(unlocked.opened.result));
        QCOMPARE(unlocked.key.form(), Form::Sealed);
        // b is built from what unlock read, with the file's identity at that time, so it can tell
        // later changes.
        OpenList b(std::get<Apps>(unlocked.opened.result), path, unlocked.key, unlocked.opened.identity);

        QVERIFY(a.addApp({}, "from-a", "a").message.empty());
        // After a's save the file is still marked sealed.
        QCOMPARE(Decode::markedForm(path), std::optional(Form::Sealed));
        // b removes alpha/admin. It first takes in a's record, and its save is not refused.
        const EditResult r = b.removePath({0, 1, {}});
        QVERIFY(r.reloaded);
        QCOMPARE(r.refused, EditResult::Refusal::None);
        // b's change clears a's history, so this undo only reloads and takes nothing back; from-a
        // stays.
        QVERIFY(a.undo({}).reloaded); // the history went with b's change
        QVERIFY(a.addExtension({1, 0, {}}, "epub").message.empty());
        const Apps all = with([](AppValues &x) {
            x[0].paths.pop_back();
            x[1].paths[0].extensions.push_back("epub");
            x.push_back({"from-a", "a", {}});
        });
        QCOMPARE(a.apps(), all);
        QCOMPARE(Decode::markedForm(path), std::optional(Form::Sealed));
        QCOMPARE(onDisk(path, sealed), all);
        // The same password in the encrypted form does not open the sealed file: fileopen reports
        // WrongForm.
        QVERIFY(std::holds_alternative<WrongForm>(Decode::fileopen(path, key)));
        QVERIFY(b.refresh({}).reloaded);
        QCOMPARE(b.apps(), all);
    }
};

// Runs the test class with a core application and no GUI.
QTEST_GUILESS_MAIN(TestOpenList)
#include "tst_openlist.moc"
