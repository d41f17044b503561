/*
 * Writes and reads a password-sealed list. seal() writes a header (the first line, a form byte, a
 * key-derivation byte, the Argon2id limits, the salt, the piece size and the stream header) and
 * then the plain text in pieces, each encrypted with libsodium's XChaCha20-Poly1305 secretstream.
 * The first piece takes the whole header as additional data, and the last piece carries the final
 * tag. derive() turns a password and a KeyHeader into a key kept in sodium-allocated memory, while
 * markOf() and parseHeader() classify a file's start. Unsealer::feed() takes the file in chunks of
 * any size, fills the header, then opens each piece for a callback, and finish() settles the
 * outcome.
 */
#include "sealed.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace Sealed {

namespace {

// The bytes sealing adds to each piece, so a full piece on disk is pieceSize + abytes long.
constexpr std::size_t abytes = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t streamHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr unsigned char tagMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr unsigned char tagFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

// Written as the byte right after the first line; parseHeader treats any other value as damage.
constexpr unsigned char formVersion = 1;
constexpr unsigned char kdfArgon2id13 = 1;

// The layout is fixed in the file; the library has to agree with it.
static_assert(crypto_pwhash_SALTBYTES == std::tuple_size_v<decltype(KeyHeader::salt)>);
static_assert(streamHeaderSize == 24);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == Key::size);
static_assert(crypto_pwhash_argon2id_OPSLIMIT_MIN == minOpslimit);
static_assert(crypto_pwhash_argon2id_MEMLIMIT_MIN == std::size_t{minMemlimitKiB} << 10);

// What comes before the first line's version number: a file that starts so is sealed.
constexpr std::string_view marker = firstLine.substr(0, firstLine.size() - 2);

// sodium_init runs once, on the first call, and the static keeps whether it succeeded; results of
// 0 and 1 both count as ready.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Checked both when deriving and when parsing, so a file's header can't ask derive() for limits
// outside these bounds.
bool inBounds(const Params &p)
{
    return p.opslimit >= minOpslimit && p.opslimit <= maxOpslimit && p.memlimitKiB >= minMemlimitKiB
            && p.memlimitKiB <= maxMemlimitKiB;
}

// Little-endian: 0x01020304 is appended as the bytes 04 03 02 01.
void putU32(std::string &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// The inverse of putU32: byte at+3 ends up highest. The caller must have at least at + 4 bytes in
// `in`.
std::uint32_t getU32(std::string_view in, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + std::size_t(i)]);
    return v;
}

// parseHeader reads these fields back in the same order, from the same offsets.
std::string headerBytes(const KeyHeader &key, std::uint32_t pieceSize, const unsigned char *streamHeader)
{
    std::string out(firstLine);
    out.push_back(char(formVersion));
    out.push_back(char(kdfArgon2id13));
    putU32(out, key.params.opslimit);
    putU32(out, key.params.memlimitKiB);
    out.append(reinterpret_cast<const char *>(key.salt.data()), key.salt.size());
    putU32(out, pieceSize);
    out.append(reinterpret_cast<const char *>(streamHeader), streamHeaderSize);
    return out;
}

struct Header {
    KeyHeader key;
    std::uint32_t pieceSize = 0;
    std::array<unsigned char, streamHeaderSize> stream{};
};

