// libFuzzer target: arbitrary bytes through the list-file readers, in the plain, the
// encrypted and the sealed form, from memory and from a file. Besides crashes, leaks and
// undefined behaviour it checks what the forms promise:
//  - small inputs give the same outcome and records as the clear-but-slow Reference reader,
//    and the same decoded text for short keys of any kind; a text marked as sealed is
//    neither of the other forms;
//  - reading a file gives what reading the same bytes from memory gives, also when the
//    encrypted form is read in pieces small enough to cut copies of the key, with the key
//    and with short keys of any kind; where the file is not UTF-8, the encrypted form's
//    reader may stop at the first piece that can't be the encrypted form and give
//    WrongForm instead of the error;
//  - the sealed form, under a key made once at the least cost: the bytes as they are, after
//    a valid header, and after valid first pieces (which random bytes never get past) read
//    as the Reference opens them, from memory, whole from a file and in pieces of 1 to 160
//    bytes (more for long files), message for message; records come only from a file that
//    checked out whole;
//  - any text sealed reads back as its records, and a flipped byte, a cut or an added byte
//    anywhere in the sealed file is refused, without a word of the text in the message;
//    pieces that check out, one of them under a tag of the input's choosing, read as the
//    Reference reads them;
//  - unlocking with the password finds the form the file says it is in;
//  - any UTF-8 text hidden in the encrypted form comes back unchanged, and reads as it does
//    in the sealed form and in the plain form (where the plain form needs the text to hold
//    "App" and not to be marked as sealed);
//  - records whose values avoid what the plain form can't hold read back as written, in
//    every form.
// At start-up, sealed seeds under the fuzzer's key are written into the first corpus folder
// named on the command line, unless they are there already.
#include "decode.h"
#include "encode.h"
#include "reference.h"
#include "sealed.h"
#include "sealedpieces.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr auto npos = std::string::npos;
constexpr std::size_t referenceUpTo = 4096;

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond);                            \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// The key of every new list file. The round trip of the encrypted form is exact when the key
// holds a "0" and no proper prefix of it is also a suffix: then no copy of the key can
// straddle the digits around it, and the reader's left-to-right replacement finds only the
// copies the writer put there.
const std::string &theKey()
{
    static const std::string key = [] {
        std::string k = Encode::passdigest("");
        CHECK(k.find('0') != npos);
        for (std::size_t n = 1; n < k.size(); ++n)
            CHECK(k.compare(0, n, k, k.size() - n, n) != 0);
        return k;
    }();
    return key;
}

// A key other than a digest, and the text after it, from an input of at least one byte.
// Short keys of any bytes (line ends and bytes that are not ASCII included) that overlap
// themselves ("aa" in "aaa") test the left-to-right replacement that a digest never puts to
// the test; when the first byte's high bit is set, the short key repeated to a digest's
// length does the same for the digest's own fast path.
std::pair<std::string, std::string_view> keyFrom(std::string_view bytes)
{
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    const std::size_t keyLength = std::min<std::size_t>(first % 8, bytes.size() - 1);
    std::string key(bytes.substr(1, keyLength));
    if ((first & 0x80) && !key.empty()) {
        while (key.size() < 128)
            key += key;
        key.resize(128);
    }
    return {key, bytes.substr(1 + keyLength)};
}

