#include "history.h"

#include "decode.h"
#include "encode.h"
#include "fileio.h"
#include "listfolder.h"
#include "merge.h"
#include "sealed.h"
#include "statefolder.h"

#include <QDir>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace History {

namespace {

constexpr std::string_view firstLine = "Quorndale list history v1\n";
constexpr std::string_view indexLine = "Quorndale list history index v1\n";
constexpr std::size_t pieceSize = std::size_t{64} << 10;
constexpr std::size_t abytes = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t streamHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t headerSize = firstLine.size() + 1 + streamHeaderSize;
constexpr std::size_t nameBytes = 16;
constexpr char kdfContext[crypto_kdf_CONTEXTBYTES + 1] = "QrnHist1";
constexpr std::uint64_t streamKeyId = 1;
constexpr std::uint64_t nameKeyId = 2;

static_assert(crypto_kdf_KEYBYTES == Sealed::Key::size);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == crypto_kdf_KEYBYTES);

// The keys of a list's history, wiped when they go.
struct Keys {
    unsigned char form = 0;
    std::array<unsigned char, crypto_kdf_KEYBYTES> stream{};
    std::array<unsigned char, crypto_kdf_KEYBYTES> name{};

    Keys() = default;
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
    ~Keys()
    {
        sodium_memzero(stream.data(), stream.size());
        sodium_memzero(name.data(), name.size());
    }
};

// Derived from the key the list is read and written with, each for one use; nothing for
// the plain form.
std::unique_ptr<Keys> keysFor(const ListKey &key)
{
    if (sodium_init() < 0)
        return nullptr;
    std::array<unsigned char, crypto_kdf_KEYBYTES> master{};
    auto keys = std::make_unique<Keys>();
    switch (key.form()) {
    case Form::Plain:
        return nullptr;
    case Form::Encrypted: {
        // The digest is 128 hex digits: hashed to a key of the length the derivation takes.
        static constexpr std::string_view purpose = "the history of a list in the encrypted form";
        crypto_generichash_state hash;
        crypto_generichash_init(&hash, nullptr, 0, master.size());
        crypto_generichash_update(&hash, reinterpret_cast<const unsigned char *>(purpose.data()), purpose.size());
        crypto_generichash_update(&hash, reinterpret_cast<const unsigned char *>(key.digest().data()),
                                  key.digest().size());
        crypto_generichash_final(&hash, master.data(), master.size());
        sodium_memzero(&hash, sizeof hash);
        keys->form = 1;
        break;
    }
    case Form::Sealed:
        std::memcpy(master.data(), key.sealedKey()->bytes(), master.size());
        keys->form = 2;
        break;
    }
    crypto_kdf_derive_from_key(keys->stream.data(), keys->stream.size(), streamKeyId, kdfContext, master.data());
    crypto_kdf_derive_from_key(keys->name.data(), keys->name.size(), nameKeyId, kdfContext, master.data());
    sodium_memzero(master.data(), master.size());
    return keys;
}

std::string hex(const unsigned char *bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// A version's file name: its text's digest under the name key, so that equal versions share
// one file and the names tell nothing without the list's key.
std::string nameOf(std::string_view plain, const Keys &keys)
{
    unsigned char digest[nameBytes];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(plain.data()), plain.size(),
                       keys.name.data(), keys.name.size());
    return hex(digest, sizeof digest);
}