// `start` may be shorter than a header. markOf is told the bytes are all there are only in that
// case, so that a short prefix of the first line reads as cut short.
std::variant<Header, ListError> parseHeader(std::string_view start, const std::string &name)
{
    auto damaged = [&](const std::string &what) { return ListError{name + " is damaged: " + what}; };
    switch (const Mark mark = markOf(start, start.size() < headerSize)) {
    case Mark::None:
        return ListError{name + " is not a sealed list"};
    case Mark::CutShort:
    case Mark::Altered:
        return Sealed::damaged(mark, name);
    case Mark::Sealed:
        break;
    }
    // A Sealed mark only means the marker matched; the version digits and newline may still
    // differ.
    if (!start.starts_with(firstLine)) {
        // The bytes end inside the first line.
        if (firstLine.starts_with(start))
            return damaged("it is cut short in its header");
        // "v2\n" and later: a version this reader can't know the layout of.
        const std::string_view line = start.substr(marker.size(), 12);
        unsigned version = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), version);
        if (error == std::errc() && end != line.data() + line.size() && *end == '\n' && version > formVersion)
            return ListError{name + " is a sealed list of a newer version"};
        return damaged("its first line is changed");
    }
    if (start.size() < headerSize)
        return damaged("it is cut short in its header");
    std::size_t at = firstLineSize;
    const unsigned char version = static_cast<unsigned char>(start[at++]);
    if (version != formVersion)
        return damaged("unknown form version " + std::to_string(version));
    const unsigned char kdf = static_cast<unsigned char>(start[at++]);
    if (kdf != kdfArgon2id13)
        return damaged("unknown key derivation " + std::to_string(kdf));
    Header h;
    h.key.params.opslimit = getU32(start, at);
    h.key.params.memlimitKiB = getU32(start, at + 4);
    at += 8;
    // The limits are checked before anything can use them.
    if (!inBounds(h.key.params))
        return damaged("key derivation parameters out of bounds (" + std::to_string(h.key.params.opslimit) + " passes, "
                       + std::to_string(h.key.params.memlimitKiB) + " KiB)");
    std::memcpy(h.key.salt.data(), start.data() + at, h.key.salt.size());
    at += h.key.salt.size();
    h.pieceSize = getU32(start, at);
    at += 4;
    // These bounds also limit the buffers Unsealer sizes from pieceSize.
    if (h.pieceSize < minPieceSize || h.pieceSize > maxPieceSize)
        return damaged("piece size out of bounds (" + std::to_string(h.pieceSize) + " bytes)");
    std::memcpy(h.stream.data(), start.data() + at, h.stream.size());
    return h;
}

// A stream's state, wiped however its scope ends.
template <typename S>
struct Wiped {
    S s;
    ~Wiped() { sodium_memzero(&s, sizeof s); }
};

} // namespace

// 64 << 10 KiB is 65536 KiB, which derive() turns into 67108864 bytes.
Params defaultParams()
{
    // Measured on the development machine (AMD EPYC, one lane as libsodium 1.0.18 uses):
    // derive() takes 0.17 to 0.19 s with 3 passes over 64 MiB, 0.34 s over 128 MiB. Sign-in
    // has to stay under half a second with reading the file on top, so 64 MiB.
    return Params{3, 64 << 10};
}

// Each call draws a fresh salt, so the same password gives a different key under each new header.
KeyHeader freshHeader()
{
    sodiumReady(); // a failure shows in derive(); the random source starts itself regardless
    KeyHeader h;
    h.params = defaultParams();
    randombytes_buf(h.salt.data(), h.salt.size());
    return h;
}

Key::~Key() { sodium_free(bytes_); }

