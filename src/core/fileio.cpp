#include "fileio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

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

// Closes a descriptor when it goes out of scope, unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now; the error number of a failed close, or 0.
    int close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes, int &error)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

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

std::variant<Identity, Stopped, ListError> readChunks(const std::string &path, std::size_t chunkSize,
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
    const Identity start = identityOf(opened);
    const std::string changed = "it changed while reading; try again";

    const std::size_t size = chunkSize == 0 ? 1 : chunkSize;
    std::unique_ptr<char[]> buffer(new char[size]);
    std::int64_t total = 0;
    bool stopped = false;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(describe(errno));
        }
        if (n == 0)
            break;
        total += n;
        if (total > start.size)
            return fail(changed);
        if (!consume(std::string_view(buffer.get(), std::size_t(n)))) {
            stopped = true;
            break;
        }
    }
    // A read cut short or a file rewritten in place shows in its size or its times.
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0)
        return fail(describe(errno));
    if (identityOf(after) != start || (!stopped && total != start.size))
        return fail(changed);
    if (stopped)
        return Stopped{};
    return start;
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

std::variant<Identity, ListError> replace(const std::string &path, const Producer &produce)
{
    auto fail = [&](const std::string &cause) { return cannot("save", path, cause); };
    const std::string target = writeTarget(path);
    struct stat old {};
    bool exists = false;
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return fail(notAListFile(old.st_mode));
        exists = true;
    } else if (errno != ENOENT) {
        return fail(describe(errno));
    }

    // A short name of its own, so that any name that can be created can be saved.
    const std::string folder = folderOf(target);
    std::string temporary = folder + "/.quorndale-XXXXXX";
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(describe(errno));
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

    int error = 0;
    bool ok = true;
    try {
        produce([&](std::string_view piece) {
            if (ok)
                ok = writeAll(fd.get(), piece, error);
        });
    } catch (const std::bad_alloc &) {
        return fail("not enough memory");
    }
    if (!ok)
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

FolderLock::FolderLock(const std::string &path)
{
    fd_ = ::open(folderOf(writeTarget(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    // Another copy holds it only while it checks and saves: wait for that, not forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd_);
    fd_ = -1;
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace FileIo
