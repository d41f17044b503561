#include "fileio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileIo {

namespace {

Identity identityOf(const struct stat &st)
{
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// "a FIFO" for the message "it is a FIFO, not a list file".
const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a regular file";
}

std::string notAListFile(mode_t mode)
{
    const std::string kind = kindOf(mode);
    return kind.starts_with("not ") ? "it is " + kind : "it is " + kind + ", not a list file";
}

ListError cannot(std::string_view verb, const std::string &path, const std::string &cause)
{
    return ListError{"Cannot " + std::string(verb) + " " + path + ": " + cause};
}

// The content is what it was: same file, size and modification time. (A rename over the
// file moves its change time, as its link count drops, but leaves what it holds alone.)
bool sameContent(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
            && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Our temporary files: the prefix and six characters of mkstemp's.
constexpr std::string_view temporaryPrefix = ".quorndale-";

bool isOurTemporary(std::string_view name)
{
    return name.size() == temporaryPrefix.size() + 6 && name.starts_with(temporaryPrefix);
}

// Removes the temporary files of saves that ended without cleaning up (a kill, a crash). A
// save holds a lock on its temporary file while it lives, so a file nobody holds is left over.
void removeLeftovers(const std::string &folder, const std::string &mine)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isOurTemporary(name) || folder + "/" + std::string(name) == mine)
            continue;
        Fd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string describe(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

std::variant<Identity, Missing, ListError> identify(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Missing{};
        return cannot("read", path, describe(errno));
    }
    if (!S_ISREG(st.st_mode))
        return cannot("read", path, notAListFile(st.st_mode));
    return identityOf(st);
}

std::variant<Read, Stopped, Changed, ListError> readChunks(const std::string &path, std::size_t chunkSize,
                                                           const Chunk &consume)
{
    auto fail = [&](const std::string &cause) { return cannot("read", path, cause); };
    // Look before opening: opening a device can have effects of its own.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return fail(describe(errno));
    if (!S_ISREG(before.st_mode))
        return fail(notAListFile(before.st_mode));
    // Non-blocking, in case the name became a FIFO since: its open would wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return fail(describe(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return fail(describe(errno));
    if (!S_ISREG(opened.st_mode))
        return fail(notAListFile(opened.st_mode));

    const std::size_t size = chunkSize == 0 ? 1 : chunkSize;
    std::unique_ptr<char[]> buffer(new char[size]);
    std::int64_t total = 0;
    bool stopped = false;
    for (;;) {
        const ssize_t n = readSome(fd.get(), buffer.get(), size);
        if (n < 0)
            return fail(describe(errno));
        if (n == 0)
            break;
        total += n;
        if (total > opened.st_size)
            return Changed{};
        if (!consume(std::string_view(buffer.get(), std::size_t(n)))) {
            stopped = true;
            break;
        }
    }
    // A read cut short or a file rewritten in place shows in its size or its times.
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0)
        return fail(describe(errno));
    if (!sameContent(after, opened) || (!stopped && total != opened.st_size))
        return Changed{};
    if (stopped)
        return Stopped{};
    struct stat now {};
    const bool replaced = after.st_nlink == 0 || ::stat(path.c_str(), &now) != 0 || now.st_dev != after.st_dev
            || now.st_ino != after.st_ino;
    return Read{identityOf(after), replaced};
}

std::string writeTarget(const std::string &path)
{
    std::string target = path;
    // The kernel gives up after 40 links; so do we, and the open then reports the loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::string link(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size())
            return target;
        link.resize(std::size_t(n));
        target = link.starts_with('/') ? link : folderOf(target) + "/" + link;
    }
    return target;
}

bool nameTaken(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::variant<Identity, ListError> replace(const FolderLock &lock, const std::string &path, const Producer &produce)
{
    auto fail = [&](const std::string &cause) { return cannot("save", path, cause); };
    const std::string target = writeTarget(path);
    if (!lock.covers(path))
        return fail("its folder is not locked against other saves");
    struct stat old {};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return fail(notAListFile(old.st_mode));
        exists = true;
        // Renaming over a file needs only the folder's permission: ask the file's own.
        if (::access(target.c_str(), W_OK) != 0) {
            if (errno == EACCES || errno == EPERM)
                return fail("it is write-protected");
            return fail(describe(errno));
        }
    } else if (errno != ENOENT) {
        return fail(describe(errno));
    }

    // A short name of its own, so that any name that can be created can be saved.
    const std::string folder = folderOf(target);
    std::string temporary = folder + "/" + std::string(temporaryPrefix) + "XXXXXX";
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(describe(errno));
    // Held while this save lives: the next save in the folder removes only files nobody holds.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    bool keep = false;
    struct RemoveUnlessKept {
        const std::string &name;
        const bool &keep;
        ~RemoveUnlessKept()
        {
            if (!keep)
                ::unlink(name.c_str());
        }
    } removeUnlessKept{temporary, keep};

    removeLeftovers(folder, temporary);

    int error = 0;
    try {
        produce([&](std::string_view piece) {
            if (error == 0)
                error = writeAll(fd.get(), piece);
        });
    } catch (const std::bad_alloc &) {
        return fail("not enough memory");
    }
    if (error != 0)
        return fail(describe(error));
    if (::fdatasync(fd.get()) != 0)
        return fail(describe(errno));

    // Owner first: changing it may clear set-ID bits that the mode then puts back.
    struct stat mine {};
    if (::fstat(fd.get(), &mine) != 0)
        return fail(describe(errno));
    if (exists && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)
        && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0)
        return fail("cannot keep the file's owner and group (" + describe(errno) + ")");
    if (::fchmod(fd.get(), exists ? (old.st_mode & 07777) : (S_IRUSR | S_IWUSR)) != 0)
        return fail(describe(errno));

    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(describe(errno));
    keep = true;
    // The rename changes the file's change time: take the identity after it.
    struct stat placed {};
    const bool known = ::fstat(fd.get(), &placed) == 0;
    const int closeError = fd.close();
    if (!known)
        return fail(describe(errno));
    if (closeError != 0)
        return fail(describe(closeError));
    // The rename is on disk only once the folder is.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL)
        return fail(describe(errno));
    return identityOf(placed);
}