// The Key owns `bytes` from the moment it is built; if crypto_pwhash fails, the unique_ptr frees
// both the Key and its bytes.
std::variant<KeyPtr, ListError> derive(std::string_view password, const KeyHeader &header)
{
    if (!sodiumReady())
        return ListError{"The cryptography library cannot start"};
    if (!inBounds(header.params))
        return ListError{"The key derivation parameters are out of bounds"};
    const ListError noMemory{"Not enough memory to make the key from the password"};
    auto *bytes = static_cast<unsigned char *>(sodium_malloc(Key::size));
    if (!bytes)
        return noMemory;
    std::unique_ptr<Key> key(new (std::nothrow) Key(header, bytes));
    if (!key) {
        // The Key was never built, so nothing else owns `bytes`.
        sodium_free(bytes);
        return noMemory;
    }
    // An empty string_view may hold a null data pointer, which would be passed to crypto_pwhash.
    const char *const passwordBytes = password.empty() ? "" : password.data(); // never null
    if (crypto_pwhash(bytes, Key::size, passwordBytes, password.size(), header.salt.data(), header.params.opslimit,
                      std::size_t{header.params.memlimitKiB} << 10, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return noMemory;
    // Once derived, the key bytes can only be read.
    sodium_mprotect_readonly(bytes);
    // If making the KeyPtr throws, `key` still owns the key and frees it.
    try {
        return KeyPtr(std::move(key));
    } catch (const std::bad_alloc &) {
        return noMemory;
    }
}

// Marker prefix means Sealed. A non-empty proper prefix of the first line means CutShort, but only
// when `whole` is set. Otherwise the first firstLineSize bytes are compared place by place: a line
// with two changed bytes is Altered, one with eight is None.
Mark markOf(std::string_view start, bool whole)
{
    if (start.starts_with(marker))
        return Mark::Sealed;
    // Without `whole`, a short prefix may just be the first chunk of a longer read, so it gets no
    // mark.
    if (whole && !start.empty() && start.size() < firstLineSize && firstLine.starts_with(start))
        return Mark::CutShort;
    if (start.size() < firstLineSize)
        return Mark::None;
    // A few bytes: a hex digit matches at most 8 of the line's 25 places, "[App]" fewer.
    constexpr std::size_t few = 3;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < firstLineSize; ++i)
        changed += start[i] != firstLine[i];
    return changed <= few ? Mark::Altered : Mark::None;
}

ListError damaged(Mark mark, const std::string &name)
{
    return ListError{name + " is damaged: "
                     + (mark == Mark::CutShort ? "it is cut short in its first line" : "its first line is changed")};
}

// Only a full marker counts here, since `whole` is false and a short prefix gives None.
bool isSealed(std::string_view start) { return markOf(start, false) == Mark::Sealed; }

std::variant<KeyHeader, ListError> readKeyHeader(std::string_view start, const std::string &name)
{
    auto parsed = parseHeader(start, name);
    if (auto *error = std::get_if<ListError>(&parsed))
        return std::move(*error);
    return std::get<Header>(parsed).key;
}

// There is always at least one piece, because a piece ends the loop only when it reaches the end
// of `plain`. With pieceSize 4, 10 bytes seal as 4, 4 and 2, and 8 bytes as 4 and 4. An empty text
// seals as one piece of zero bytes. In each case the last piece carries tagFinal.
void seal(std::string_view plain, const Key &key, const std::function<void(std::string_view)> &write,
          std::uint32_t pieceSize)
{
    // pieceSize is written into the header, so it is clamped to the bounds parseHeader accepts.
    pieceSize = std::clamp(pieceSize, minPieceSize, maxPieceSize);
    Wiped<crypto_secretstream_xchacha20poly1305_state> stream;
    unsigned char streamHeader[streamHeaderSize];
    crypto_secretstream_xchacha20poly1305_init_push(&stream.s, streamHeader, key.bytes());
    const std::string head = headerBytes(key.header(), pieceSize, streamHeader);
    write(head);
    // push writes n + abytes bytes, which fits a full piece.
    std::vector<unsigned char> out(pieceSize + abytes);
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min<std::size_t>(pieceSize, plain.size() - at);
        const bool first = at == 0;
        const bool last = at + n == plain.size();
        unsigned long long length = 0;
        // Binding the header to the first piece means a change to any header byte fails that
        // piece's check.
        crypto_secretstream_xchacha20poly1305_push(
                &stream.s, out.data(), &length, reinterpret_cast<const unsigned char *>(plain.data() + at), n,
                first ? reinterpret_cast<const unsigned char *>(head.data()) : nullptr, first ? head.size() : 0,
                last ? tagFinal : tagMessage);
        write(std::string_view(reinterpret_cast<const char *>(out.data()), std::size_t(length)));
        at += n;
        if (last)
            break;
    }
}

struct Unsealer::State {
    enum class Stage { Header, Pieces, Ended, Stopped, Settled };

