#pragma once
// Reading and replacing list files without ever losing one: only regular files (symbolic
// links to them are followed), opens that can't block, every write checked, and the old
// file left whole until the new one is on disk.

#include "records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <sys/types.h>

namespace FileIo {

// Owns a file descriptor: closes it when it goes, unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept;
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release();
    // Closes now; the error number of a failed close, or 0.
    int close();

private:
    int fd_;
};

// The one read and write loop: through interruptions by signals. writeAll gives 0 or the
// error number; readSome and readSomeAt give what read and pread give, never EINTR.
int writeAll(int fd, std::string_view bytes);
ssize_t readSome(int fd, char *buffer, std::size_t size);
ssize_t readSomeAt(int fd, char *buffer, std::size_t size, off_t offset);

// What a file was when last read or written. Any difference means someone else changed it.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    friend bool operator==(const Identity &, const Identity &) = default;
};

// Nothing is at the path (a dangling symbolic link counts as nothing).
struct Missing {
    friend bool operator==(Missing, Missing) = default;
};

// The file at a path now: its identity, Missing, or why it is no list file.
std::variant<Identity, Missing, ListError> identify(const std::string &path);

// `consume` stopped the read early; what it saw decides the outcome.
struct Stopped {};

// The file changed while it was read (it grew, shrank or was rewritten in place): what was
// read is not whole.
struct Changed {};

// A whole read: what the file was, and whether its name points at another file by the end
// (it was replaced by a rename meanwhile, as sync tools and this program replace files).
struct Read {
    Identity identity;
    bool replaced = false;
};

using Chunk = std::function<bool(std::string_view)>;

// Reads a regular file in pieces of at most `chunkSize` bytes, handing each to `consume`,
// which returns false to stop. Gives the identity of what was read, Stopped (unless the
// file changed meanwhile), Changed, or the error. Messages begin with "Cannot read <path>: ".
std::variant<Read, Stopped, Changed, ListError> readChunks(const std::string &path, std::size_t chunkSize,
                                                           const Chunk &consume);

// Makes a folder and those above it that are missing, each for its owner alone.
std::optional<ListError> makeFolders(const std::string &folder);

// A small file read whole (a state file, an index): nothing when there is none, an error when
// it is no regular file, can't be read or changed while it was read.
std::variant<std::optional<std::string>, ListError> readWhole(const std::string &path);

// Holds the folder of a list file locked against other copies of the program, so that
// reading the file, deciding and saving over it happen as one step. No save is made without
// it.
class FolderLock {
public:
    // Another program holds it: it is saving a list of that folder.
    struct Busy {
        friend bool operator==(Busy, Busy) = default;
    };
    using Outcome = std::variant<FolderLock, Busy, ListError>;

    // Locks the folder `path` is written in, at once or not at all.
    static Outcome take(const std::string &path);
    // Waits for it up to `patience`; `waiting` is called once if it isn't free within
    // `sayAfter`, so that a person can be told what the program waits for.
    static Outcome wait(const std::string &path, std::chrono::milliseconds patience, std::chrono::milliseconds sayAfter,
                        const std::function<void()> &waiting);

    // Whether writing `path` writes into the folder this lock holds.
    bool covers(const std::string &path) const;

    // Why a save of `path` did not happen: another program held the lock when it was taken
    // at once, or all the while it was waited for.
    static ListError busyError(const std::string &path);
    static ListError stayedBusyError(const std::string &path, std::chrono::seconds patience);

private:
    explicit FolderLock(int fd) : fd_(fd) {}

    // Closing it lets the lock go.
    Fd fd_;
};

// Hands `write` each piece of a file's new content.
using Producer = std::function<void(const std::function<void(std::string_view)> &write)>;

// Replaces the file at `path` with what `produce` writes, in one step, while `lock` holds
// its folder: a temporary file beside it, every write checked, synced, renamed over it, the
// folder synced. A symbolic link is written through; an existing file keeps its mode, owner
// and group, and one its owner can't write is never replaced; a new one is private to its
// owner. On any failure the old file is as it was and no temporary file is left; temporary
// files that saves killed part-way left behind are removed. Gives the identity of the new
// file, or the error ("Cannot save <path>: <cause>").
std::variant<Identity, ListError> replace(const FolderLock &lock, const std::string &path, const Producer &produce);

// Why nothing can be saved at `path` whatever it would hold: something there (or at the end
// of its links) is no list file, as a FIFO, a socket, a device or a folder is. Nothing when
// a list may be saved there.
std::optional<ListError> cannotSave(const std::string &path);

// Something is at the path already (a dangling symbolic link included).
struct Exists {
    friend bool operator==(Exists, Exists) = default;
};

// Creates an empty file at `path`, failing if the name is taken: its identity, Exists when
// the name is taken by a list file or a link to where one may be written, or the error
// ("Cannot create <path>: <cause>"), for a name taken by a FIFO or a folder too.
std::variant<Identity, Exists, ListError> create(const std::string &path);

// Where writing to `path` puts the file: the end of its chain of symbolic links, or `path`.
std::string writeTarget(const std::string &path);

// The folder a path is in: "." for a bare name.
std::string folderOf(const std::string &path);

// Whether anything, a dangling symbolic link included, has this name.
bool nameTaken(const std::string &path);

// The C library's text for an error number, starting in lower case: "no space left on device".
std::string describe(int error);

} // namespace FileIo
