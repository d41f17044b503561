// add, remove, import and merge: each decides on the list as it is once the folder's lock is
// held, through the list's owner, so that no other save can come between the look at the
// list and the change; a change saved meanwhile by someone else (a window, another
// companion) is taken in first.
#include "commands.h"
#include "copymerge.h"

#include "edit.h"
#include "history.h"
#include "layout.h"
#include "listfolder.h"
#include "merge.h"
#include "openlist.h"
#include "password.h"
#include "records_csv.h"
#include "records_json.h"
#include "values.h"

#include <algorithm>
#include <optional>
#include <set>

#include <sys/stat.h>

namespace Cli {

namespace {

std::string q(std::string_view s) { return Layout::quote(s); }

std::size_t at(const std::optional<int> &index) { return std::size_t(*index); }

// The owner of an opened list as the companion edits it: values must read back with their
// blanks, and a save waits for another program's, saying so.
OpenList owner(const std::string &file, Listed listed)
{
    OpenList list(std::move(listed.apps), file, std::move(listed.key), listed.identity);
    list.setBlanks(Layout::Blanks::Count);
    list.waitForLock(waitingNote(file));
    return list;
}

std::variant<OpenList, int> openForEdit(const Invocation &inv)
{
    auto listed = readList(inv, true);
    if (auto *status = std::get_if<int>(&listed))
        return *status;
    // The version this edit starts from: the base of a later merge of a copy made elsewhere.
    const Listed &read = std::get<Listed>(listed);
    if (auto error = History::remember(inv.file, read.key, read.apps, History::Source::Read))
        complain("note: " + error->message);
    return owner(inv.file, std::get<Listed>(std::move(listed)));
}

// What a change decided under the lock came to: says what went wrong, and gives the exit
// status. Nothing is left unsaved: the companion ends, so a change not saved is not made.
int outcome(std::string_view command, const std::string &file, const OpenList &list, const EditResult &result)
{
    if (result.busy)
        return lockStayedBusy(file);
    switch (result.status) {
    case EditResult::Status::Done:
        break;
    case EditResult::Status::NotFound:
        complain(result.message);
        return NotInList;
    case EditResult::Status::Refused:
        complain(std::string(command) + ": " + result.message + "; nothing was changed");
        return Failed;
    case EditResult::Status::NoTarget:
    case EditResult::Status::ChooseAgain:
        complain(result.message);
        return Failed;
    }
    if (list.refused() || list.unsaved()) {
        complain(result.message);
        return Failed;
    }
    return Done;
}

std::optional<std::string> blankValue(const Invocation &inv)
{
    if (auto why = blank("name", inv.name))
        return why;
    if (auto why = blank("URL", inv.url))
        return why;
    if (auto why = inv.path ? blank("path", *inv.path) : std::nullopt)
        return why;
    return inv.extension ? blank("extension", *inv.extension) : std::nullopt;
}

// Whether `copy` is a conflict copy of `file` that a sync tool left beside it.
bool conflictCopyOf(const std::string &copy, const std::string &file)
{
    if (ListFolder::conflictOf(ListFolder::fileName(copy)) != ListFolder::fileName(file))
        return false;
    struct stat a {};
    struct stat b {};
    return ::stat(FileIo::folderOf(copy).c_str(), &a) == 0 && ::stat(FileIo::folderOf(file).c_str(), &b) == 0
            && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The records that name an application the list has already, by name and URL, in words.
std::vector<std::string> alreadyIn(const Apps &list, const Apps &records)
{
    std::set<Edit::Ident> known;
    for (const AppRecord &app : list)
        known.insert(Edit::identOf(app));
    std::vector<std::string> there;
    for (const AppRecord &record : records)
        if (known.contains(Edit::identOf(record)))
            there.push_back("the application " + q(record.name()) + " (" + q(record.url()) + ")");
    return there;
}

} // namespace

int add(const Invocation &inv)
{
    // Blank values are refused before the password is asked. Whether the list file can keep
    // a value is judged under the lock, on the record it ends up in: a path may hold ","
    // only when it has extensions.
    if (const std::optional<std::string> refused = blankValue(inv)) {
        complain("add: " + *refused);
        return Failed;
    }
    warnConflictCopies(inv.file);
    auto opened = openForEdit(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    OpenList &list = std::get<OpenList>(opened);

    const std::vector<std::string> extensions
            = inv.extension ? std::vector{*inv.extension} : std::vector<std::string>{};
    std::optional<std::string> there;
    const EditResult result = list.change([&](const Apps &apps) -> OpenList::Decision {
        const auto app = find(apps, inv.file, inv.name, {}, {});
        if (std::holds_alternative<NotFound>(app)) {
            std::vector<PathEntry> paths;
            if (inv.path)
                paths.push_back({*inv.path, extensions});
            return Edit::changeOf(Edit::insertApp(AppRecord(inv.name, inv.url, paths)));
        }
        const std::size_t a = at(std::get<Selection>(app).app);
        const AppRecord &record = apps[a];
        if (record.url() != inv.url)
            return OpenList::Declined{EditResult::Status::Refused,
                                      "the application " + q(inv.name) + " in " + inv.file + " has the URL "
                                              + q(record.url()) + ", not " + q(inv.url)};
        std::string what = "the application " + q(inv.name);
        if (inv.path) {
            const auto path = find(apps, inv.file, inv.name, inv.path, {});
            if (std::holds_alternative<NotFound>(path))
                return Edit::changeOf(Edit::InsertPath{Edit::appKey(apps, a), std::nullopt, {*inv.path, extensions}});
            what = "the path " + q(*inv.path) + " of " + what;
            const std::size_t p = at(std::get<Selection>(path).path);
            if (inv.extension
                && std::holds_alternative<NotFound>(find(apps, inv.file, inv.name, inv.path, inv.extension)))
                return Edit::changeOf(Edit::InsertExtension{Edit::appKey(apps, a), Edit::pathKey(record, p),
                                                            std::nullopt, *inv.extension});
            if (inv.extension)
                what = "the extension " + q(*inv.extension) + " of " + what;
        }
        there = what + " is in " + inv.file + " already; nothing to add";
        return Edit::Change{};
    });
    const int status = outcome("add", inv.file, list, result);
    if (status == Done && there)
        complain(*there);
    return status;
}

int remove(const Invocation &inv)
{
    warnConflictCopies(inv.file);
    auto opened = openForEdit(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    OpenList &list = std::get<OpenList>(opened);

    const EditResult result = list.change([&](const Apps &apps) -> OpenList::Decision {
        const auto found = find(apps, inv.file, inv.name, inv.path, inv.extension);
        if (const auto *missing = std::get_if<NotFound>(&found))
            return OpenList::Declined{EditResult::Status::NotFound, missing->message};
        const Selection &s = std::get<Selection>(found);
        const Edit::AppKey app = Edit::appKey(apps, at(s.app));
        const AppRecord &record = apps[at(s.app)];
        if (!s.path)
            return Edit::changeOf(Edit::removeApp(app));
        const Edit::TextKey path = Edit::pathKey(record, at(s.path));
        if (!s.extension)
            return Edit::changeOf(Edit::RemovePath{app, path});
        const PathRef entry = record.paths()[at(s.path)];
        return Edit::changeOf(Edit::RemoveExtension{app, path, Edit::extensionKey(entry, at(s.extension))});
    });
    return outcome("remove", inv.file, list, result);
}

int import(const Invocation &inv)
{
    if (inv.input == "-" && !inputIsTerminal())
        return usageError("import: INPUT must be a file when the password comes from standard input");
    // INPUT is read and checked whole before the password is asked: a malformed one changes nothing.
    auto read = readWhole(inv.input);
    if (auto *status = std::get_if<int>(&read))
        return *status;
    const std::string &text = std::get<std::string>(read);
    const std::string name = inputName(inv.input);
    std::variant<RecordsCsv::Records, InputError> parsed = InputError{0, {}};
    if (inv.format == Format::Json) {
        auto json = RecordsJson::read(text);
        if (auto *records = std::get_if<Apps>(&json))
            parsed = RecordsCsv::Records{std::move(*records), {}};
        else
            parsed = std::get<InputError>(std::move(json));
    } else {
        parsed = RecordsCsv::read(text);
    }
    if (auto *error = std::get_if<InputError>(&parsed)) {
        complain(name + ":" + std::to_string(error->line) + ": " + error->message);
        return Failed;
    }
    Apps &records = std::get<RecordsCsv::Records>(parsed).apps;
    const std::vector<RecordsCsv::Note> &notes = std::get<RecordsCsv::Records>(parsed).notes;

    warnConflictCopies(inv.file);
    auto opened = openForEdit(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    OpenList &list = std::get<OpenList>(opened);
    const Merge::Counts added = Merge::countOf(records);
    std::vector<std::string> there;
    const EditResult result = list.change([&](const Apps &apps) -> OpenList::Decision {
        there = alreadyIn(apps, records);
        std::string what = Merge::imported(records, name);
        Edit::InsertApps insert;
        insert.records.reserve(records.size());
        for (AppRecord &record : records)
            insert.records.push_back({std::nullopt, std::move(record)});
        Edit::Change change;
        if (!insert.records.empty())
            change.steps.push_back(std::move(insert));
        change.what = std::move(what);
        // Each record was judged by the same rule as it was read.
        change.judged = true;
        return change;
    });
    const int status = outcome("import", inv.file, list, result);
    if (status != Done)
        return status;
    // Rows of one application need not stand together: say where they were put together.
    for (const RecordsCsv::Note &note : notes)
        complain(name + ":" + std::to_string(note.line) + ": " + note.text);
    // An import appends whatever it reads: an application imported twice is there twice.
    const std::size_t shown = std::min<std::size_t>(there.size(), 10);
    for (std::size_t i = 0; i < shown; ++i)
        complain(name + ": " + there[i] + " was in " + inv.file + " already and is there once more");
    if (there.size() > shown)
        complain(name + ": and " + std::to_string(there.size() - shown) + " more applications that were in " + inv.file
                 + " already");
    complain(name + ": added " + Merge::counted(added) + " to " + inv.file);
    return Done;
}

namespace {

// A copy of the list to merge: its path and records.
struct Copy {
    std::string path;
    Apps apps;
};

// What a merge did, a line per thing done.
std::string reportOf(const Invocation &inv, const Copy &copy, const CopyMerge::Plan &merged)
{
    std::string report;
    auto line = [&](const std::string &text) { report += Layout::escapeControls(text) + "\n"; };
    const std::string done = inv.dryRun ? "; nothing was changed." : ".";
    if (merged.threeWay) {
        if (merged.threeWay->empty()) {
            line("Nothing to merge: " + inv.file + " has every change that " + copy.path + " made.");
            return report;
        }
        for (const std::string &what : merged.threeWay->lines)
            line(what);
        line((inv.dryRun ? "Would merge " : "Merged ") + copy.path + " into " + inv.file + ": "
             + Merge::counted(*merged.threeWay) + done);
        return report;
    }
    if (merged.missing.empty()) {
        line("Nothing to merge: " + inv.file + " has all that " + copy.path + " has.");
        return report;
    }
    for (const std::string &gained : merged.missing.lines)
        line(gained);
    line((inv.dryRun ? "Would merge " : "Merged ") + Merge::counted(merged.missing) + " from " + copy.path + " into "
         + inv.file + done);
    line("What came back may have been removed here on purpose: without a common ancestor, a removal here "
         "can't be told from an addition there.");
    return report;
}

// The exit status that says most: the first failure, else that something was kept.
void worse(int &status, int now)
{
    if (now != Done && (status == Done || status == Unclean))
        status = now;
}

} // namespace

int merge(const Invocation &inv)
{
    // Every file named is checked before the password is asked: a list known sealed that is
    // not sealed now, a file that is missing or no regular file. A conflict copy of FILE that
    // is gone already was taken in by another program: said below, no error.
    const auto taken = replaced(inv, inv.file);
    if (const int *status = std::get_if<int>(&taken))
        return *status;
    const bool sealAgain = std::get<bool>(taken);
    std::vector<std::string> named{inv.file};
    if (inv.base)
        named.push_back(*inv.base);
    for (const std::string &copy : inv.copies)
        if (!conflictCopyOf(copy, inv.file) || !std::holds_alternative<FileIo::Missing>(FileIo::identify(copy)))
            named.push_back(copy);
    for (std::size_t i = 1; i < named.size(); ++i)
        if (const auto copy = replaced(inv, named[i]); const int *status = std::get_if<int>(&copy))
            return *status;
    for (const std::string &file : named)
        if (const std::optional<int> status = unreadable(file))
            return *status;
    if (!inv.dryRun)
        warnConflictCopies(inv.file, inv.copies);
    auto password = askPassword(false, inv.file);
    if (auto *status = std::get_if<int>(&password))
        return *status;
    std::string &typed = std::get<std::string>(password);
    auto listed = openList(inv.file, inv.form, typed);
    if (auto *status = std::get_if<int>(&listed)) {
        wipe(typed);
        return *status;
    }
    Listed &ours = std::get<Listed>(listed);
    // The others under the same password: in the sealed form each key is made again, under
    // its own salt. An empty base is in any form: git's for two additions of one file.
    auto openAlike = [&](const std::string &path, bool emptyTaken) -> std::variant<Apps, int> {
        auto opened = openList(path, inv.form, typed);
        if (auto *status = std::get_if<int>(&opened))
            return *status;
        Listed &other = std::get<Listed>(opened);
        if (other.key.form() != ours.key.form() && !(emptyTaken && other.apps.empty())) {
            complain(path + ": not in the form of " + inv.file + "; merge takes a copy in the list's own form");
            return NotTaken;
        }
        return std::move(other.apps);
    };
    int status = Done;
    std::optional<Apps> base;
    if (inv.base) {
        auto opened = openAlike(*inv.base, true);
        if (auto *failed = std::get_if<int>(&opened)) {
            wipe(typed);
            return *failed;
        }
        base = std::get<Apps>(std::move(opened));
    }
    std::vector<Copy> copies;
    for (const std::string &path : inv.copies) {
        // Taken in and moved aside by a window or another companion meanwhile.
        if (std::holds_alternative<FileIo::Missing>(FileIo::identify(path))) {
            complain("note: " + path + " is not there any more (another program took it in or moved it); "
                     + "nothing to merge from it");
            continue;
        }
        auto opened = openAlike(path, false);
        if (auto *failed = std::get_if<int>(&opened))
            worse(status, *failed);
        else
            copies.push_back({path, std::get<Apps>(std::move(opened))});
    }
    // Taken on the user's word: saved sealed again, under the password typed.
    std::optional<int> resealed;
    if (sealAgain && !inv.dryRun)
        resealed = reseal(ours, typed);
    wipe(typed);
    if (resealed)
        return *resealed;
    // A merge driver's FILE is a temporary file of git's: no list of the user's to remember.
    const bool remembers = !inv.base;
    if (remembers)
        if (auto error = History::remember(inv.file, ours.key, ours.apps, History::Source::Read))
            complain("note: " + error->message);
    const ListKey key = ours.key;
    Apps dry = ours.apps;
    OpenList list = owner(inv.file, std::move(ours));
    list.rememberVersions(remembers);

    for (const Copy &copy : copies) {
        // The base given, else for a conflict copy the version remembered here.
        const bool remembered = !base && conflictCopyOf(copy.path, inv.file);
        CopyMerge::Plan merged;
        if (inv.dryRun) {
            merged = CopyMerge::plan(inv.file, key, dry, copy.apps, base, remembered);
        } else {
            const EditResult result = list.change([&](const Apps &apps) -> OpenList::Decision {
                merged = CopyMerge::plan(inv.file, key, apps, copy.apps, base, remembered);
                return merged.change(copy.path);
            });
            if (const int failed = outcome("merge", inv.file, list, result); failed != Done)
                return failed;
        }
        if (!merged.unreadHistory.empty())
            complain("note: " + merged.unreadHistory + "; merged without an earlier version");
        if (!printOut(reportOf(inv, copy, merged)))
            return Failed;
        if (merged.threeWay && !merged.threeWay->kept.empty())
            worse(status, Unclean);
        if (inv.dryRun || !conflictCopyOf(copy.path, inv.file))
            continue;
        // Taken in whole: out of the way of the sign-in and of these warnings, but kept.
        const auto moved = ListFolder::putAside(copy.path);
        if (const auto *error = std::get_if<ListError>(&moved)) {
            if (std::holds_alternative<FileIo::Missing>(FileIo::identify(copy.path)))
                continue;
            complain(error->message);
            worse(status, Failed);
            continue;
        }
        if (!printOut(Layout::escapeControls("Moved " + copy.path + " to " + std::get<std::string>(moved) + ".")
                      + "\n"))
            return Failed;
    }
    return status;
}

} // namespace Cli
