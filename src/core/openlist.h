#pragma once
// The open list: its records, its file, its key and what its file was when last read or
// written, kept in agreement. Every edit first looks whether someone else changed the file
// (another window, the companion, a sync tool) and takes that in, so that no change made
// elsewhere is ever written over; then it applies the edit and saves at once, under the
// folder's lock. An edit that can't be saved yet (the lock is busy, the disk is full, the
// folder is away) is kept as an edit, and applied again to the file as it is when the save
// is tried again.

#include "edit.h"
#include "fileio.h"
#include "form.h"
#include "layout.h"
#include "records.h"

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

// Nothing is left of the text once white space is trimmed from both ends.
bool isBlank(std::string_view text);

// Whether `password` is the one `key` was made from. Takes as long as deriving a sealed
// list's key: a window calls it off its own thread.
bool passwordOpens(const ListKey &key, std::string_view password);

// What became of a command, for whoever ran it to show.
struct EditResult {
    enum class Status {
        Done,        // applied (a blank value adds nothing but still saves)
        NoTarget,    // the selections the command needs are not there: nothing happened
        ChooseAgain, // the file changed elsewhere, and the reload forgot the selection needed
        Refused,     // the list file can't keep what it would make: nothing happened
        NotFound,    // what the change names is not in the list: nothing happened
    };
    Status status = Status::Done;
    // The list was read again from its file first; the list boxes need refilling.
    bool reloaded = false;
    // Nothing is written over the file now: it no longer opens with this list's key (its
    // password was changed elsewhere), or it is no list file or is damaged.
    enum class Refusal { None, OtherKey, Unreadable };
    Refusal refused = Refusal::None;
    // Another program holds the folder's lock: the change is kept here and saved with the
    // next one (or when the owner tries again).
    bool busy = false;
    // The selections after the command.
    Selection selection;
    // What the change did, in words ("Removed the path "doku" of "wiki"."), when it did.
    std::string did;
    // What to tell the user, or empty: a reload, a save that failed or was refused, a
    // refused value. It says what happened; what to do about it is for each caller to add.
    std::string message;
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
    const std::string &path() const { return path_; }
    const ListKey &key() const { return key_; }
    bool isOpen() const { return !path_.empty(); }
    // The file does not hold the list in memory: a change here is not saved yet.
    bool unsaved() const { return !pending_.empty() || keyUnsaved_; }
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
    // Appends records at the end, in their order.
    EditResult append(const Selection &selection, const Apps &records);
    // Adds what `copy` has and this list lacks: applications at the end, paths and
    // extensions under the applications of the same name and URL. `from` names the copy.
    EditResult merge(const Selection &selection, const Apps &copy, const std::string &from);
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
    // What undo would take back, in words, if anything.
    std::optional<std::string> nextUndo() const;

    // From now on the file is saved under this key (and in its form); it is saved at once.
    EditResult setKey(const Selection &selection, ListKey key);
    // The file was given another key elsewhere (a password changed on another computer):
    // reads it with this one and goes on under it, applying the changes here that are not
    // saved yet again.
    EditResult takeKey(const Selection &selection, ListKey key);

private:
    // The folder's lock, at once or after waiting, as this owner does.
    FileIo::FolderLock::Outcome lock() const;
    // Applies a change made here: checks what it makes, keeps it for undoing and saving.
    // Gives the refusal when the list file can't keep what it makes. An undo (not undoable
    // itself) puts back what was there and is not checked.
    std::optional<std::string> apply(const Edit::Change &change, bool undoable);
    // Saves while `lock` holds the folder, or says why it can't; the message lands in
    // `result`.
    void flush(FileIo::FolderLock::Outcome &lock, EditResult &result);
    template <typename Make>
    EditResult edit(const Selection &selection, bool (*needs)(const Apps &, const Selection &), Make &&make);
    EditResult refuse(EditResult result, EditResult::Refusal why, std::string message,
                      std::optional<FileIo::Identity> at);
    // What the file held when the changes not saved yet were made, told apart by a digest.
    const std::string &baseDigest();

    Apps apps_;
    std::string path_;
    // The key saves use, and the key the file on disk is under (they differ while a new
    // password is not saved yet).
    ListKey key_ = ListKey::plain();
    ListKey fileKey_ = ListKey::plain();
    std::optional<FileIo::Identity> known_;
    // Changes made here and not saved yet, in order, with the steps that undo them; and
    // the digest of what the file held before them, once it was needed.
    std::vector<Edit::Step> pending_;
    std::vector<Edit::Step> pendingUndo_;
    std::string baseDigest_;
    bool keyUnsaved_ = false;
    // Changes that undo takes back, each as the change that undoes it; the last is next.
    std::vector<Edit::Change> undo_;
    Layout::Blanks blanks_ = Layout::Blanks::MayBeTrimmed;
    bool remembers_ = true;
    std::optional<std::function<void()>> waiting_;
    // Why nothing may be written over the file now, and the file it was said of.
    EditResult::Refusal refusal_ = EditResult::Refusal::None;
    std::string refused_;
    std::optional<FileIo::Identity> refusedAt_;
};
