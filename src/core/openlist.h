#pragma once
// The open list: its records, its file, its key and what its file was when last read or
// written, kept in agreement. Every save first looks whether someone else changed the file
// (another window, the companion, a sync tool) and takes that in, so that no change made
// elsewhere is ever written over; then it writes the list, under the folder's lock. A change
// that can't be saved yet (the lock is busy, the disk is full, the folder is away) is kept as
// an edit, and applied again to the file as it is when the save is tried again.
//
// The looking and saving is a job (SyncJob) that copies what it needs and may run on
// another thread while the owner goes on: a window applies its edits at once and saves in
// the background (ListDocument), the companion runs the same job where it is, holding the
// folder's lock from the look at the file to the save.

#include "edit.h"
#include "fileio.h"
#include "form.h"
#include "layout.h"
#include "records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The remembered choices of application, path and extension, by position.
struct Selection {
    std::optional<int> app;
    std::optional<int> path;
    std::optional<int> extension;

    friend bool operator==(const Selection &, const Selection &) = default;
};

// What a Selection points at: the record, its path entry and that path's extension, each
// only together with the one above it. Nothing where nothing is chosen or the choice is out
// of range. Good while the record is.
struct Chosen {
    const AppRecord *app = nullptr;
    std::optional<PathRef> path;
    std::optional<std::string_view> extension;
};

Chosen resolve(const Apps &apps, const Selection &selection);

// An application, path or extension asked for by what it reads is not in the list.
struct NotFound {
    std::string message;
};

// The first application called `name`, its first path `path`, and that path's first
// extension `extension`; `file` names the list in the message.
std::variant<Selection, NotFound> find(const Apps &apps, const std::string &file, std::string_view name,
                                       const std::optional<std::string> &path,
                                       const std::optional<std::string> &extension);

// What a sign-in gives the main window: the key, the records and the path, and what the
// file was when they were read (nothing when it was not there).
struct FileAndPass {
    ListKey passtry;
    Apps apps;
    std::string file;
    std::optional<FileIo::Identity> identity;
};

// Nothing is left of the text once white space is trimmed from both ends, by the same rule
// as a link's parts (Link::strip).
bool isBlank(std::string_view text);

// What became of a command, for whoever ran it to show.
struct EditResult {
    enum class Status {
        Done,        // applied (a blank value adds nothing but still saves)
        NoTarget,    // the selections the command needs are not there: nothing happened, and the
                     // message says what to choose
        ChooseAgain, // the file changed elsewhere, and the reload forgot the selection needed
        Refused,     // the list file can't keep what it would make: nothing happened
        NotFound,    // what the change names is not in the list: nothing happened
    };
    Status status = Status::Done;
    // The list was read again from its file first; the list boxes need refilling.
    bool reloaded = false;
    // How far the change reaches, for views to refill: the records (added, removed, or the
    // list read again), paths, or extensions.
    enum class Scope { None, Extensions, Paths, Records };
    Scope scope = Scope::None;
    // Nothing is written over the file now: it no longer opens with this list's key (its
    // password was changed elsewhere), or it is no list file or is damaged.
    enum class Refusal { None, OtherKey, Unreadable };
    Refusal refused = Refusal::None;
    // Another program holds the folder's lock: the change is kept here and saved with the
    // next one (or when the owner tries again).
    bool busy = false;
    // The change is applied here and its save is still to come (a list that saves in the
    // background): the owner is to start it.
    bool toSave = false;
    // The selections after the command.
    Selection selection;
    // What the change did, in words ("Removed the path "doku" of "wiki"."), when it did.
    std::string did;
    // Undo takes the change back (an undo itself is not undone by another).
    bool undoable = false;
    // What to tell the user, or empty: a reload, a save that failed or was refused, a
    // refused value. It says what happened; what to do about it is for each caller to add.
    std::string message;
};

class OpenList;