    KeyPtr key;
    std::string name;
    Stage stage = Stage::Header;
    // Exactly headerSize bytes once the header stage is over.
    std::string head; // every byte before the first piece: its additional data
    std::uint32_t pieceSize = 0;
    std::vector<unsigned char> cipher; // a piece while its bytes arrive
    std::vector<unsigned char> plain;  // one piece's plain text, wiped once handed out
    crypto_secretstream_xchacha20poly1305_state stream{};
    std::uint64_t opened = 0; // pieces checked so far
    // Stays Whole until settle() sets it.
    std::pair<Outcome, std::string> outcome{Outcome::Whole, {}};

    State(KeyPtr k, std::string n) : key(std::move(k)), name(std::move(n)) {}

    ~State() { forget(); }

    // Runs on settle, at the final piece, on stop and in the destructor, so neither stream state
    // nor plain text outlives use.
    void forget()
    {
        sodium_memzero(&stream, sizeof stream);
        if (!plain.empty())
            sodium_memzero(plain.data(), plain.size());
    }

    // Returns false so that bool methods can return it directly, which means stop feeding.
    bool settle(Outcome o, std::string message)
    {
        outcome = {o, std::move(message)};
        stage = Stage::Settled;
        forget();
        return false;
    }

    bool damaged(const std::string &what) { return settle(Outcome::Damaged, name + " is damaged: " + what); }

    // `opened` counts checked pieces, so "after piece 3" means three pieces passed before the end.
    std::string cutShort() const
    {
        return opened == 0 ? "it is cut short after its header"
                           : "it is cut short after piece " + std::to_string(opened);
    }

    // The header is in: checks it against the key and starts the stream.
    bool begin()
    {
        // Re-parses the collected bytes, so a header damaged since readKeyHeader is still caught.
        auto parsed = parseHeader(head, name);
        if (auto *error = std::get_if<ListError>(&parsed))
            return settle(Outcome::Damaged, std::move(error->message));
        const Header &h = std::get<Header>(parsed);
        // A different salt or different limits mean another derivation, so no piece could open
        // with this key.
        if (!(h.key == key->header()))
            return settle(Outcome::WrongKey, name + " is sealed with a different key");
        if (crypto_secretstream_xchacha20poly1305_init_pull(&stream, h.stream.data(), key->bytes()) != 0)
            return settle(Outcome::WrongKey, name + " is damaged, or the password is wrong");
        pieceSize = h.pieceSize;
        cipher.reserve(pieceSize + abytes);
        // pull writes at most a piece's plain length, so a full-size buffer is enough for any
        // piece.
        plain.resize(pieceSize);
        stage = Stage::Pieces;
        return true;
    }

    // Checks one piece and hands out its plain text. `last`: the file ends after it.
    bool open(const unsigned char *bytes, std::size_t size, bool last,
              const std::function<bool(std::string_view)> &handOut)
    {
        // Only the first piece carries the header as additional data, as seal() wrote it.
        const bool first = opened == 0;
        if (size < abytes)
            return damaged(cutShort());
        unsigned long long length = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(
                    &stream, plain.data(), &length, &tag, bytes, size,
                    first ? reinterpret_cast<const unsigned char *>(head.data()) : nullptr, first ? head.size() : 0)
            != 0) {
            // A wrong password and a changed header both fail the first piece's check, so the two
            // cases can't be told apart.
            if (first)
                return settle(Outcome::WrongKey, name + " is damaged, or the password is wrong");
            return damaged("piece " + std::to_string(opened + 1) + " fails its check");
        }
        ++opened;
        // tagFinal is accepted on any piece; tagMessage only when more bytes follow; any other tag
        // is damage. A file ending after a message-tagged piece reports being cut short after that
        // piece, since `opened` already counts it.
        if (tag != tagFinal && (last || tag != tagMessage)) {
            sodium_memzero(plain.data(), std::size_t(length));
            return damaged(tag == tagMessage ? cutShort() : "piece " + std::to_string(opened) + " has an unknown tag");
        }
        if (tag == tagFinal)
            stage = Stage::Ended;
        // The callback returns false to stop. The plain text is wiped right after it returns, so
        // the callback must copy anything it keeps.
        const bool more = handOut(std::string_view(reinterpret_cast<const char *>(plain.data()), std::size_t(length)));
        sodium_memzero(plain.data(), std::size_t(length));
        if (stage == Stage::Ended)
            forget();
        if (!more) {
            stage = Stage::Stopped;
            forget();
        }
        return more;
    }
};

