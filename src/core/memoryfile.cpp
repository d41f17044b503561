#include "memoryfile.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Decode {

namespace {

// How much of a plain form is gathered before it goes to the memory file, and read back at a time.
constexpr std::size_t plainPiece = std::size_t{64} << 10;

// Whether files may grow without limit here: past a file-size limit a write ends a process
// that doesn't ignore SIGXFSZ.
bool unlimitedFiles()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

} // namespace

void PlainForm::append(std::string_view text)
{
    if (!buffer_.empty() && buffer_.size() + text.size() > plainPiece)
        spill();
    if (buffer_.capacity() < plainPiece)
        buffer_.reserve(plainPiece);
    buffer_.append(text);
}

// Moves the gathered text on: into the memory file, made when first needed, or else into
// memory beside what is there.
void PlainForm::spill()
{
    if (fd_.get() < 0 && !inMemory_) {
        fd_ = FileIo::Fd(unlimitedFiles() ? ::memfd_create("quorndale-plain", MFD_CLOEXEC) : -1);
        inMemory_ = fd_.get() < 0;
    }
    if (fd_.get() >= 0) {
        if (FileIo::writeAll(fd_.get(), buffer_) == 0) {
            inFile_ += buffer_.size();
            buffer_.clear();
            return;
        }
        holdInMemory();
    }
    held_.push_back(std::move(buffer_));
    buffer_ = std::string();
}

// The memory file refused more: what it holds comes back into memory, and the rest stays there.
void PlainForm::holdInMemory()
{
    for (std::size_t at = 0; at < inFile_;) {
        std::string piece(std::min(plainPiece, inFile_ - at), '\0');
        const ssize_t n = FileIo::readSomeAt(fd_.get(), piece.data(), piece.size(), off_t(at));
        if (n <= 0)
            throw std::bad_alloc();
        piece.resize(std::size_t(n));
        held_.push_back(std::move(piece));
        at += std::size_t(n);
    }
    fd_.close();
    inFile_ = 0;
    inMemory_ = true;
}

bool PlainForm::forEach(const std::function<bool(std::string_view)> &write) const
{
    if (fd_.get() >= 0) {
        std::string piece(plainPiece, '\0');
        for (std::size_t at = 0; at < inFile_;) {
            const ssize_t n
                    = FileIo::readSomeAt(fd_.get(), piece.data(), std::min(piece.size(), inFile_ - at), off_t(at));
            if (n <= 0)
                throw std::bad_alloc();
            if (!write(std::string_view(piece.data(), std::size_t(n))))
                return false;
            at += std::size_t(n);
        }
    }
    for (const std::string &piece : held_)
        if (!write(piece))
            return false;
    return buffer_.empty() || write(buffer_);
}

} // namespace Decode