// What a look at the file, and a save, need of the list's owner: copied, so that it can run
// while the owner goes on.
struct SyncJob {
    std::string path;
    ListKey key = ListKey::plain();     // what a save writes under
    ListKey fileKey = ListKey::plain(); // what the file is read with
    std::optional<FileIo::Identity> known;
    std::optional<FileIo::Identity> refusedAt;
    // What the file held when last read or written, and the list here: the changes not saved
    // yet lead from one to the other.
    Apps base;
    Apps apps;
    std::vector<Edit::Step> pending;
    Layout::Blanks blanks = Layout::Blanks::MayBeTrimmed;
    bool save = false;
    bool remember = true; // the versions read and saved, as the bases of later merges
    // How many changes and keys the owner had made when the job was taken: what came after
    // is kept for the next job.
    std::size_t changes = 0;
    std::uint64_t keys = 0;
};

// What the job found and did.
struct SyncOutcome {
    enum class File {
        Unchanged, // as known
        Same,      // another file, or written again, with the same records: no change
        Changed,   // changed elsewhere: read, with the changes here applied again
        Missing,
        Refused, // no longer opens with the key, or is no list file: nothing is saved over it
    };
    File file = File::Unchanged;
    std::optional<FileIo::Identity> identity; // of the file read or saved
    // Changed: what the file holds, and that with the changes here applied again (the steps
    // kept, their inverses, and what could not be applied).
    Apps theirs;
    Apps merged;
    std::vector<Edit::Step> kept;
    std::vector<Edit::Step> keptUndo;
    std::vector<std::string> lost;
    // Refused: why, and whether the file is under another key or no list file at all.
    EditResult::Refusal refusal = EditResult::Refusal::None;
    std::string refused;
    // The save: written, or why not.
    bool saved = false;
    bool busy = false;
    std::string error;
    std::string note; // said besides (a sealed list that could not be remembered)
};

class OpenList {
public:
    // How many changes undo can take back.
    static constexpr std::size_t undoSteps = 100;

    // No list yet: every edit finds no target, and nothing is saved.
    OpenList() = default;

    // A list read from its file; `identity` is what the file was when read.
    OpenList(Apps apps, std::string path, ListKey key, std::optional<FileIo::Identity> identity);

    // Reads a list file with a key.
    static std::variant<OpenList, WrongForm, ListError> open(const std::string &path, const ListKey &key);

    // Takes over a sign-in result.
    explicit OpenList(FileAndPass signedIn);

    const Apps &apps() const { return apps_; }
    // The records as the file holds them, as far as this list knows: when last read or written.
    const Apps &base() const { return base_; }
    const std::string &path() const { return path_; }
    const ListKey &key() const { return key_; }
    bool isOpen() const { return !path_.empty(); }
    // The file does not hold the list in memory: a change here is not saved yet (or a command
    // that changed nothing asked for a save, as every command does).
    bool unsaved() const { return !pending_.empty() || keyUnsaved_ || saveAsked_; }
    // The file no longer opens with this list's key (or is no list file): nothing is saved
    // over it until it does again, or until takeKey is given its new key.
    bool refused() const { return refusal_ != EditResult::Refusal::None; }

    // Whether blanks at the ends of values must read back (the companion) or may be lost
    // (the window, which stores values as typed).
    void setBlanks(Layout::Blanks blanks) { blanks_ = blanks; }
    // Wait for another program's save up to Encode::lockPatience, calling `waiting` once
    // after a second. Without it (as in a window, which must not block), an edit made while
    // the lock is busy is kept and saved with the next.
    void waitForLock(std::function<void()> waiting);
    // Edits apply here and ask for a save (EditResult::toSave) instead of looking and saving
    // at once: the owner runs the job, off its own thread.
    void deferSaves(bool defer) { deferred_ = defer; }
    // A save runs, or is to run.
    bool saveWanted() const { return unsaved() && refusal_ == EditResult::Refusal::None; }

