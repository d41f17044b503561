/*
 * Turns a record list into a list file's bytes and writes them while the file's folder is locked.
 * plainform lays the records out through Layout, and save streams that text through
 * FileIo::replace in one of three ways: as it is, as hex from encodeTo, or through Sealed::seal.
 * saveCopy and writeout differ mainly in how they get the lock: saveCopy takes it at once, while
 * writeout waits up to lockPatience. saveCopy also hands the file and key to
 * SealedLists::remember. The lock stays held until save returns.
 */
#include "encode.h"

#include "layout.h"
#include "sealed.h"
#include "sealedlists.h"

#include <QCryptographicHash>

#include <sodium.h>

#include <array>

namespace Encode {

namespace {

// Feeds the encrypted form of `plain` to `out` in pieces, so that a large list never
// needs its whole encrypted text in memory.
template <typename Out>
void encodeTo(std::string_view plain, std::string_view passwd, Out &&out)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string buffer;
    constexpr std::size_t flushAt = std::size_t{1} << 16;
    // No byte adds more than two passwords' worth, so the buffer never grows past this capacity. A
    // reallocation would leave copies of passwd in freed memory that the final wipe could not
    // reach.
    buffer.reserve(flushAt + 2 * passwd.size() + 2);
    auto put = [&](unsigned nibble) {
        // A zero nibble becomes the whole passwd. For example, byte 0x0A gives passwd then "a",
        // and byte 0x41 gives "41".
        if (nibble == 0)
            buffer.append(passwd);
        else
            buffer.push_back(digits[nibble]);
    };
    for (unsigned char c : plain) {
        put(c >> 4);
        put(c & 0xF);
        // Pieces are flushed at about 64 KiB, so `out` never sees the whole encoded text at once.
        if (buffer.size() >= flushAt) {
            out(std::string_view(buffer));
            buffer.clear();
        }
    }
    if (!buffer.empty())
        out(std::string_view(buffer));
    // It held copies of the digest.
    sodium_memzero(buffer.data(), buffer.capacity());
}

} // namespace

std::string passdigest(std::string_view password)
{
    // Hex made straight into the one string given back: no other copy of the digest is left
    // in freed memory. (The hash object's own state is Qt's, and can't be wiped from here.)
    static constexpr char digits[] = "0123456789abcdef";
    QCryptographicHash hash(QCryptographicHash::Sha3_512);
    hash.addData(QByteArrayView(password.data(), qsizetype(password.size())));
    const QByteArrayView raw = hash.resultView();
    std::string hex;
    // SHA3-512 gives 64 bytes, so the string holds exactly 128 characters. Because nothing is
    // reallocated, no partial copy of the digest is left behind.
    hex.reserve(std::size_t(raw.size()) * 2);
    for (const char byte : raw) {
        const auto b = static_cast<unsigned char>(byte);
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0xF]);
    }
    return hex;
}

std::string plainform(const Apps &apps)
{
    std::string out;
    for (const AppRecord &app : apps)
        Layout::appendRecord(out, app);
    return out;
}

std::string enc(std::string_view writecontent, std::string_view passwd)
{
    std::string out;
    encodeTo(writecontent, passwd, [&](std::string_view piece) { out.append(piece); });
    return out;
}

std::variant<FileIo::Identity, ListError> save(const Apps &apps, const std::string &filename, const ListKey &key,
                                               const FileIo::FolderLock &lock)
{
    std::string plain;
    // The plain text is built before replace runs, so running out of memory here is reported
    // before any temporary file exists.
    try {
        plain = plainform(apps);
    } catch (const std::bad_alloc &) {
        return ListError{"Cannot save " + filename + ": not enough memory"};
    }
    return FileIo::replace(lock, filename, [&](const auto &write) {
        switch (key.form()) {
        case Form::Plain:
            write(plain);
            break;
        case Form::Encrypted:
            // The key's digest stands in for every zero nibble, exactly as enc does, but it is
            // written in pieces.
            encodeTo(plain, key.digest(), write);
            break;
        case Form::Sealed:
            Sealed::seal(plain, *key.sealedKey(), write);
            break;
        }
    });
}

std::optional<ListError> saveCopy(const Apps &apps, const std::string &filename, const ListKey &key)
{
    // The lock is taken without waiting: if another program is saving in the folder, the copy
    // fails with busyError.
    auto lock = FileIo::FolderLock::take(filename);
    if (auto *error = std::get_if<ListError>(&lock))
        return std::move(*error);
    if (std::holds_alternative<FileIo::FolderLock::Busy>(lock))
        return FileIo::FolderLock::busyError(filename);
    auto saved = save(apps, filename, key, std::get<FileIo::FolderLock>(lock));
    if (auto *error = std::get_if<ListError>(&saved))
        return std::move(*error);
    // Nothing to remember of a copy in another form.
    if (std::optional<ListError> error = SealedLists::remember(filename, key))
        return ListError{filename + " is saved, but not remembered as sealed: " + error->message};
    return std::nullopt;
}

std::optional<ListError> writeout(const Apps &apps, const std::string &filename, const ListKey &key,
                                  const std::function<void()> &waiting)
{
    // Polls until the lock frees up, for at most lockPatience, and calls `waiting` once after one
    // second.
    auto lock = FileIo::FolderLock::wait(filename, lockPatience, std::chrono::seconds(1), waiting);
    if (auto *error = std::get_if<ListError>(&lock))
        return std::move(*error);
    if (std::holds_alternative<FileIo::FolderLock::Busy>(lock))
        return FileIo::FolderLock::stayedBusyError(filename, lockPatience);
    auto saved = save(apps, filename, key, std::get<FileIo::FolderLock>(lock));
    if (auto *error = std::get_if<ListError>(&saved))
        return std::move(*error);
    return std::nullopt;
}

} // namespace Encode