std::optional<ListError> cannotSave(const std::string &path)
{
    struct stat st {};
    if (::stat(writeTarget(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return cannot("save", path, notAListFile(st.st_mode));
    return std::nullopt;
}

std::variant<Identity, Exists, ListError> create(const std::string &path)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() < 0) {
        const int error = errno;
        if (error != EEXIST)
            return cannot("create", path, describe(error));
        // Only a list file, or a link to where one may be written, can be started anew.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return cannot("create", path, notAListFile(st.st_mode));
        return Exists{};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return cannot("create", path, describe(errno));
    if (const int error = fd.close(); error != 0)
        return cannot("create", path, describe(error));
    return identityOf(st);
}

namespace {

std::variant<FolderLock::Busy, ListError, int> tryLock(const std::string &path)
{
    const std::string folder = folderOf(writeTarget(path));
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return cannot("save", path, describe(errno));
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return fd.release();
        if (errno == EWOULDBLOCK)
            return FolderLock::Busy{};
        if (errno != EINTR)
            return cannot("save", path, "cannot lock its folder (" + describe(errno) + ")");
    }
}

} // namespace

FolderLock::Outcome FolderLock::take(const std::string &path)
{
    auto tried = tryLock(path);
    if (const int *fd = std::get_if<int>(&tried))
        return FolderLock(*fd);
    if (auto *error = std::get_if<ListError>(&tried))
        return std::move(*error);
    return Busy{};
}

FolderLock::Outcome FolderLock::wait(const std::string &path, std::chrono::milliseconds patience,
                                     std::chrono::milliseconds sayAfter, const std::function<void()> &waiting)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool said = false;
    for (;;) {
        Outcome outcome = take(path);
        if (!std::holds_alternative<Busy>(outcome))
            return outcome;
        const Clock::duration waited = Clock::now() - start;
        if (waited >= patience)
            return outcome;
        if (!said && waited >= sayAfter && waiting) {
            waiting();
            said = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ListError FolderLock::busyError(const std::string &path)
{
    return cannot("save", path, "another program is saving a list of its folder; try again in a moment");
}

ListError FolderLock::stayedBusyError(const std::string &path, std::chrono::seconds patience)
{
    return cannot("save", path,
                  "another program kept saving a list of its folder for " + std::to_string(patience.count())
                          + " seconds; nothing was changed");
}

bool FolderLock::covers(const std::string &path) const
{
    // The folder itself, not its name: a folder moved away and another put in its place is
    // not locked, and a folder reached by another name is.
    struct stat held {};
    struct stat now {};
    return fd_.get() >= 0 && ::fstat(fd_.get(), &held) == 0 && ::stat(folderOf(writeTarget(path)).c_str(), &now) == 0
            && S_ISDIR(now.st_mode) && held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int Fd::release() { return std::exchange(fd_, -1); }

int Fd::close()
{
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

std::variant<std::optional<std::string>, ListError> readWhole(const std::string &path)
{
    if (std::holds_alternative<Missing>(identify(path)))
        return std::nullopt;
    std::string text;
    const auto read = readChunks(path, std::size_t{1} << 16, [&](std::string_view chunk) {
        text.append(chunk);
        return true;
    });
    if (const auto *error = std::get_if<ListError>(&read))
        return *error;
    if (std::holds_alternative<Changed>(read))
        return cannot("read", path, "it changed while it was read");
    return std::optional<std::string>(std::move(text));
}

std::optional<ListError> makeFolders(const std::string &folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return std::nullopt;
        return ListError{"Cannot use the folder " + folder + ": it is not a folder"};
    }
    // Below a file (ENOTDIR), the file above is named, as the folder that isn't one.
    if (errno != ENOENT && errno != ENOTDIR)
        return ListError{"Cannot use the folder " + folder + ": " + describe(errno)};
    if (const std::string above = folderOf(folder); above != folder)
        if (auto error = makeFolders(above))
            return error;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return ListError{"Cannot create the folder " + folder + ": " + describe(errno)};
    return std::nullopt;
}

int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

ssize_t readSome(int fd, char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t readSomeAt(int fd, char *buffer, std::size_t size, off_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace FileIo
