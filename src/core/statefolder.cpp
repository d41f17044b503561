/*
 * Finds the per-user state folder and reads or rewrites its files. path takes XDG_STATE_HOME when
 * it is absolute, else the home's .local/state. update makes the folder, takes its lock, and then
 * reads the file again under the lock, so that change sees what another copy last wrote. It writes
 * the answer whole, while still holding the lock.
 */
#include "statefolder.h"

#include "fileio.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StateFolder {

namespace {

// The owner's home: $HOME, else the password database's.
std::optional<std::string> home()
{
    // A relative or empty HOME is passed over for the password database's entry.
    if (const char *h = std::getenv("HOME"); h && h[0] == '/')
        return std::string(h);
    // A fixed buffer: an entry larger than it makes getpwuid_r fail, and home gives nothing.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return std::string(found->pw_dir);
    return std::nullopt;
}

// Another copy changes a file of the folder in milliseconds: a short wait is enough.
constexpr std::chrono::seconds patience{2};

} // namespace

std::variant<std::string, ListError> path()
{
    // Only an absolute path counts, as the XDG base directory specification has it.
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/quorndale";
    if (const std::optional<std::string> h = home())
        return *h + "/.local/state/quorndale";
    return ListError{"No home folder is known to keep the program's state in"};
}

std::variant<std::optional<std::string>, ListError> read(std::string_view name)
{
    const auto folder = path();
    if (const auto *error = std::get_if<ListError>(&folder))
        return *error;
    return FileIo::readWhole(std::get<std::string>(folder) + "/" + std::string(name));
}

std::optional<ListError> update(std::string_view name, const Change &change)
{
    const auto folder = path();
    if (const auto *error = std::get_if<ListError>(&folder))
        return *error;
    const std::string &dir = std::get<std::string>(folder);
    if (auto error = FileIo::makeFolders(dir))
        return error;
    const std::string file = dir + "/" + std::string(name);
    // Waits, bounded by patience, for another copy holding the lock; Busy means it never let go in
    // that time.
    auto lock = FileIo::FolderLock::wait(file, patience, patience, {});
    if (auto *error = std::get_if<ListError>(&lock))
        return std::move(*error);
    if (std::holds_alternative<FileIo::FolderLock::Busy>(lock))
        return ListError{"Cannot save " + file + ": another program kept changing it"};
    // Read only now, under the lock, so the change starts from the latest text.
    auto now = read(name);
    if (auto *error = std::get_if<ListError>(&now))
        return std::move(*error);
    const std::optional<std::string> next = change(std::get<std::optional<std::string>>(now));
    // No answer from change means the file stays as it is and nothing is written.
    if (!next)
        return std::nullopt;
    auto saved = FileIo::replace(std::get<FileIo::FolderLock>(lock), file, [&](const auto &write) { write(*next); });
    if (auto *error = std::get_if<ListError>(&saved))
        return std::move(*error);
    return std::nullopt;
}

} // namespace StateFolder