    // The job that brings the file and this list into agreement: a look, and a save when
    // `save` (and there is something to save).
    SyncJob job(bool save) const;
    // Runs a job, anywhere: with `held`, under a lock its caller holds; else takes the lock
    // (at once) for a save. Touches no owner.
    static SyncOutcome sync(const SyncJob &job, FileIo::FolderLock::Outcome *held = nullptr);
    // Takes in what a job of this list found and did, with the changes made since it was
    // taken applied again on top; the selection follows what it pointed at.
    EditResult finish(const SyncJob &job, SyncOutcome outcome, const Selection &selection);

    // Whether the versions read and saved are remembered (History) as the bases of later
    // merges: not for a file that is no list of the user's (a merge driver's temporary file).
    void rememberVersions(bool remember) { remembers_ = remember; }

    Chosen chosen(const Selection &selection) const { return resolve(apps_, selection); }
    std::variant<Selection, NotFound> find(std::string_view name, const std::optional<std::string> &path = {},
                                           const std::optional<std::string> &extension = {}) const
    {
        return ::find(apps_, path_, name, path, extension);
    }

    // Ascending by name, then URL, then path entries; equal records keep their order.
    void sortRecords();
    static void sortRecords(Apps &apps);

    // Looks at the file and takes in a change made elsewhere, with the changes here that
    // are not saved yet applied to it again; each remembered selection follows what it
    // points at. Says what it did.
    EditResult refresh(const Selection &selection);
    // Tries again to save the changes not saved yet.
    EditResult retry(const Selection &selection);

    EditResult addApp(const Selection &selection, const std::string &name, const std::string &url);
    // The path, with extensions of its own when given, in one save.
    EditResult addPath(const Selection &selection, const std::string &path,
                       const std::vector<std::string> &extensions = {});
    EditResult addExtension(const Selection &selection, const std::string &extension);
    EditResult removeApp(const Selection &selection);
    EditResult removePath(const Selection &selection);
    EditResult removeExtension(const Selection &selection);
    // Appends records at the end, in their order. `judged`: judge() said yes to them already.
    EditResult append(const Selection &selection, const Apps &records, bool judged = false);
    // The change append makes.
    static Edit::Change appending(Apps records, bool judged);
    // Why the list file can't keep one of these records, as an edit that adds them says it;
    // nothing when it keeps them all. Takes a while for many: a window calls it off its thread.
    static std::optional<std::string> judge(const Apps &records, Layout::Blanks blanks);
    // Adds what `copy` has and this list lacks: applications at the end, paths and
    // extensions under the applications of the same name and URL. `from` names the copy.
    EditResult merge(const Selection &selection, const Apps &copy, const std::string &from);
    // A change worked out elsewhere (a three-way merge of a copy, off the window's thread),
    // applied here by what its steps point at, and undoable.
    EditResult applyChange(const Selection &selection, const Edit::Change &change);
    // A change decided on the list as it is once the folder is locked and changes made
    // elsewhere are taken in, so that no other save can come between the look and the
    // change: `decide` gives the change (without steps: nothing to change, nothing saved),
    // or declines with the status and message to give.
    struct Declined {
        EditResult::Status status;
        std::string message;
    };
    using Decision = std::variant<Edit::Change, Declined>;
    EditResult change(const std::function<Decision(const Apps &)> &decide);
    // Takes back the last change still kept for undoing.
    EditResult undo(const Selection &selection);

    // A change worked out on a copy of the records, so that a large one (an import, the undo
    // of one) can be worked out off the owner's thread and cost the owner only taking it in.
    struct Worked {
        Edit::Change change;
        bool undo = false; // takes back the last change, which the history gave up for it
        bool worked = false;
        // What the records and the history were when the copy was taken.
        std::uint64_t version = 0;
        std::uint64_t history = 0;
        Apps apps; // the copy, and once worked, the records with the change
        Layout::Blanks blanks = Layout::Blanks::MayBeTrimmed;
        std::optional<std::string> refused;
        std::vector<Edit::Step> inverses; // of each step, in order
        Edit::Change undoing;             // what undoes the change, for the history
    };
    // Whether a change to records as many as these takes long enough to be worked out off
    // the owner's thread: it walks the list, or moves many records.
    static bool large(const Edit::Change &change, std::size_t records);
    // A change to work out on a copy of the records; the last change kept for undoing,
    // taken from the history (nothing when there is none).
    Worked toWork(Edit::Change change) const;
    std::optional<Worked> undoToWork();
    // Works it out, anywhere: touches no owner.
    static void work(Worked &worked);
    // Takes in a change: at once when it was worked out on the records as they are now, else
    // applied here as the command would.
    EditResult take(const Selection &selection, Worked worked);
    // What undo would take back, in words, if anything.
    std::optional<std::string> nextUndo() const;