Unsealer::Unsealer(KeyPtr key, std::string name) : state_(std::make_unique<State>(std::move(key), std::move(name))) {}

Unsealer::~Unsealer() = default;
Unsealer::Unsealer(Unsealer &&) noexcept = default;
Unsealer &Unsealer::operator=(Unsealer &&) noexcept = default;

// Returns true when every byte was taken and more is wanted, and false once reading is stopped or
// settled. An empty chunk changes nothing.
bool Unsealer::feed(std::string_view bytes, const std::function<bool(std::string_view)> &plain)
{
    using Stage = State::Stage;
    State &s = *state_;
    while (s.stage != Stage::Stopped && s.stage != Stage::Settled) {
        if (bytes.empty())
            return true;
        switch (s.stage) {
        case Stage::Header: {
            // The header may arrive over several calls; begin() runs once it is complete.
            const std::size_t take = std::min(headerSize - s.head.size(), bytes.size());
            s.head.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (s.head.size() == headerSize && !s.begin())
                return false;
            break;
        }
        case Stage::Pieces: {
            const std::size_t whole = s.pieceSize + abytes;
            const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
            // With no partial piece pending, a whole piece is opened in place, with no copy. A
            // chunk holding two and a half pieces opens two in place and buffers the half.
            if (s.cipher.empty() && bytes.size() >= whole) {
                // A whole piece in the bytes given: checked where it is.
                bytes.remove_prefix(whole);
                if (!s.open(data, whole, false, plain))
                    return false;
                break;
            }
            const std::size_t take = std::min(whole - s.cipher.size(), bytes.size());
            s.cipher.insert(s.cipher.end(), data, data + take);
            bytes.remove_prefix(take);
            if (s.cipher.size() == whole) {
                const bool more = s.open(s.cipher.data(), whole, false, plain);
                // Cleared after each open, so the next piece starts empty and can take the
                // in-place path.
                s.cipher.clear();
                if (!more)
                    return false;
            }
            break;
        }
        // Any byte after the final piece is damage, even if the caller would stop.
        case Stage::Ended:
            return s.damaged("it has bytes after its end");
        case Stage::Stopped:
        case Stage::Settled:
            break;
        }
    }
    return false;
}

// `ended` says the source has no more bytes. A partial last piece is opened as the last one. An
// empty buffer at the end means the stream stopped on a piece boundary without a final tag.
std::pair<Unsealer::Outcome, std::string> Unsealer::finish(bool ended,
                                                           const std::function<bool(std::string_view)> &plain)
{
    using Stage = State::Stage;
    State &s = *state_;
    if (ended && s.stage == Stage::Header) {
        // Too short for a header: the parse says what it is.
        s.settle(Outcome::Damaged, std::get<ListError>(parseHeader(s.head, s.name)).message);
    } else if (ended && s.stage == Stage::Pieces) {
        if (s.cipher.empty())
            s.damaged(s.cutShort());
        else
            s.open(s.cipher.data(), s.cipher.size(), true, plain);
        s.cipher.clear();
    }
    if (ended && s.stage == Stage::Ended)
        return {Outcome::Whole, {}};
    // A stop by the callback, or a finish before the end, ends here as Damaged unless an outcome
    // was already settled.
    if (s.stage != Stage::Settled)
        s.settle(Outcome::Damaged, s.name + " was not read to its end");
    return s.outcome;
}

} // namespace Sealed