// The file the reader opens: a memory file reached through /proc, so no disk is touched.
const std::string &scratchPath()
{
    static const std::string path = [] {
        const int fd = memfd_create("quorndale-fuzz", 0);
        CHECK(fd >= 0);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void putFile(std::string_view bytes)
{
    const int fd = std::stoi(scratchPath().substr(sizeof "/proc/self/fd/" - 1));
    CHECK(ftruncate(fd, 0) == 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        CHECK(n > 0);
        done += std::size_t(n);
    }
}

bool same(const OpenResult &a, const OpenResult &b)
{
    if (a.index() != b.index())
        return false;
    if (auto *x = std::get_if<Apps>(&a))
        return *x == std::get<Apps>(b);
    if (auto *x = std::get_if<ListError>(&a))
        return x->message == std::get<ListError>(b).message;
    return true;
}

bool matches(const OpenResult &got, const Reference::Result &want)
{
    switch (want.outcome) {
    case Reference::Outcome::Records:
        return std::holds_alternative<Apps>(got) && std::get<Apps>(got) == want.apps;
    case Reference::Outcome::WrongForm:
        return std::holds_alternative<WrongForm>(got);
    case Reference::Outcome::Error:
        return std::holds_alternative<ListError>(got);
    }
    return false;
}

// What reading the encrypted form of a file gives against what reading the bytes whole gives.
bool streamAgrees(const OpenResult &got, const OpenResult &whole, bool utf8)
{
    return same(got, whole) || (!utf8 && std::holds_alternative<WrongForm>(got));
}

bool streamMatches(const OpenResult &got, const Reference::Result &want, bool utf8)
{
    return matches(got, want) || (!utf8 && std::holds_alternative<WrongForm>(got));
}

bool isApps(const OpenResult &r, const Apps &want)
{
    return std::holds_alternative<Apps>(r) && std::get<Apps>(r) == want;
}

// Changes a value until the plain form can hold it: no tabs or line breaks, no tag texts,
// no blanks at either end; paths and extensions without ">" and ","; extensions not
// starting with "<".
std::string makeSafe(std::string v, bool pathOrExtension, bool extension)
{
    static constexpr std::string_view tags[]
            = {"[App]", "[/App]", "[Name]", "[/Name]", "[URL]", "[/URL]", "[URI]", "[/URI]"};
    auto drop = [&](auto unwanted) { std::erase_if(v, unwanted); };
    drop([](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    if (pathOrExtension)
        drop([](char c) { return c == '>' || c == ','; });
    for (std::string_view tag : tags)
        if (v.find(tag) != npos) {
            drop([](char c) { return c == '['; });
            break;
        }
    for (bool changed = true; changed;) {
        changed = false;
        if (!v.empty() && (v.front() == ' ' || (extension && v.front() == '<'))) {
            v.erase(0, 1);
            changed = true;
        }
        if (!v.empty() && v.back() == ' ') {
            v.pop_back();
            changed = true;
        }
    }
    return v;
}

Apps makeSafe(const Apps &records)
{
    AppValues apps = toValues(records);
    for (AppValue &app : apps) {
        app.name() = makeSafe(app.name(), false, false);
        app.url() = makeSafe(app.url(), false, false);
        for (PathEntry &entry : app.paths) {
            entry.path = makeSafe(entry.path, true, false);
            for (std::string &ext : entry.extensions)
                ext = makeSafe(ext, true, true);
        }
    }
    return toRecords(apps);
}

// Whether two outcomes are the same but for the file name in a message.
bool alike(const OpenResult &a, const OpenResult &b)
{
    if (a.index() != b.index())
        return false;
    const auto *x = std::get_if<Apps>(&a);
    return !x || *x == std::get<Apps>(b);
}

std::uint64_t hashOf(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037u; // FNV-1a
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211u;
    return h;
}

// The fuzzer's password: the empty one, whose digest is theKey(), so that unlocking a file
// that isn't sealed reads it as the checks above do.
constexpr std::string_view password = "";

// The fuzzer's sealed key: Argon2id at the least cost it allows, so that making it costs
// nothing worth counting, under a fixed salt, so that files sealed under it stay valid from
// run to run.
const Sealed::KeyPtr &sealedKey()
{
    static const Sealed::KeyPtr key = [] {
        constexpr std::string_view salt = "quorndale-fuzzer";
        Sealed::KeyHeader header;
        header.params = {Sealed::minOpslimit, Sealed::minMemlimitKiB};
        static_assert(salt.size() == std::tuple_size_v<decltype(header.salt)>);
        std::copy(salt.begin(), salt.end(), header.salt.begin());
        auto derived = Sealed::derive(password, header);
        CHECK(std::holds_alternative<Sealed::KeyPtr>(derived));
        return std::get<Sealed::KeyPtr>(std::move(derived));
    }();
    return key;
}

std::string seal(std::string_view plain, std::uint32_t pieceSize = Sealed::minPieceSize)
{
    std::string out;
    Sealed::seal(
            plain, *sealedKey(), [&](std::string_view b) { out.append(b); }, pieceSize);
    return out;
}

constexpr std::size_t pieceOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;

// A list sealed in three pieces of the least size, made once.
const std::string &threePieces()
{
    static const std::string file = [] {
        Apps apps;
        for (int i = 0; i < 20; ++i) {
            const std::string n = "printer" + std::to_string(i);
            apps.push_back({n + " web", n + "/", {{"status", {"html", "php"}}, {"admin", {}}}});
        }
        const std::string text = Encode::plainform(apps);
        CHECK(text.size() > 2 * Sealed::minPieceSize && text.size() < 3 * Sealed::minPieceSize);
        return seal(text);
    }();
    return file;
}

// The text in pieces of the least size that the key checks, much as the writer makes them
// but for the tag of the piece `choice` picks, which it also picks: files that only a holder
// of the key could make.
std::string craft(std::string_view text, std::uint64_t choice)
{
    constexpr unsigned char tags[]
            = {crypto_secretstream_xchacha20poly1305_TAG_MESSAGE, crypto_secretstream_xchacha20poly1305_TAG_PUSH,
               crypto_secretstream_xchacha20poly1305_TAG_REKEY, crypto_secretstream_xchacha20poly1305_TAG_FINAL};
    // The last piece holds the rest, possibly nothing.
    const std::size_t count = text.size() / Sealed::minPieceSize + 1;
    std::vector<std::pair<std::string, unsigned char>> pieces;
    for (std::size_t i = 0; i < count; ++i)
        pieces.emplace_back(text.substr(std::min(text.size(), i * Sealed::minPieceSize), Sealed::minPieceSize),
                            i + 1 == count ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                           : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    pieces[choice % count].second = tags[(choice >> 16) % std::size(tags)];
    return sealPieces(*sealedKey(), threePieces().substr(0, Sealed::headerSize), pieces);
}

// The reads of a whole file take it in chunks of the reader's default size once an input;
// the others in chunks of this size, which hold most files whole and which AddressSanitizer's
// allocator keeps at hand: it maps and unmaps a buffer of the default size on every read,
// which costs more than the read.
constexpr std::size_t wholeChunk = std::size_t{80} << 10;

// Pieces of `least` bytes and one more for every 256 bytes of a file, so that a read stays a
// few hundred pieces.
std::size_t pieceFor(std::size_t least, std::string_view file) { return least + file.size() / 256; }

// Reads a file in the sealed form from memory, whole from the scratch file (in chunks of
// `chunk` bytes) and in pieces (pieceFor `least`): all three give the same, message for
// message, and small files what the Reference gives.
OpenResult readSealed(const std::string &bytes, std::size_t least, std::size_t chunk = wholeChunk)
{
    const ListKey key = ListKey::sealed(sealedKey());
    putFile(bytes);
    OpenResult whole = Decode::textopen(bytes, key, scratchPath());
    CHECK(same(Decode::openfile(scratchPath(), key, chunk).result, whole));
    CHECK(same(Decode::openfile(scratchPath(), key, pieceFor(least, bytes)).result, whole));
    if (bytes.size() <= Sealed::headerSize + referenceUpTo)
        CHECK(matches(whole, Reference::openSealed(bytes, *sealedKey())));
    return whole;
}

// A sealed file changed after it was written: refused, and when its text was UTF-8 (as the
// writer's always is) with a message about the file alone, quoting nothing of the text.
void checkRefused(const std::string &bytes, const std::string &name, bool utf8)
{
    const OpenResult got = Decode::textopen(bytes, ListKey::sealed(sealedKey()), name);
    CHECK(!std::holds_alternative<Apps>(got));
    if (bytes.size() <= Sealed::headerSize + referenceUpTo)
        CHECK(matches(got, Reference::openSealed(bytes, *sealedKey())));
    if (const auto *error = std::get_if<ListError>(&got); error && utf8)
        CHECK(error->message.starts_with(name + " is ") && error->message.find('"') == npos);
}

// Unlocking the scratch file, which holds `bytes`, with the password: a sealed file with the
// key its header gives, any other in the encrypted form; importing tries the plain form
// first unless the file is sealed. `asPlain`, `asEncrypted` and `asSealed` are what reading
// the file in each form gave. Headers that ask more than a few times the least cost are
// left alone: their cost is Argon2id's by design.
void checkUnlock(const std::string &bytes, const OpenResult &asPlain, const OpenResult &asEncrypted,
                 const OpenResult &asSealed)
{
    const auto header = Sealed::readKeyHeader(bytes, scratchPath());
    const auto *h = std::get_if<Sealed::KeyHeader>(&header);
    if (h && std::uint64_t{h->params.opslimit} * h->params.memlimitKiB > 8 * Sealed::minMemlimitKiB)
        return;
    const Decode::Unlocked unlocked = Decode::unlock(scratchPath(), password);
    const Decode::Unlocked imported = Decode::importopen(scratchPath(), password);
    const OpenResult &got = unlocked.opened.result;
    const Sealed::Mark mark = Sealed::markOf(bytes, true);
    if (mark == Sealed::Mark::CutShort || mark == Sealed::Mark::Altered) {
        // A sealed file's start, cut or changed: damaged, whatever the password.
        CHECK(same(got, Sealed::damaged(mark, scratchPath())) && same(imported.opened.result, got));
        return;
    }
    if (mark == Sealed::Mark::None) {
        const ListKey encrypted = ListKey::encrypted(theKey());
        CHECK(unlocked.key.sameAs(encrypted) && same(got, asEncrypted));
        if (std::holds_alternative<WrongForm>(asPlain))
            CHECK(imported.key.sameAs(encrypted) && same(imported.opened.result, got));
        else
            CHECK(imported.key.sameAs(ListKey::plain()) && same(imported.opened.result, asPlain));
        return;
    }
    CHECK(same(imported.opened.result, got));
    if (!h) {
        CHECK(same(got, std::get<ListError>(header)));
    } else if (*h == sealedKey()->header()) {
        CHECK(unlocked.key.sameAs(ListKey::sealed(sealedKey())) && same(got, asSealed));
    } else {
        // Another salt or cost: another key, which opens no file the fuzzer can make.
        CHECK(unlocked.key.form() == Form::Sealed && unlocked.key.sealedKey()->header() == *h);
        CHECK(!std::holds_alternative<Apps>(got));
    }
}

// Sealed files under the fuzzer's key, for the corpus: mutating them starts past the checks
// that random bytes never pass.
std::vector<std::pair<std::string, std::string>> sealedSeeds()
{
    const Apps printer{{"printer01 web", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}}}};
    return {{"sealed-empty", seal("")},
            {"sealed-printer", seal(Encode::plainform(printer))},
            {"sealed-three-pieces", threePieces()},
            {"sealed-one-full-piece", seal(std::string(Sealed::minPieceSize, 'x'))}};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The key, the writer and the reader agree: each seed reads as a list.
    for (const auto &[name, bytes] : sealedSeeds())
        CHECK(std::holds_alternative<Apps>(Decode::textopen(bytes, ListKey::sealed(sealedKey()), name)));
    // The first folder named is where libFuzzer keeps its corpus.
    for (int i = 1; i < *argc; ++i) {
        const std::string folder = (*argv)[i];
        struct stat st {};
        if (folder.starts_with('-') || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        for (const auto &[name, bytes] : sealedSeeds()) {
            const std::string path = folder + "/" + name;
            if (::access(path.c_str(), F_OK) == 0)
                continue;
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            CHECK(out.flush());
        }
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string &key = theKey();
    const ListKey encryptedKey = ListKey::encrypted(key);
    const std::string name = "fuzz.cfg";

    const OpenResult plain = Decode::textopen(bytes, ListKey::plain(), name);
    const OpenResult encrypted = Decode::textopen(bytes, encryptedKey, name);

    if (size <= referenceUpTo) {
        CHECK(matches(plain, Reference::open(bytes, key, false)));
        CHECK(matches(encrypted, Reference::open(bytes, key, true)));
        CHECK(Decode::removewhitespace(bytes) == Reference::removewhitespace(bytes));
        if (size > 0) {
            const auto [otherKey, rest] = keyFrom(bytes);
            CHECK(Decode::dec(otherKey, rest) == Reference::dec(otherKey, rest));
        }
    }

    putFile(bytes);
    const bool utf8 = Reference::validUtf8(bytes);
    const OpenResult filePlain = Decode::fileopen(scratchPath(), ListKey::plain());
    CHECK(same(filePlain, Decode::textopen(bytes, ListKey::plain(), scratchPath())));
    const OpenResult whole = Decode::textopen(bytes, encryptedKey, scratchPath());
    const OpenResult fileEncrypted = Decode::fileopen(scratchPath(), encryptedKey);
    CHECK(streamAgrees(fileEncrypted, whole, utf8));
    // Pieces of 1 to 160 bytes, longer for long inputs so that a read stays a few hundred
    // pieces: their ends fall inside copies of the key, and a file may end in a cut copy.
    const std::size_t least = 1 + (size > 0 ? data[size - 1] : 0) % 160;
    const std::size_t piece = pieceFor(least, bytes);
    CHECK(streamAgrees(Decode::openfile(scratchPath(), encryptedKey, piece).result, whole, utf8));
    if (size > 0) {
        const ListKey otherKey = ListKey::encrypted(keyFrom(bytes).first);
        const OpenResult got = Decode::openfile(scratchPath(), otherKey, piece).result;
        CHECK(streamAgrees(got, Decode::textopen(bytes, otherKey, scratchPath()), utf8));
        if (size <= referenceUpTo)
            CHECK(streamMatches(got, Reference::open(bytes, otherKey.digest(), true), utf8));
    }

    // The bytes as a sealed file, and after a valid header or one or two valid pieces.
    const OpenResult fileSealed = readSealed(bytes, least, Decode::defaultChunkSize);
    // Unlocking a file that isn't sealed is the encrypted form's read checked above: one
    // input in sixteen checks it, so that its reads cost little of the fuzzer's time.
    const std::uint64_t h = hashOf(bytes);
    if (Sealed::markOf(bytes, true) != Sealed::Mark::None || h % 16 == 0)
        checkUnlock(bytes, filePlain, fileEncrypted, fileSealed);
    const std::size_t validPieces = size > 0 ? data[0] % 3 : 0;
    readSealed(threePieces().substr(0, Sealed::headerSize + validPieces * (Sealed::minPieceSize + pieceOverhead))
                       + bytes,
               least);

    // The bytes as the text of a sealed file: its records, and refused once changed.
    const std::uint32_t pieceSize = Sealed::minPieceSize + std::uint32_t(h % Sealed::minPieceSize);
    const std::string file = seal(bytes, pieceSize);
    const OpenResult sealed = readSealed(file, least);
    if (!utf8) {
        CHECK(std::holds_alternative<ListError>(sealed));
    } else {
        const auto parsed = Decode::appparse(bytes);
        const Apps *apps = std::get_if<Apps>(&parsed);
        CHECK(apps ? isApps(sealed, *apps) : std::holds_alternative<ListError>(sealed));
    }
    std::string flipped = file;
    flipped[(h >> 8) % file.size()] ^= char(1 + (h >> 24) % 255);
    checkRefused(flipped, name, utf8);
    checkRefused(file.substr(0, (h >> 32) % file.size()), name, utf8);
    // Cut at a piece's end, or a byte before it.
    const std::size_t pieces = (file.size() - Sealed::headerSize) / (pieceSize + pieceOverhead) + 1;
    const std::size_t end = Sealed::headerSize + (h >> 40) % pieces * (pieceSize + pieceOverhead);
    checkRefused(file.substr(0, std::min(end, file.size() - 1) - (h >> 48) % 2), name, utf8);
    checkRefused(file + char(h >> 56), name, utf8);
    readSealed(craft(bytes, h >> 12), least);

    // Any text survives the encrypted form; line ends other than LF don't, as reading turns
    // them into LF.
    if (utf8 && bytes.find('\r') == npos) {
        const std::string hidden = Encode::enc(bytes, key);
        CHECK(Decode::dec(key, hidden) == bytes);
        const OpenResult viaKey = Decode::textopen(hidden, encryptedKey, name);
        CHECK(alike(viaKey, sealed));
        // The plain form's reader refuses a text with git's conflict markers; the text inside
        // another form is the program's own and never has them.
        if (Reference::conflictMarked(bytes) && !Reference::sealedMark(bytes))
            CHECK(std::holds_alternative<ListError>(plain));
        else if (bytes.find("App") != npos && !Reference::sealedMark(bytes))
            CHECK(same(viaKey, plain));
        else
            CHECK(std::holds_alternative<WrongForm>(plain) && (bytes.find("App") != npos || isApps(viaKey, {})));
    }

    // Records read back as written, once their values are ones the plain form can hold.
    if (const Apps *apps = std::get_if<Apps>(&plain); apps && !apps->empty()) {
        const Apps safe = makeSafe(*apps);
        const std::string text = Encode::plainform(safe);
        CHECK(isApps(Decode::textopen(text, ListKey::plain(), name), safe));
        CHECK(isApps(Decode::textopen(Encode::enc(text, key), encryptedKey, name), safe));
        CHECK(isApps(readSealed(seal(text, pieceSize), least), safe));
    }
    return 0;
}
