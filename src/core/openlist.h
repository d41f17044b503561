#pragma once
// The open list: its records, its file, its digest and what its file was when last read or
// written, kept in agreement. Every edit first looks whether someone else changed the file
// (another window, the companion, a sync tool) and takes that in, so that no change made
// elsewhere is ever written over; then it applies the edit and saves at once.

#include "fileio.h"
#include "records.h"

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

// What a sign-in gives the main window: the digest, the records and the path, and what the
// file was when they were read (nothing when it was not there).
struct FileAndPass {
    std::string passtry;
    Apps apps;
    std::string file;
    std::optional<FileIo::Identity> identity;
};

// Nothing is left of the text once white space is trimmed from both ends.
bool isBlank(std::string_view text);

// What became of a command, for whoever ran it to show.
struct EditResult {
    enum class Status {
        Done,        // applied (a blank value adds nothing but still saves)
        NoTarget,    // the selections the command needs are not there: nothing happened
        ChooseAgain, // the file changed elsewhere, and the reload forgot the selection needed
    };
    Status status = Status::Done;
    // The list was read again from its file first; the list boxes need refilling.
    bool reloaded = false;
    // Nothing is written over the file now: it changed elsewhere and can't be taken in.
    enum class Refusal {
        None,
        Unreadable, // it no longer opens with this list's digest, or is no list file
        Conflict,   // it changed while a change here was not saved
    };
    Refusal refused = Refusal::None;
    // The selections after the command.
    Selection selection;
    // What to tell the user, or empty: a reload, a save that failed or was refused. It says
    // what happened; what to do about it is for each caller to add.
    std::string message;
};

class OpenList {
public:
    // No list yet: every edit finds no target, and nothing is saved.
    OpenList() = default;

    // A list read from its file; `identity` is what the file was when read.
    OpenList(Apps apps, std::string path, std::string digest, std::optional<FileIo::Identity> identity);

    // Reads a list file in the encrypted form under a digest.
    static std::variant<OpenList, WrongForm, ListError> open(const std::string &path, const std::string &digest);

    // Takes over a sign-in result.
    explicit OpenList(FileAndPass signedIn);

    const Apps &apps() const { return apps_; }
    const std::string &path() const { return path_; }
    const std::string &digest() const { return digest_; }
    bool isOpen() const { return !path_.empty(); }
    // The file does not hold the list in memory: the last save failed or was refused.
    bool unsaved() const { return unsaved_; }

    // Ascending by name, then URL, then path entries; equal records keep their order.
    void sortRecords();

    // Looks at the file and takes in a change made elsewhere, keeping each remembered
    // selection whose record, path entry and extension are unchanged. Says what it did.
    EditResult refresh(const Selection &selection);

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
    // From now on the file is saved under this digest; it is saved at once.
    EditResult setDigest(const Selection &selection, const std::string &digest);

private:
    template <typename Edit>
    EditResult edit(const Selection &selection, bool (*needs)(const Apps &, const Selection &), Edit &&apply);
    // Saves the records; gives the message when the file doesn't hold them afterwards.
    std::string save();

    Apps apps_;
    std::string path_;
    std::string digest_;
    std::optional<FileIo::Identity> known_;
    bool unsaved_ = false;
    // Why nothing may be written over the file now, and the file it was said of.
    EditResult::Refusal refusal_ = EditResult::Refusal::None;
    std::string refused_;
    std::optional<FileIo::Identity> refusedAt_;
};
