/*
 * Keeps one list open in memory together with the version the file last held (base_) and the steps
 * applied since then (pending_, with their inverses in pendingUndo_), so that a version another
 * program wrote can be merged under them. sync works only on a SyncJob copied from the object: it
 * reads the file if its identity changed, replays the pending steps on the new version, and may
 * save under the folder lock. finish then folds that outcome back into the members. Every command
 * runs through edit: check the selection, lock, look at the file, apply the change, save. In
 * deferred mode the change is applied at once and the look and the save are left to the caller.
 * Background work carries version_ and history_ so that take can tell whether the list moved
 * meanwhile.
 */
#include "openlist.h"

#include "decode.h"
#include "encode.h"
#include "history.h"
#include "link.h"
#include "listfolder.h"
#include "merge.h"
#include "sealedlists.h"

#include <QString>

#include <algorithm>

namespace {

// What a command needs chosen and isn't, in words for the user; nothing when all is there.
using Needs = const char *(*)(const Apps &, const Selection &);

// For commands that need nothing chosen: a null result means nothing is missing.
const char *always(const Apps &, const Selection &) { return nullptr; }

// resolve leaves app null when no index is set or it is out of range, so a stale index counts as
// not chosen.
const char *needsApp(const Apps &apps, const Selection &s)
{
    return resolve(apps, s).app ? nullptr : "Choose an application first.";
}

// Checks the application first so that the message names the highest missing level: with no
// application chosen this says "Choose an application first.", not the path message.
const char *needsPath(const Apps &apps, const Selection &s)
{
    if (const char *missing = needsApp(apps, s))
        return missing;
    return resolve(apps, s).path.has_value() ? nullptr : "Choose a path first.";
}

// Chained like needsPath, so each level's check repeats the ones above it.
const char *needsExtension(const Apps &apps, const Selection &s)
{
    if (const char *missing = needsPath(apps, s))
        return missing;
    return resolve(apps, s).extension.has_value() ? nullptr : "Choose an extension first.";
}

// A blank value adds nothing, yet the command refills and saves: the user is told why
// nothing came.
EditResult addedNothing(EditResult result, bool blank, const char *why)
{
    // Only a command that finished Done gets the reason. Any message it already had, such as one
    // from the save, follows the reason after a space.
    if (blank && result.status == EditResult::Status::Done)
        result.message = why + (result.message.empty() ? std::string() : " " + result.message);
    return result;
}

// Dereferences without a check: callers must first have made sure, through resolve or a Needs
// check, that the index is set and in range.
std::size_t at(const std::optional<int> &index) { return std::size_t(*index); }

// What a selection points at, by what it reads, so that it can be found again after the
// list changed around it.
struct Pointed {
    std::optional<Edit::AppKey> app;
    std::optional<Edit::TextKey> path;
    std::optional<Edit::TextKey> extension;
};

// Builds keys only as deep as resolve found valid indices, so a selection with a bad path index
// yields an application key alone.
Pointed pointed(const Apps &apps, const Selection &s)
{
    Pointed p;
    const Chosen c = resolve(apps, s);
    if (!c.app)
        return p;
    // The index is valid here because resolve found the application.
    p.app = Edit::appKey(apps, at(s.app));
    if (!c.path)
        return p;
    p.path = Edit::pathKey(*c.app, at(s.path));
    if (c.extension)
        p.extension = Edit::extensionKey(*c.path, at(s.extension));
    return p;
}

// The same choices in a changed list: each follows its record, path and extension by the
// one rule of Edit's keys, and is forgotten (with those below it) when what it pointed at is
// gone.
Selection follow(const Apps &apps, const Pointed &p)
{
    // Walks down level by level and stops at the first key that is absent or no longer found, so
    // the levels below are left unset.
    Selection s;
    if (!p.app)
        return s;
    const std::optional<std::size_t> a = Edit::findApp(apps, *p.app);
    if (!a)
        return s;
    s.app = int(*a);
    if (!p.path)
        return s;
    const std::optional<std::size_t> path = Edit::findPath(apps[*a], *p.path);
    if (!path)
        return s;
    s.path = int(*path);
    if (!p.extension)
        return s;
    // An extension that is gone leaves the extension unset but keeps the application and the path
    // chosen.
    if (const auto e = Edit::findExtension(apps[*a].paths()[*path], *p.extension))
        s.extension = int(*e);
    return s;
}

// Only an ASCII lowercase first byte is changed. Any other first character, including a multibyte
// one, stays as it is.
std::string sentence(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// Used to put a change's own wording after "Undone: ", so "Added the path" reads "Undone: added
// the path.".
std::string lowerFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

} // namespace

// Each level is checked for being unset, negative or past the end, and the first failure returns
// what was found so far. For example, application index 2 in a list of two gives a Chosen with no
// application at all, whatever the path and extension indices say.
Chosen resolve(const Apps &apps, const Selection &s)
{
    Chosen c;
    if (!s.app || *s.app < 0 || at(s.app) >= apps.size())
        return c;
    c.app = &apps[at(s.app)];
    const AppRecord::Paths paths = c.app->paths();
    if (!s.path || *s.path < 0 || at(s.path) >= paths.size())
        return c;
    c.path = paths[at(s.path)];
    if (s.extension && *s.extension >= 0 && at(s.extension) < c.path->extensions.size())
        c.extension = c.path->extensions[at(s.extension)];
    return c;
}

// Finds the first application of that name, then the first path entry with equal text, then the
// first equal extension. Only a missing application's message names the file. The path and
// extension messages come from Edit.
std::variant<Selection, NotFound> find(const Apps &apps, const std::string &file, std::string_view name,
                                       const std::optional<std::string> &path,
                                       const std::optional<std::string> &extension)
{
    const auto app = std::ranges::find_if(apps, [&](const AppRecord &r) { return r.name() == name; });
    if (app == apps.end())
        return NotFound{"no application " + Layout::quote(name) + " in " + file};
    Selection s{int(app - apps.begin()), {}, {}};
    if (!path)
        return s;
    const AppRecord::Paths paths = app->paths();
    const auto entry = std::ranges::find_if(paths, [&](PathRef e) { return e.path == *path; });
    if (entry == paths.end())
        return NotFound{Edit::noPath(name, *path)};
    s.path = int(entry - paths.begin());
    if (!extension)
        return s;
    const Records::Texts extensions = (*entry).extensions;
    const auto ext = std::ranges::find(extensions, std::string_view(*extension));
    if (ext == extensions.end())
        return NotFound{Edit::noExtension(name, *path, *extension)};
    s.extension = int(ext - extensions.begin());
    return s;
}

// Blank means nothing is left after Link::strip, so text made only of what strip removes counts as
// empty.
bool isBlank(std::string_view text) { return Link::strip(text).empty(); }

// The same key serves at first both to save under (key_) and to read the file with (fileKey_). The
// records start as their own base_, since they are what the file held when it was read.
OpenList::OpenList(Apps apps, std::string path, ListKey key, std::optional<FileIo::Identity> identity)
    : apps_(std::move(apps)),
      path_(std::move(path)),
      key_(key),
      fileKey_(std::move(key)),
      known_(identity),
      base_(apps_)
{
}

// Anything that is neither records nor a ListError comes back as WrongForm. History::remember's
// result is dropped here.
std::variant<OpenList, WrongForm, ListError> OpenList::open(const std::string &path, const ListKey &key)
{
    Decode::Opened opened = Decode::openfile(path, key);
    if (auto *apps = std::get_if<Apps>(&opened.result)) {
        // A history that can't be written says so at the first save.
        History::remember(path, key, *apps, History::Source::Read);
        return OpenList(std::move(*apps), path, key, opened.identity);
    }
    if (auto *error = std::get_if<ListError>(&opened.result))
        return std::move(*error);
    return WrongForm{};
}

// Opens from what a sign-in already read: the list, the file and the password that worked.
OpenList::OpenList(FileAndPass signedIn)
    : OpenList(std::move(signedIn.apps), std::move(signedIn.file), std::move(signedIn.passtry), signedIn.identity)
{
}

// With a callback set, lock() waits up to Encode::lockPatience for a busy lock, looking again
// every second and calling the callback while it waits. Without one, it takes the lock at once or
// reports Busy.
void OpenList::waitForLock(std::function<void()> waiting) { waiting_ = std::move(waiting); }

// Bumping version_ makes take reject background work that was started on the order before the
// sort.
void OpenList::sortRecords()
{
    sortRecords(apps_);
    ++version_;
}

// stable_sort keeps records that compare equal in the order they had.
void OpenList::sortRecords(Apps &apps) { std::stable_sort(apps.begin(), apps.end()); }

FileIo::FolderLock::Outcome OpenList::lock() const
{
    if (waiting_)
        return FileIo::FolderLock::wait(path_, Encode::lockPatience, std::chrono::seconds(1), *waiting_);
    return FileIo::FolderLock::take(path_);
}

namespace {

// Appended to why a file was refused, so the user knows the open list will not overwrite it.
std::string refusedText(const std::string &refused) { return refused + "; nothing will be saved over it."; }

// Applies steps made here to a list read from the file: those that find what they act on,
// and that make what the list file can keep, stay; the others are said.
struct Reapplied {
    std::vector<Edit::Step> kept;
    std::vector<Edit::Step> keptUndo;
    std::vector<std::string> lost;
};

// Each step is applied in order to the freshly read list. A step whose target is Gone is dropped
// with its reason. Parts a step missed are reported, but the step is kept. A step that leaves a
// touched record the file can't keep is undone at once through its own inverse. The kept steps and
// their inverses stay paired, index for index, so pending_ and pendingUndo_ can be rebuilt from
// them.
Reapplied reapply(Apps &apps, const std::vector<Edit::Step> &steps, Layout::Blanks blanks)
{
    Reapplied r;
    Edit::Applier applier(apps);
    for (const Edit::Step &step : steps) {
        auto applied = applier.apply(step);
        if (auto *gone = std::get_if<Edit::Gone>(&applied)) {
            r.lost.push_back(Edit::describe(step) + " (" + gone->what + ")");
            continue;
        }
        auto &done = std::get<Edit::Applied>(applied);
        for (const std::string &missed : done.missed)
            r.lost.push_back(Edit::describe(step) + " (" + missed + ")");
        // Records added whole were judged when they were added; a record changed here is
        // judged as it is now.
        const bool judged = std::holds_alternative<Edit::InsertApps>(step);
        // Only records touched by this step are judged, against the blanks rule of the list being
        // synced.
        const bool refused = !judged && std::any_of(done.touched.begin(), done.touched.end(), [&](std::size_t a) {
            return Layout::refusal(apps[a], blanks).has_value();
        });
        if (refused) {
            applier.apply(done.inverse);
            r.lost.push_back(Edit::describe(step) + " (the list file can't keep what it makes there)");
            continue;
        }
        r.kept.push_back(step);
        r.keptUndo.push_back(std::move(done.inverse));
    }
    return r;
}

// Takes the widest reach among the steps by the order of the Scope values. A change with no steps
// has scope None.
EditResult::Scope scopeOf(const std::vector<Edit::Step> &steps)
{
    EditResult::Scope scope = EditResult::Scope::None;
    for (const Edit::Step &step : steps) {
        const EditResult::Scope reach
                = std::holds_alternative<Edit::InsertApps>(step) || std::holds_alternative<Edit::RemoveApps>(step)
                ? EditResult::Scope::Records
                : std::holds_alternative<Edit::InsertPath>(step) || std::holds_alternative<Edit::RemovePath>(step)
                ? EditResult::Scope::Paths
                : EditResult::Scope::Extensions;
        scope = std::max(scope, reach);
    }
    return scope;
}

// Begins with a space so it can be appended to a message. For two lost steps a and b it gives "
// Could not apply here: a; b.", and for none it gives an empty string.
std::string couldNotApply(const std::vector<std::string> &lost)
{
    if (lost.empty())
        return {};
    std::string text = " Could not apply here:";
    for (std::size_t i = 0; i < lost.size(); ++i)
        text += (i ? "; " : " ") + lost[i];
    return text + ".";
}

} // namespace

// A copy taken by value, so that sync can run without touching the object. save is asked only when
// something is unsaved. changes records how many pending steps the job carries, and finish uses it
// to find the steps made while the job ran.
SyncJob OpenList::job(bool save) const
{
    SyncJob j;
    j.path = path_;
    j.key = key_;
    j.fileKey = fileKey_;
    j.known = known_;
    j.refusedAt = refusedAt_;
    j.base = base_;
    j.apps = apps_;
    j.pending = pending_;
    j.blanks = blanks_;
    j.save = save && unsaved();
    j.remember = remembers_;
    j.changes = pending_.size();
    j.keys = keys_;
    return j;
}

// The file is sorted into one of several states. It may be missing or unreadable. Its identity may
// match the known one, and then it is not read and out.file keeps its default. It may match a file
// already refused. Otherwise it is read under fileKey: a wrong key or a read error refuses it,
// equal content counts as Same, and anything else counts as Changed and is merged. Only after that
// does the save happen, when it was asked and the file was not refused.
SyncOutcome OpenList::sync(const SyncJob &job, FileIo::FolderLock::Outcome *held)
{
    SyncOutcome out;
    // A sync tool putting another file in place renames the list away first: looked at again
    // once its file is there, instead of taking the list for deleted.
    ListFolder::awaitList(job.path);
    const auto now = FileIo::identify(job.path);
    if (std::holds_alternative<FileIo::Missing>(now)) {
        out.file = SyncOutcome::File::Missing;
    } else if (const auto *error = std::get_if<ListError>(&now)) {
        out.file = SyncOutcome::File::Refused;
        out.refusal = EditResult::Refusal::Unreadable;
        out.refused = error->message;
    } else if (const FileIo::Identity identity = std::get<FileIo::Identity>(now); identity == job.known) {
        out.identity = identity;
    } else if (identity == job.refusedAt) {
        // The same file that was refused before: no need to read it again.
        out.file = SyncOutcome::File::Refused;
    } else {
        // Read with fileKey, the key the file is known to open with, which may differ from the key
        // a save will use.
        Decode::Opened opened = Decode::openfile(job.path, job.fileKey);
        if (std::holds_alternative<WrongForm>(opened.result)) {
            out.file = SyncOutcome::File::Refused;
            out.refusal = EditResult::Refusal::OtherKey;
            out.refused = job.path + " was changed elsewhere and no longer opens with this list's password";
            out.identity = identity;
        } else if (auto *failed = std::get_if<ListError>(&opened.result)) {
            out.file = SyncOutcome::File::Refused;
            out.refusal = EditResult::Refusal::Unreadable;
            out.refused = failed->message + ". It was changed elsewhere";
            out.identity = identity;
        } else {
            out.identity = opened.identity;
            out.theirs = std::get<Apps>(std::move(opened.result));
            // A change of content, not of the file alone: a file that went away and came
            // back, or was written again as it was, is no change.
            if (out.theirs == job.base) {
                out.file = SyncOutcome::File::Same;
            } else {
                out.file = SyncOutcome::File::Changed;
                // A version another program saved: the base of a merge with a copy made from it.
                if (job.remember)
                    if (std::optional<ListError> error
                        = History::remember(job.path, job.fileKey, out.theirs, History::Source::Read))
                        out.note = error->message + ".";
                out.merged = out.theirs;
                // The job's unsaved steps are replayed on the other program's version. out.merged
                // is what a save then writes and what finish takes as the list.
                Reapplied r = reapply(out.merged, job.pending, job.blanks);
                out.kept = std::move(r.kept);
                out.keptUndo = std::move(r.keptUndo);
                out.lost = std::move(r.lost);
            }
        }
    }
    // A look without a save, or a refused file, ends here with nothing written.
    if (!job.save || out.file == SyncOutcome::File::Refused)
        return out;
    // With a held lock the placeholder in taken is never used, because lock refers to *held.
    // Without one, the lock is taken at once, without waiting.
    FileIo::FolderLock::Outcome taken
            = held ? FileIo::FolderLock::Outcome(FileIo::FolderLock::Busy{}) : FileIo::FolderLock::take(job.path);
    FileIo::FolderLock::Outcome &lock = held ? *held : taken;
    if (const auto *error = std::get_if<ListError>(&lock)) {
        out.error = error->message;
        return out;
    }
    if (std::holds_alternative<FileIo::FolderLock::Busy>(lock)) {
        out.busy = true;
        return out;
    }
    // When the file changed, the merge is written. Otherwise the job's own records are written,
    // which also writes a missing file back.
    const Apps &apps = out.file == SyncOutcome::File::Changed ? out.merged : job.apps;
    auto saved = Encode::save(apps, job.path, job.key, std::get<FileIo::FolderLock>(lock));
    if (auto *error = std::get_if<ListError>(&saved)) {
        // The change stays with the owner, as edits; the next save that works writes it.
        out.error = error->message;
        return out;
    }
    out.saved = true;
    out.identity = std::get<FileIo::Identity>(saved);
    // Remembered as sealed, or forgotten once unsealed on purpose: a sealed list found in a
    // weaker form later is not taken silently.
    if (const std::optional<ListError> unremembered = SealedLists::saved(job.path, job.key, job.fileKey))
        out.note += (out.note.empty() ? "" : " ") + unremembered->message + ".";
    if (job.remember)
        if (std::optional<ListError> error = History::remember(job.path, job.key, apps, History::Source::Saved))
            out.note += (out.note.empty() ? "" : " ") + error->message + ".";
    return out;
}

// Folds a sync outcome into the members. Steps added to pending_ after the job was copied are
// split off first and are replayed on whatever the file turned out to hold. min guards against
// pending_ having become shorter than the job's count.
EditResult OpenList::finish(const SyncJob &job, SyncOutcome out, const Selection &selection)
{
    EditResult result;
    result.selection = selection;
    // What was changed here while the job ran: applied again on top of what it found.
    const auto later = std::ptrdiff_t(std::min(job.changes, pending_.size()));
    std::vector<Edit::Step> after(pending_.begin() + later, pending_.end());
    std::vector<Edit::Step> afterUndo(pendingUndo_.begin() + later, pendingUndo_.end());
    // Only a list whose file was known before is reported as deleted. A list never yet written is
    // not.
    const bool wasThere = known_.has_value();
    bool deleted = false;
    Apps written; // what a save wrote, when it is not what the job was given
    switch (out.file) {
    case SyncOutcome::File::Missing:
        refusal_ = EditResult::Refusal::None;
        refusedAt_.reset();
        if (wasThere) {
            known_.reset();
            deleted = true;
            result.message = path_ + " was deleted elsewhere; the next change writes it again.";
        }
        break;
    // A refusal found again by identity carries no new reason, so the earlier refusal_ and
    // refused_ stay and are repeated.
    case SyncOutcome::File::Refused:
        if (out.refusal != EditResult::Refusal::None) {
            refusal_ = out.refusal;
            refused_ = std::move(out.refused);
            refusedAt_ = out.identity;
        }
        result.refused = refusal_;
        result.message = refusedText(refused_);
        break;
    case SyncOutcome::File::Unchanged:
    case SyncOutcome::File::Same:
        refusal_ = EditResult::Refusal::None;
        refusedAt_.reset();
        known_ = out.identity;
        break;
    // The selection is turned into keys before apps_ is replaced, so that it can follow its
    // records into the merged list. pending_ is rebuilt as the job's surviving steps followed by
    // the surviving later steps, and their inverses likewise. history_ is bumped so that
    // background undo work started earlier is turned away.
    case SyncOutcome::File::Changed: {
        refusal_ = EditResult::Refusal::None;
        refusedAt_.reset();
        known_ = out.identity;
        const Pointed chosen = pointed(apps_, selection);
        const bool hadChanges = !job.pending.empty() || !after.empty();
        if (out.saved)
            written = out.merged;
        apps_ = std::move(out.merged);
        ++version_;
        base_ = std::move(out.theirs);
        Reapplied later = reapply(apps_, after, blanks_);
        out.lost.insert(out.lost.end(), later.lost.begin(), later.lost.end());
        after = std::move(later.kept);
        afterUndo = std::move(later.keptUndo);
        pending_ = out.kept;
        pending_.insert(pending_.end(), after.begin(), after.end());
        pendingUndo_ = out.keptUndo;
        pendingUndo_.insert(pendingUndo_.end(), afterUndo.begin(), afterUndo.end());
        // What the history would undo may not be there any more.
        undo_.clear();
        ++history_;
        result.reloaded = true;
        result.scope = EditResult::Scope::Records;
        result.selection = follow(apps_, chosen);
        result.message = path_ + " was changed elsewhere: reloaded.";
        // The note about reapplied changes appears only when there were changes and at least one
        // of them survived.
        if (hadChanges && !pending_.empty())
            result.message += " The changes made here that were not saved yet are applied to it again.";
        result.message += couldNotApply(out.lost);
        break;
    }
    }
    // After a save only the later steps remain pending, since the job's steps are now in the file.
    // The key counts as saved only if keys_ did not move since the job, because a setKey meanwhile
    // is still unwritten. saveAsked_ drops only when nothing remains pending.
    if (out.saved) {
        known_ = out.identity;
        fileKey_ = job.key;
        // What was written is what the file holds now; the changes made since are still to save.
        base_ = out.file == SyncOutcome::File::Changed ? std::move(written) : job.apps;
        pending_ = std::move(after);
        pendingUndo_ = std::move(afterUndo);
        if (keys_ == job.keys)
            keyUnsaved_ = false;
        if (pending_.empty())
            saveAsked_ = false;
        if (deleted && !unsaved())
            result.message = path_ + " was deleted elsewhere and is saved again.";
    } else if (job.save) {
        if (out.file == SyncOutcome::File::Refused) {
            result.refused = refusal_;
            result.message = "Not saved: " + refused_ + ".";
        } else if (out.busy) {
            result.busy = true;
            result.message = path_ + " is being saved by another program; this change will be saved with the next one.";
        } else if (!out.error.empty()) {
            result.message = out.error;
        }
    }
    if (!out.note.empty())
        result.message += (result.message.empty() ? "" : " ") + out.note;
    return result;
}

// Runs the job and its finish at once, under a lock the caller already holds.
EditResult OpenList::syncHere(const Selection &selection, FileIo::FolderLock::Outcome &held, bool save)
{
    const SyncJob j = job(save);
    return finish(j, sync(j, &held), selection);
}

// Looks at the file without saving. A list that isn't open returns the selection unchanged.
EditResult OpenList::refresh(const Selection &selection)
{
    if (!isOpen()) {
        EditResult none;
        none.selection = selection;
        return none;
    }
    const SyncJob j = job(false);
    return finish(j, sync(j), selection);
}

namespace {

// The command did nothing because what it needs is not there: the selection comes back as it was.
EditResult noTarget(const Selection &selection, const char *why)
{
    EditResult none;
    none.status = EditResult::Status::NoTarget;
    none.selection = selection;
    none.message = why;
    return none;
}

// Applies a change to `apps`: the inverses of its steps, in order; or, with `apps` as it
// was, why the list file can't keep what it makes when `judge`, or what a step found missing.
std::variant<std::vector<Edit::Step>, std::string> applyTo(Apps &apps, const Edit::Change &change, bool judge,
                                                           Layout::Blanks blanks)
{
    std::vector<Edit::Step> inverses;
    std::optional<std::string> refused;
    Edit::Applier applier(apps);
    for (const Edit::Step &step : change.steps) {
        auto applied = applier.apply(step);
        if (auto *gone = std::get_if<Edit::Gone>(&applied)) {
            refused = "cannot " + Edit::describe(step) + ": " + gone->what;
            break;
        }
        auto &done = std::get<Edit::Applied>(applied);
        inverses.push_back(std::move(done.inverse));
        if (judge)
            for (std::size_t a : done.touched)
                if (std::optional<Layout::Refusal> why = Layout::refusal(apps[a], blanks)) {
                    refused = std::move(why->message);
                    break;
                }
        if (refused)
            break;
    }
    if (!refused)
        return inverses;
    // Nothing of a refused change stays.
    for (auto it = inverses.rbegin(); it != inverses.rend(); ++it)
        applier.apply(*it);
    return *refused;
}

// What undoes a change whose steps' inverses these are: them, last first.
Edit::Change undoing(std::vector<Edit::Step> inverses, const std::string &what)
{
    std::reverse(inverses.begin(), inverses.end());
    return {std::move(inverses), what};
}

} // namespace

// A change with no steps neither bumps version_ nor enters the history or pending_. An undo is
// applied with undoable false, so it adds no history entry of its own.
std::optional<std::string> OpenList::apply(const Edit::Change &change, bool undoable)
{
    // An undo puts back what the list held, which the file may hold though the rule would
    // not take it now (a line break an older save wrote): only new changes are judged.
    auto applied = applyTo(apps_, change, undoable && !change.judged, blanks_);
    if (auto *refused = std::get_if<std::string>(&applied))
        return std::move(*refused);
    if (change.steps.empty())
        return std::nullopt;
    auto &inverses = std::get<std::vector<Edit::Step>>(applied);
    std::optional<Edit::Change> back;
    if (undoable)
        back = undoing(inverses, change.what);
    keep(change.steps, std::move(inverses), std::move(back));
    return std::nullopt;
}

// Every kept change bumps version_ and joins pending_ to be saved. The history keeps at most
// undoSteps entries and drops the oldest one first.
void OpenList::keep(std::vector<Edit::Step> steps, std::vector<Edit::Step> inverses,
                    std::optional<Edit::Change> undoing)
{
    ++version_;
    pending_.insert(pending_.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
    pendingUndo_.insert(pendingUndo_.end(), std::make_move_iterator(inverses.begin()),
                        std::make_move_iterator(inverses.end()));
    if (undoing) {
        undo_.push_back(std::move(*undoing));
        if (undo_.size() > undoSteps)
            undo_.erase(undo_.begin());
    }
}

// Only batch record insertions and removals count toward size. For example, inserting 5000 records
// into a list of 15000 reaches 20000 and is large. A single record moved never is, because moved
// must exceed 1.
bool OpenList::large(const Edit::Change &change, std::size_t records)
{
    // A batch of records is found and keyed in one pass over the list: cheap for a few
    // thousand records, tens of milliseconds from about a hundred thousand.
    constexpr std::size_t many = 20000;
    std::size_t moved = 0;
    bool walks = false;
    for (const Edit::Step &step : change.steps) {
        if (const auto *insert = std::get_if<Edit::InsertApps>(&step)) {
            moved += insert->records.size();
            walks = true;
        } else if (const auto *remove = std::get_if<Edit::RemoveApps>(&step)) {
            moved += remove->apps.size();
            walks = true;
        }
    }
    return walks && moved > 1 && moved + records >= many;
}

// Stamps the change with the current version_ and history_, so take can tell whether the list
// changed while it was worked.
OpenList::Worked OpenList::toWork(Edit::Change change) const
{
    Worked w;
    w.change = std::move(change);
    w.version = version_;
    w.history = history_;
    w.blanks = blanks_;
    return w;
}

// The history entry is popped now. If a reload clears the history before take, take reports that
// there is nothing to undo.
std::optional<OpenList::Worked> OpenList::undoToWork()
{
    if (!isOpen() || undo_.empty())
        return std::nullopt;
    Worked w = toWork(std::move(undo_.back()));
    undo_.pop_back();
    w.undo = true;
    return w;
}

// Works only on w: its own copy of the records, its change and its blanks rule. New changes not
// already judged are judged here, as apply would judge them.
void OpenList::work(Worked &w)
{
    auto applied = applyTo(w.apps, w.change, !w.undo && !w.change.judged, w.blanks);
    if (auto *refused = std::get_if<std::string>(&applied)) {
        w.refused = std::move(*refused);
    } else {
        w.inverses = std::get<std::vector<Edit::Step>>(std::move(applied));
        // The history's copy is made here too, where it costs the owner nothing.
        if (!w.undo)
            w.undoing = undoing(w.inverses, w.change.what);
    }
    w.worked = true;
}

// Work counts as current only if it finished and neither version_ nor history_ moved since toWork.
// A stale undo is applied again to the live list through undone, taking the lock first when not
// deferred. A stale or non-deferred change goes through edit again with the same change, so that
// its steps' keys are checked against the list as it is now.
EditResult OpenList::take(const Selection &selection, Worked w)
{
    const bool current = w.worked && w.version == version_ && w.history == history_;
    if (w.undo) {
        // A change read from the file meanwhile took the history with it.
        if (w.history != history_)
            return noTarget(selection, "Nothing to undo.");
        if (!current) {
            std::optional<FileIo::FolderLock::Outcome> held;
            if (!deferred_)
                held = lock();
            EditResult result;
            result.selection = selection;
            return undone(std::move(result), held, std::move(w.change));
        }
        const Pointed chosen = pointed(apps_, selection);
        EditResult result;
        result.selection = selection;
        if (w.refused) {
            result.status = EditResult::Status::Refused;
            result.message = "Cannot undo: " + *w.refused + ".";
            return result;
        }
        result.did = "Undone: " + lowerFirst(w.change.what) + ".";
        result.scope = scopeOf(w.change.steps);
        apps_ = std::move(w.apps);
        keep(std::move(w.change.steps), std::move(w.inverses), std::nullopt);
        result.selection = follow(apps_, chosen);
        result.toSave = unsaved();
        return result;
    }
    // Outside deferred mode every change needs its look at the file and its save, so even current
    // work is redone through edit.
    if (!current || !deferred_)
        return edit(selection, always, [&](Selection &) { return std::move(w.change); });
    EditResult result = applied(selection, selection, w.change, w.refused);
    if (!w.refused && !w.change.steps.empty()) {
        apps_ = std::move(w.apps);
        keep(std::move(w.change.steps), std::move(w.inverses), std::move(w.undoing));
    }
    return result;
}

namespace {

// What a save said, over what the look before it said: a failed save's message is the one
// that counts.
void saidBySave(EditResult &result, const EditResult &saved)
{
    if (saved.reloaded) {
        result.reloaded = true;
        result.scope = EditResult::Scope::Records;
        result.selection = saved.selection;
    }
    if (saved.refused != EditResult::Refusal::None)
        result.refused = saved.refused;
    result.busy = saved.busy;
    if (!saved.message.empty())
        result.message = saved.message;
}

} // namespace

// The order matters. The lock is taken before the look at the file and held through the save.
// After a reload the selection is checked again and the change is made against the reloaded list.
// If the look showed the file deleted and the save left nothing unsaved, the message says the file
// was written again.
template <typename Make>
EditResult OpenList::edit(const Selection &selection, Needs needs, Make &&make)
{
    if (const char *missing = isOpen() ? needs(apps_, selection) : "No list is open.")
        return noTarget(selection, missing);
    if (deferred_) {
        // Here at once; the look at the file and the save come in the background.
        Selection s = selection;
        const Edit::Change change = make(s);
        return applied(selection, s, change, apply(change, true));
    }
    // Nobody else's save can come between this look at the file and this save.
    auto held = lock();
    const bool wasThere = known_.has_value();
    EditResult result = syncHere(selection, held, false);
    // finish resets known_ only for a missing file, so an unset known_ without a refusal means the
    // file went away during this look.
    const bool deleted = wasThere && !known_ && refusal_ == EditResult::Refusal::None;
    // A reload can leave the followed selection short of what the command needs. The command then
    // stops before making any change.
    if (result.reloaded && needs(apps_, result.selection)) {
        result.status = EditResult::Status::ChooseAgain;
        result.message = "The list changed on disk; choose again.";
        return result;
    }
    // make may change the selection it is given, as the removals do, and the result carries that
    // selection on.
    Edit::Change change = make(result.selection);
    if (std::optional<std::string> refused = apply(change, true)) {
        result.status = EditResult::Status::Refused;
        result.message = sentence(*refused) + "; nothing was changed.";
        return result;
    }
    if (!change.what.empty())
        result.did = change.what + ".";
    result.undoable = !change.steps.empty();
    result.scope = std::max(result.scope, scopeOf(change.steps));
    // Every command saves, the one that changed nothing too.
    saveAsked_ = true;
    saidBySave(result, syncHere(result.selection, held, true));
    if (deleted && !unsaved())
        result.message = path_ + " was deleted elsewhere and is saved again.";
    return result;
}

// A refused change returns the selection from before make changed it, since nothing was applied.
EditResult OpenList::applied(const Selection &before, const Selection &after, const Edit::Change &change,
                             const std::optional<std::string> &refused)
{
    EditResult result;
    result.selection = after;
    if (refused) {
        result.status = EditResult::Status::Refused;
        result.selection = before;
        result.message = sentence(*refused) + "; nothing was changed.";
        return result;
    }
    if (!change.what.empty())
        result.did = change.what + ".";
    result.undoable = !change.steps.empty();
    result.scope = scopeOf(change.steps);
    // Every command saves, the one that changed nothing too.
    saveAsked_ = true;
    result.toSave = true;
    return result;
}

// Saves what is still pending, under a fresh lock, with no new change. With nothing unsaved it
// does nothing.
EditResult OpenList::retry(const Selection &selection)
{
    if (!isOpen() || !unsaved()) {
        EditResult none;
        none.selection = selection;
        return none;
    }
    auto held = lock();
    return syncHere(selection, held, true);
}

// A blank name or URL still runs edit with an empty change, so the list is looked at and saved,
// and addedNothing says why nothing came.
EditResult OpenList::addApp(const Selection &selection, const std::string &name, const std::string &url)
{
    const bool blank = isBlank(name) || isBlank(url);
    EditResult result = edit(selection, always, [&](Selection &) {
        return blank ? Edit::Change{} : Edit::changeOf(Edit::insertApp(AppRecord(name, url)));
    });
    return addedNothing(std::move(result), blank, "Nothing added: type a name and a URL.");
}

EditResult OpenList::addPath(const Selection &selection, const std::string &path,
                             const std::vector<std::string> &extensions)
{
    // The key is taken from the selection edit passes in, which may have followed a reload.
    EditResult result = edit(selection, needsApp, [&](Selection &s) {
        if (isBlank(path))
            return Edit::Change{};
        return Edit::changeOf(Edit::InsertPath{Edit::appKey(apps_, at(s.app)), std::nullopt, {path, extensions}});
    });
    return addedNothing(std::move(result), isBlank(path), "Nothing added: type a path.");
}

EditResult OpenList::addExtension(const Selection &selection, const std::string &extension)
{
    EditResult result = edit(selection, needsPath, [&](Selection &s) {
        if (isBlank(extension))
            return Edit::Change{};
        return Edit::changeOf(Edit::InsertExtension{
                Edit::appKey(apps_, at(s.app)), Edit::pathKey(apps_[at(s.app)], at(s.path)), std::nullopt, extension});
    });
    return addedNothing(std::move(result), isBlank(extension), "Nothing added: type an extension.");
}

// Clearing the application index leaves nothing chosen once the record is gone.
EditResult OpenList::removeApp(const Selection &selection)
{
    return edit(selection, needsApp, [&](Selection &s) {
        Edit::Change change = Edit::changeOf(Edit::removeApp(Edit::appKey(apps_, at(s.app))));
        s.app.reset();
        return change;
    });
}

// Clearing only the path index keeps the application chosen.
EditResult OpenList::removePath(const Selection &selection)
{
    return edit(selection, needsPath, [&](Selection &s) {
        const AppRecord &app = apps_[at(s.app)];
        Edit::Change change
                = Edit::changeOf(Edit::RemovePath{Edit::appKey(apps_, at(s.app)), Edit::pathKey(app, at(s.path))});
        s.path.reset();
        return change;
    });
}

// Clearing only the extension index keeps the application and the path chosen.
EditResult OpenList::removeExtension(const Selection &selection)
{
    return edit(selection, needsExtension, [&](Selection &s) {
        const AppRecord &app = apps_[at(s.app)];
        const PathRef entry = app.paths()[at(s.path)];
        Edit::Change change
                = Edit::changeOf(Edit::RemoveExtension{Edit::appKey(apps_, at(s.app)), Edit::pathKey(app, at(s.path)),
                                                       Edit::extensionKey(entry, at(s.extension))});
        s.extension.reset();
        return change;
    });
}

// Gives the first record's refusal in sentence form. An empty list, or one where every record
// passes, gives nothing.
std::optional<std::string> OpenList::judge(const Apps &records, Layout::Blanks blanks)
{
    for (const AppRecord &record : records)
        if (std::optional<Layout::Refusal> why = Layout::refusal(record, blanks))
            return sentence(why->message) + "; nothing was changed.";
    return std::nullopt;
}

EditResult OpenList::append(const Selection &selection, const Apps &records, bool judged)
{
    return edit(selection, always, [&](Selection &) { return appending(records, judged); });
}

// An empty batch gives a change with no steps, which applies nothing but still saves through edit.
// judged marks records that were already checked, so applyTo does not check them again.
Edit::Change OpenList::appending(Apps records, bool judged)
{
    Edit::Change change;
    change.judged = judged;
    if (records.empty())
        return change;
    Edit::InsertApps insert;
    insert.records.reserve(records.size());
    for (AppRecord &record : records)
        insert.records.push_back({std::nullopt, std::move(record)});
    change.steps.push_back(std::move(insert));
    change.what = Edit::did(change.steps.back());
    return change;
}

EditResult OpenList::merge(const Selection &selection, const Apps &copy, const std::string &from)
{
    // Only appends: the remembered indices keep pointing where they did.
    return edit(selection, always, [&](Selection &) {
        Merge::Missing missing = Merge::missing(apps_, copy);
        std::string what = missing.empty() ? std::string() : Merge::mergedFrom(missing, from);
        return Edit::Change{std::move(missing.steps), std::move(what)};
    });
}

EditResult OpenList::applyChange(const Selection &selection, const Edit::Change &change)
{
    return edit(selection, always, [&](Selection &) { return change; });
}

// decide sees the list after the look at the file and before any change. A Declined decision
// returns its own status and message. A change with no steps returns without saving. A refusal
// keeps the earlier look's result but takes the refusal's message.
EditResult OpenList::change(const std::function<Decision(const Apps &)> &decide)
{
    if (!isOpen()) {
        EditResult none;
        none.status = EditResult::Status::NoTarget;
        none.message = "No list is open.";
        return none;
    }
    auto held = lock();
    EditResult result = syncHere({}, held, false);
    if (result.refused != EditResult::Refusal::None) {
        result.message = "Not saved: " + refused_ + ".";
        return result;
    }
    Decision decision = decide(apps_);
    if (auto *declined = std::get_if<Declined>(&decision)) {
        result.status = declined->status;
        result.message = std::move(declined->message);
        return result;
    }
    const Edit::Change &change = std::get<Edit::Change>(decision);
    if (change.steps.empty())
        return result;
    if (std::optional<std::string> refused = apply(change, true)) {
        result.status = EditResult::Status::Refused;
        result.message = *refused;
        return result;
    }
    result.did = change.what;
    result.undoable = true;
    saidBySave(result, syncHere(result.selection, held, true));
    return result;
}

// The wording of the change the next undo would reverse, or nothing when the history is empty.
std::optional<std::string> OpenList::nextUndo() const
{
    if (undo_.empty())
        return std::nullopt;
    return undo_.back().what;
}

// The history is checked again after the look at the file, because a reload clears it.
EditResult OpenList::undo(const Selection &selection)
{
    if (!isOpen() || undo_.empty())
        return noTarget(selection, "Nothing to undo.");
    std::optional<FileIo::FolderLock::Outcome> held;
    EditResult result;
    result.selection = selection;
    if (!deferred_) {
        held = lock();
        result = syncHere(selection, *held, false);
    }
    // A change made elsewhere, read now, took the history with it.
    if (undo_.empty()) {
        result.status = EditResult::Status::NoTarget;
        result.message += (result.message.empty() ? "" : " ") + std::string("Nothing to undo.");
        return result;
    }
    Edit::Change back = std::move(undo_.back());
    undo_.pop_back();
    return undone(std::move(result), held, std::move(back));
}

// The undo is applied unjudged and without a history entry of its own, but its steps join pending_
// like any change. It is saved under the held lock if there is one. Otherwise toSave tells the
// caller to save.
EditResult OpenList::undone(EditResult result, std::optional<FileIo::FolderLock::Outcome> &held, Edit::Change back)
{
    const Pointed chosen = pointed(apps_, result.selection);
    if (std::optional<std::string> refused = apply(back, false)) {
        result.status = EditResult::Status::Refused;
        result.message = "Cannot undo: " + *refused + ".";
        return result;
    }
    result.selection = follow(apps_, chosen);
    result.did = "Undone: " + lowerFirst(back.what) + ".";
    result.scope = std::max(result.scope, scopeOf(back.steps));
    if (held)
        saidBySave(result, syncHere(result.selection, *held, true));
    else
        result.toSave = unsaved();
    return result;
}

// The key changes inside make, after the look at the file, so the save that edit then does writes
// under the new key. keys_ lets finish tell whether the key it saved is still the latest.
EditResult OpenList::setKey(const Selection &selection, ListKey key)
{
    return edit(selection, always, [&](Selection &) {
        key_ = key;
        keyUnsaved_ = true;
        ++keys_;
        return Edit::Change{};
    });
}

// fileKey_ is what the file is read with. key_ is what the next save writes under: saveUnder when
// given, or the new key unless a key set here is still unsaved. Clearing known_ and the refusal
// makes the next look read the file again under fileKey_.
EditResult OpenList::takeKey(const Selection &selection, ListKey key, std::optional<ListKey> saveUnder)
{
    fileKey_ = key;
    if (saveUnder) {
        key_ = std::move(*saveUnder);
        keyUnsaved_ = true;
        ++keys_;
    } else if (!keyUnsaved_) {
        key_ = std::move(key);
    }
    // Read again under the new key: what it holds decides whether anything changed.
    refusal_ = EditResult::Refusal::None;
    refusedAt_.reset();
    known_.reset();
    if (deferred_) {
        EditResult result;
        result.selection = selection;
        result.toSave = true;
        return result;
    }
    auto held = lock();
    return syncHere(selection, held, true);
}