    // From now on the file is saved under this key (and in its form); it is saved at once.
    EditResult setKey(const Selection &selection, ListKey key);
    // The file was given another key elsewhere (a password changed on another computer):
    // reads it with this one and goes on under it, applying the changes here that are not
    // saved yet again. With `saveUnder`, saves go on under that key instead (a list known
    // sealed, found in another form, stays sealed).
    EditResult takeKey(const Selection &selection, ListKey key, std::optional<ListKey> saveUnder = std::nullopt);

private:
    // The folder's lock, at once or after waiting, as this owner does.
    FileIo::FolderLock::Outcome lock() const;
    // Looks at the file (and saves, with `save`) under `held`, where the caller is.
    EditResult syncHere(const Selection &selection, FileIo::FolderLock::Outcome &held, bool save);
    // Applies a change made here: checks what it makes, keeps it for undoing and saving.
    // Gives the refusal when the list file can't keep what it makes. An undo (not undoable
    // itself) puts back what was there and is not checked.
    std::optional<std::string> apply(const Edit::Change &change, bool undoable);
    // Keeps an applied change for saving, and for undoing when `undoing` is given.
    void keep(std::vector<Edit::Step> steps, std::vector<Edit::Step> inverses, std::optional<Edit::Change> undoing);
    // What an applied change, or one refused, made of a command.
    EditResult applied(const Selection &before, const Selection &after, const Edit::Change &change,
                       const std::optional<std::string> &refused);
    // Takes back a change the history gave up.
    EditResult undone(EditResult result, std::optional<FileIo::FolderLock::Outcome> &held, Edit::Change back);
    // `needs` says what the command needs chosen and isn't, or nothing.
    template <typename Make>
    EditResult edit(const Selection &selection, const char *(*needs)(const Apps &, const Selection &), Make &&make);

    Apps apps_;
    std::string path_;
    // The key saves use, and the key the file on disk is under (they differ while a new
    // password is not saved yet).
    ListKey key_ = ListKey::plain();
    ListKey fileKey_ = ListKey::plain();
    std::optional<FileIo::Identity> known_;
    // What the file held when last read or written, and the changes made here since and not
    // saved yet, in order, with the steps that undo them: apps_ is base_ with pending_.
    Apps base_;
    std::vector<Edit::Step> pending_;
    std::vector<Edit::Step> pendingUndo_;
    bool keyUnsaved_ = false;
    bool saveAsked_ = false;
    // Keys given so far, to tell those a job saw from those after it.
    std::uint64_t keys_ = 0;
    bool deferred_ = false;
    bool remembers_ = true;
    // Changes that undo takes back, each as the change that undoes it; the last is next.
    std::vector<Edit::Change> undo_;
    // Counted up as the records change, and as the history is forgotten: a change worked out
    // elsewhere holds only for the records and history it was worked on.
    std::uint64_t version_ = 0;
    std::uint64_t history_ = 0;
    Layout::Blanks blanks_ = Layout::Blanks::MayBeTrimmed;
    std::optional<std::function<void()>> waiting_;
    // Why nothing may be written over the file now, and the file it was said of.
    EditResult::Refusal refusal_ = EditResult::Refusal::None;
    std::string refused_;
    std::optional<FileIo::Identity> refusedAt_;
};
