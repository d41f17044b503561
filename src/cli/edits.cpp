// add, remove, import and merge: each decides on the list as it is once the folder's lock is
// held, through the list's owner, so that no other save can come between the look at the
// list and the change; a change saved meanwhile by someone else (a window, another
// companion) is taken in first.
#include "commands.h"

#include "edit.h"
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

Merge::Missing countOf(const Apps &records)
{
    Merge::Missing all;
    all.apps = records.size();
    for (const AppRecord &record : records) {
        all.paths += record.paths().size();
        for (const PathRef entry : record.paths())
            all.extensions += entry.extensions.size();
    }
    return all;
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
            return Edit::Change{{Edit::insertApp(AppRecord(inv.name, inv.url, paths))},
                                "Added the application " + q(inv.name)};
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
                return Edit::Change{{Edit::InsertPath{Edit::appKey(apps, a), std::nullopt, {*inv.path, extensions}}},
                                    "Added the path " + q(*inv.path) + " to " + q(inv.name)};
            what = "the path " + q(*inv.path) + " of " + what;
            const std::size_t p = at(std::get<Selection>(path).path);
            if (inv.extension
                && std::holds_alternative<NotFound>(find(apps, inv.file, inv.name, inv.path, inv.extension)))
                return Edit::Change{{Edit::InsertExtension{Edit::appKey(apps, a), Edit::pathKey(record, p),
                                                           std::nullopt, *inv.extension}},
                                    "Added the extension " + q(*inv.extension) + " to "
                                            + q(inv.name + "/" + *inv.path)};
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
            return Edit::Change{{Edit::removeApp(app)}, "Removed the application " + q(inv.name)};
        const Edit::TextKey path = Edit::pathKey(record, at(s.path));
        if (!s.extension)
            return Edit::Change{{Edit::RemovePath{app, path}},
                                "Removed the path " + q(path.text) + " of " + q(inv.name)};
        const PathRef entry = record.paths()[at(s.path)];
        return Edit::Change{{Edit::RemoveExtension{app, path, Edit::extensionKey(entry, at(s.extension))}},
                            "Removed the extension " + q(*inv.extension) + " of " + q(inv.name + "/" + path.text)};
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
    const Merge::Missing added = countOf(records);
    std::vector<std::string> there;
    const EditResult result = list.change([&](const Apps &apps) -> OpenList::Decision {
        there = alreadyIn(apps, records);
        Edit::InsertApps insert;
        insert.records.reserve(records.size());
        for (AppRecord &record : records)
            insert.records.push_back({std::nullopt, std::move(record)});
        Edit::Change change;
        if (!insert.records.empty())
            change.steps.push_back(std::move(insert));
        change.what = "Imported " + Merge::counted(added) + " from " + name;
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

int merge(const Invocation &inv)
{
    const bool conflictCopy = conflictCopyOf(inv.input, inv.file);
    const auto taken = replaced(inv, inv.file);
    if (const int *status = std::get_if<int>(&taken))
        return *status;
    if (const auto copy = replaced(inv, inv.input); const int *status = std::get_if<int>(&copy))
        return *status;
    const bool sealAgain = std::get<bool>(taken);
    if (!inv.dryRun)
        warnConflictCopies(inv.file, inv.input);
    for (const std::string &file : {inv.file, inv.input})
        if (const std::optional<int> status = unreadable(file))
            return *status;
    auto password = askPassword(false);
    if (auto *status = std::get_if<int>(&password))
        return *status;
    std::string &typed = std::get<std::string>(password);
    auto listed = openList(inv.file, inv.form, typed);
    // The copy under the same password: in the sealed form its key is made again, under its own salt.
    auto copied = std::holds_alternative<Listed>(listed) ? openList(inv.input, inv.form, typed)
                                                         : std::variant<Listed, int>(Failed);
    std::optional<int> failed;
    if (auto *ours = std::get_if<Listed>(&listed); ours && std::holds_alternative<Listed>(copied)) {
        if (std::get<Listed>(copied).key.form() != ours->key.form()) {
            complain(inv.input + ": not in the form of " + inv.file + "; merge takes a copy in the list's own form");
            failed = NotTaken;
        } else if (sealAgain && !inv.dryRun && ours->key.form() != Form::Sealed) {
            // Taken on the user's word: saved sealed again, under the password typed.
            failed = reseal(*ours, typed);
        }
    }
    wipe(typed);
    if (auto *status = std::get_if<int>(&listed))
        return *status;
    if (auto *status = std::get_if<int>(&copied))
        return *status;
    if (failed)
        return *failed;
    Listed &ours = std::get<Listed>(listed);
    const Apps theirs = std::move(std::get<Listed>(copied).apps);

    Merge::Missing missing;
    if (inv.dryRun) {
        missing = Merge::missing(ours.apps, theirs);
    } else {
        OpenList list = owner(inv.file, std::move(ours));
        const EditResult result = list.change([&](const Apps &apps) -> OpenList::Decision {
            missing = Merge::missing(apps, theirs);
            return Edit::Change{missing.steps, "Merged " + Merge::counted(missing) + " from " + inv.input};
        });
        if (const int status = outcome("merge", inv.file, list, result); status != Done)
            return status;
    }

    std::string report;
    auto line = [&](const std::string &text) { report += Layout::escapeControls(text) + "\n"; };
    if (missing.empty()) {
        line("Nothing to merge: " + inv.file + " has all that " + inv.input + " has.");
    } else {
        for (const std::string &gained : missing.lines)
            line(gained);
        line((inv.dryRun ? "Would merge " : "Merged ") + Merge::counted(missing) + " from " + inv.input + " into "
             + inv.file + (inv.dryRun ? "; nothing was changed." : "."));
        line("What came back may have been removed here on purpose: without a common ancestor, a removal here "
             "can't be told from an addition there.");
    }
    if (!printOut(report))
        return Failed;
    if (inv.dryRun || !conflictCopy)
        return Done;
    // Taken in whole: out of the way of the sign-in and of these warnings, but kept.
    const auto moved = ListFolder::putAside(inv.input);
    if (const auto *error = std::get_if<ListError>(&moved)) {
        complain(error->message);
        return Failed;
    }
    return printOut(Layout::escapeControls("Moved " + inv.input + " to " + std::get<std::string>(moved) + ".") + "\n")
            ? Done
            : Failed;
}

} // namespace Cli