bool isVersionName(std::string_view name)
{
    return name.size() == 2 * nameBytes && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void seal(std::string_view plain, const Keys &keys, const std::function<void(std::string_view)> &write)
{
    std::string head(firstLine);
    head.push_back(char(keys.form));
    unsigned char streamHeader[streamHeaderSize];
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, streamHeader, keys.stream.data());
    head.append(reinterpret_cast<const char *>(streamHeader), sizeof streamHeader);
    write(head);
    std::vector<unsigned char> out(pieceSize + abytes);
    for (std::size_t at = 0, first = 1;; first = 0) {
        const std::size_t n = std::min(pieceSize, plain.size() - at);
        const bool last = at + n == plain.size();
        unsigned long long written = 0;
        crypto_secretstream_xchacha20poly1305_push(
                &state, out.data(), &written, reinterpret_cast<const unsigned char *>(plain.data() + at), n,
                first ? reinterpret_cast<const unsigned char *>(head.data()) : nullptr, first ? head.size() : 0,
                last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                     : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        write(std::string_view(reinterpret_cast<const char *>(out.data()), std::size_t(written)));
        at += n;
        if (last)
            break;
    }
    sodium_memzero(&state, sizeof state);
}

// The plain text of a version file, or nothing when it is not one under these keys (another
// password's, or damaged).
std::optional<std::string> unseal(std::string_view file, const Keys &keys)
{
    if (file.size() < headerSize || !file.starts_with(firstLine) || file[firstLine.size()] != char(keys.form))
        return std::nullopt;
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(
                &state, reinterpret_cast<const unsigned char *>(file.data() + firstLine.size() + 1), keys.stream.data())
        != 0)
        return std::nullopt;
    std::string plain;
    std::vector<unsigned char> piece(pieceSize);
    std::optional<std::string> whole;
    for (std::size_t at = headerSize; at < file.size();) {
        const std::size_t n = std::min(pieceSize + abytes, file.size() - at);
        unsigned long long got = 0;
        unsigned char tag = 0;
        const bool first = at == headerSize;
        if (crypto_secretstream_xchacha20poly1305_pull(
                    &state, piece.data(), &got, &tag, reinterpret_cast<const unsigned char *>(file.data() + at), n,
                    first ? reinterpret_cast<const unsigned char *>(file.data()) : nullptr, first ? headerSize : 0)
            != 0)
            break;
        plain.append(reinterpret_cast<const char *>(piece.data()), std::size_t(got));
        at += n;
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
            if (at == file.size())
                whole = std::move(plain);
            break;
        }
    }
    sodium_memzero(&state, sizeof state);
    return whole;
}

// The folder of a list's history: by its full path, so that every name of one list (a
// relative one, a link) finds the same history.
std::variant<std::string, ListError> folderFor(const std::string &listPath)
{
    const auto state = StateFolder::path();
    if (const auto *error = std::get_if<ListError>(&state))
        return *error;
    const std::string target = FileIo::writeTarget(listPath);
    std::string folder = FileIo::folderOf(target);
    if (char *real = ::realpath(folder.c_str(), nullptr)) {
        folder = real;
        std::free(real);
    } else {
        folder = QDir::current().absoluteFilePath(QString::fromStdString(folder)).toStdString();
    }
    const std::string full = folder + "/" + ListFolder::fileName(target);
    unsigned char digest[nameBytes];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(full.data()), full.size(),
                       nullptr, 0);
    return std::get<std::string>(state) + "/history/" + hex(digest, sizeof digest);
}

struct Entry {
    std::string name;
    bool saved = false;
    std::size_t bytes = 0;
};

// The index of a history, oldest first: nothing when there is none yet; lines that can't be
// read are left out.
std::variant<std::vector<Entry>, ListError> readIndex(const std::string &folder)
{
    auto read = FileIo::readWhole(folder + "/index");
    if (auto *error = std::get_if<ListError>(&read))
        return std::move(*error);
    const std::optional<std::string> &text = std::get<std::optional<std::string>>(read);
    std::vector<Entry> entries;
    if (!text || !text->starts_with(indexLine))
        return entries;
    std::string_view rest = std::string_view(*text).substr(indexLine.size());
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // NAME s|r BYTES
        if (line.size() < 2 * nameBytes + 4 || line[2 * nameBytes] != ' ' || line[2 * nameBytes + 2] != ' ')
            continue;
        Entry e{std::string(line.substr(0, 2 * nameBytes)), line[2 * nameBytes + 1] == 's', 0};
        const std::string_view bytes = line.substr(2 * nameBytes + 3);
        if (!isVersionName(e.name)
            || std::from_chars(bytes.data(), bytes.data() + bytes.size(), e.bytes).ptr != bytes.data() + bytes.size())
            continue;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string indexText(const std::vector<Entry> &entries)
{
    std::string text(indexLine);
    for (const Entry &e : entries)
        text += e.name + (e.saved ? " s " : " r ") + std::to_string(e.bytes) + "\n";
    return text;
}

// A version's bytes, or nothing when they can't be had whole.
std::optional<std::string> versionBytes(const std::string &path)
{
    auto read = FileIo::readWhole(path);
    auto *got = std::get_if<std::optional<std::string>>(&read);
    return got ? std::move(*got) : std::nullopt;
}

// A version's records from its plain text.
std::optional<Apps> recordsOf(std::string plain)
{
    if (plain.empty())
        return Apps{};
    OpenResult r = Decode::textopen(std::move(plain), ListKey::plain(), "history");
    if (auto *apps = std::get_if<Apps>(&r))
        return std::move(*apps);
    return std::nullopt;
}

} // namespace

