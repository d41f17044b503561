#pragma once
// Reading and replacing list files without ever losing one: only regular files (symbolic
// links to them are followed), opens that can't block, every write checked, and the old
// file left whole until the new one is on disk.

#include "records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace FileIo {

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

using Chunk = std::function<bool(std::string_view)>;

// Reads a regular file in pieces of at most `chunkSize` bytes, handing each to `consume`,
// which returns false to stop. The file must end where it ended when the read began: one
// that grows, shrinks or is rewritten meanwhile is an error. Gives the identity of what was
// read, Stopped (unless the file changed meanwhile), or the error. Messages begin with
// "Cannot read <path>: ".
std::variant<Identity, Stopped, ListError> readChunks(const std::string &path, std::size_t chunkSize,
                                                      const Chunk &consume);

// Hands `write` each piece of a file's new content.
using Producer = std::function<void(const std::function<void(std::string_view)> &write)>;

// Replaces the file at `path` with what `produce` writes, in one step: a temporary file
// beside it, every write checked, synced, renamed over it, the folder synced. A symbolic
// link is written through; an existing file keeps its mode, owner and group; a new one is
// private to its owner. On any failure the old file is as it was and no temporary file is
// left. Gives the identity of the new file, or the error ("Cannot save <path>: <cause>").
std::variant<Identity, ListError> replace(const std::string &path, const Producer &produce);

// Where writing to `path` puts the file: the end of its chain of symbolic links, or `path`.
std::string writeTarget(const std::string &path);

// Whether anything, a dangling symbolic link included, has this name.
bool nameTaken(const std::string &path);

// Holds the folder of a list file locked against other copies of the program, so that
// checking the file for changes and saving over it happen as one step. Waits a short while
// for another copy's save; a folder that can't be locked is not locked (never an error).
class FolderLock {
public:
    explicit FolderLock(const std::string &path);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_ = -1;
};

// The C library's text for an error number, starting in lower case: "no space left on device".
std::string describe(int error);

} // namespace FileIo