namespace {

std::optional<ListError> rememberVersion(const std::string &listPath, const ListKey &key, const Apps &apps,
                                         Source source)
{
    const std::unique_ptr<Keys> keys = keysFor(key);
    if (!keys)
        return std::nullopt;
    try {
        const auto folder = folderFor(listPath);
        if (const auto *error = std::get_if<ListError>(&folder))
            return *error;
        const std::string &dir = std::get<std::string>(folder);
        if (auto error = FileIo::makeFolders(dir))
            return error;
        const std::string plain = Encode::plainform(apps);
        const std::string name = nameOf(plain, *keys);
        const std::string indexPath = dir + "/index";
        // Another copy of the program remembers in milliseconds.
        auto lock = FileIo::FolderLock::wait(indexPath, std::chrono::seconds(2), std::chrono::seconds(2), {});
        if (auto *error = std::get_if<ListError>(&lock))
            return std::move(*error);
        if (std::holds_alternative<FileIo::FolderLock::Busy>(lock))
            return ListError{"Cannot save " + indexPath + ": another program kept changing it"};
        const FileIo::FolderLock &held = std::get<FileIo::FolderLock>(lock);
        auto read = readIndex(dir);
        if (auto *error = std::get_if<ListError>(&read))
            return std::move(*error);
        std::vector<Entry> &entries = std::get<std::vector<Entry>>(read);

        const bool saved = source == Source::Saved;
        const auto known = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.name == name; });
        const std::string file = dir + "/" + name;
        if (known != entries.end() && FileIo::nameTaken(file)) {
            // Known already: now the newest.
            Entry e = *known;
            e.saved = e.saved || saved;
            entries.erase(known);
            entries.push_back(std::move(e));
        } else {
            if (known != entries.end())
                entries.erase(known);
            std::size_t bytes = 0;
            auto written = FileIo::replace(held, file, [&](const auto &write) {
                seal(plain, *keys, [&](std::string_view piece) {
                    bytes += piece.size();
                    write(piece);
                });
            });
            if (auto *error = std::get_if<ListError>(&written))
                return std::move(*error);
            entries.push_back({name, saved, bytes});
        }
        // The oldest go first, while there are too many or they take too much room.
        std::size_t total = 0;
        for (const Entry &e : entries)
            total += e.bytes;
        std::size_t dropped = 0;
        while (entries.size() - dropped > keptAlways && (entries.size() - dropped > maxVersions || total > maxBytes)) {
            total -= entries[dropped].bytes;
            ++dropped;
        }
        entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(dropped));
        auto indexed = FileIo::replace(held, indexPath, [&](const auto &write) { write(indexText(entries)); });
        if (auto *error = std::get_if<ListError>(&indexed))
            return std::move(*error);
        // The files no version of the index names: those just dropped, and any a failed
        // change left behind.
        QDir folderNow(QString::fromStdString(dir));
        for (const QString &entry : folderNow.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const std::string n = entry.toStdString();
            if (isVersionName(n)
                && std::none_of(entries.begin(), entries.end(), [&](const Entry &e) { return e.name == n; }))
                ::unlink((dir + "/" + n).c_str());
        }
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        return ListError{"Cannot remember a version of " + listPath + ": not enough memory"};
    }
}

} // namespace

std::optional<ListError> remember(const std::string &listPath, const ListKey &key, const Apps &apps, Source source)
{
    std::optional<ListError> error = rememberVersion(listPath, key, apps, source);
    if (error)
        error->message = "This version of " + listPath + " is not remembered for merging conflict copies later ("
                + error->message + ")";
    return error;
}

std::variant<std::optional<Apps>, ListError> baseFor(const std::string &listPath, const ListKey &key, const Apps &list,
                                                     const Apps &copy)
{
    const std::unique_ptr<Keys> keys = keysFor(key);
    if (!keys)
        return std::optional<Apps>();
    try {
        const auto folder = folderFor(listPath);
        if (const auto *error = std::get_if<ListError>(&folder))
            return *error;
        const std::string &dir = std::get<std::string>(folder);
        auto read = readIndex(dir);
        if (auto *error = std::get_if<ListError>(&read))
            return std::move(*error);
        const std::vector<Entry> &entries = std::get<std::vector<Entry>>(read);
        const std::string listName = nameOf(Encode::plainform(list), *keys);
        const std::string copyName = nameOf(Encode::plainform(copy), *keys);
        auto savedAt = [&](const std::string &name) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].name == name && entries[i].saved)
                    return i;
            return std::nullopt;
        };
        // This computer's side: the list, unless the copy is what was saved here (a sync tool
        // put the other computer's version in its place), or was saved here first.
        const std::optional<std::size_t> listSaved = savedAt(listName);
        const std::optional<std::size_t> copySaved = savedAt(copyName);
        const bool copyIsOurs = copySaved && (!listSaved || *copySaved < *listSaved);

        // The other computer's side started from a version this computer had before its own
        // side: of those remembered before it, the one nearest the other side. A measure of
        // both sides together would take one of this computer's later versions, all as far
        // apart, or nearer once both sides made the same change: the changes made here before
        // it would count as removed there. Among equals the farthest from this side (the
        // start of its changes), then the older. A version remembered after this side (the
        // other side's, read once the sync tool put it here) only when none was before.
        const std::string &oursName = copyIsOurs ? copyName : listName;
        std::size_t oursAt = entries.size();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == oursName)
                oursAt = i;

        struct Best {
            bool after;
            std::size_t fromTheirs;
            std::size_t fromOurs;
            Apps apps;
        };
        auto better = [](const Best &a, const Best &b) {
            if (a.after != b.after)
                return !a.after;
            if (a.fromTheirs != b.fromTheirs)
                return a.fromTheirs < b.fromTheirs;
            return a.fromOurs > b.fromOurs;
        };
        std::optional<Best> best;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry &e = entries[i];
            if (e.name == listName || e.name == copyName)
                continue;
            const std::optional<std::string> bytes = versionBytes(dir + "/" + e.name);
            std::optional<std::string> plain = bytes ? unseal(*bytes, *keys) : std::nullopt;
            std::optional<Apps> version = plain ? recordsOf(std::move(*plain)) : std::nullopt;
            if (!version)
                continue;
            const std::size_t fromList = Merge::distance(*version, list);
            const std::size_t fromCopy = Merge::distance(*version, copy);
            Best candidate{i > oursAt, copyIsOurs ? fromList : fromCopy, copyIsOurs ? fromCopy : fromList,
                           std::move(*version)};
            // Oldest first: an equal later one does not replace it.
            if (!best || better(candidate, *best))
                best = std::move(candidate);
        }
        if (!best)
            return std::optional<Apps>();
        return std::optional<Apps>(std::move(best->apps));
    } catch (const std::bad_alloc &) {
        return ListError{"Cannot read the remembered versions of " + listPath + ": not enough memory"};
    }
}

Size sizeOf(const std::string &listPath)
{
    Size size;
    const auto folder = folderFor(listPath);
    if (!std::holds_alternative<std::string>(folder))
        return size;
    const auto read = readIndex(std::get<std::string>(folder));
    if (const auto *entries = std::get_if<std::vector<Entry>>(&read)) {
        size.versions = entries->size();
        for (const Entry &e : *entries)
            size.bytes += e.bytes;
    }
    return size;
}

} // namespace History
