#pragma once
// The sealed form of a list file: the plain text encrypted under a key made from the
// password with Argon2id, so that the file tells nothing without the password and no byte
// of it can change unnoticed.
//
// Layout, all numbers little-endian:
//   "Quorndale sealed list v1\n"    a first line, so that a person or `file` can tell
//   u8  form version                1
//   u8  key derivation              1: Argon2id 1.3
//   u32 opslimit                    Argon2 passes
//   u32 memlimit                    Argon2 memory in KiB
//   16  salt
//   u32 piece size                  plain bytes per piece
//   24  stream header               of crypto_secretstream_xchacha20poly1305
//   pieces                          the plain text cut into pieces of `piece size` bytes,
//                                   each pushed to the stream (17 bytes more). Every piece
//                                   but the last is full and tagged MESSAGE; the last is
//                                   tagged FINAL and holds the rest, possibly nothing (an
//                                   empty list is one empty piece). The first piece's
//                                   additional data is every byte before it.
//
// A reader refuses anything else: a changed, missing or added byte anywhere, pieces cut,
// dropped, swapped or appended, a missing end, and parameters out of the bounds below,
// which are checked before anything is allocated.

#include "records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace Sealed {

inline constexpr std::string_view firstLine = "Quorndale sealed list v1\n";

// How many first bytes of a file tell whether it is sealed.
inline constexpr std::size_t firstLineSize = firstLine.size();

// The first line and the binary header: everything before the first piece.
inline constexpr std::size_t headerSize = firstLineSize + 1 + 1 + 4 + 4 + 16 + 4 + 24;

// What a reader takes. The lower bounds are Argon2id's own.
inline constexpr std::uint32_t minOpslimit = 1;
inline constexpr std::uint32_t maxOpslimit = 10;
inline constexpr std::uint32_t minMemlimitKiB = 8;
inline constexpr std::uint32_t maxMemlimitKiB = 256 << 10;
inline constexpr std::uint32_t minPieceSize = 1 << 10;
inline constexpr std::uint32_t maxPieceSize = 1 << 20;

// What the writer uses.
inline constexpr std::uint32_t defaultPieceSize = 64 << 10;

// The cost of making the key from the password.
struct Params {
    std::uint32_t opslimit = 0;
    std::uint32_t memlimitKiB = 0;

    friend bool operator==(const Params &, const Params &) = default;
};

// The cost a new file gets.
Params defaultParams();

// What makes the key from the password, as the file's header gives it.
struct KeyHeader {
    Params params;
    std::array<unsigned char, 16> salt{};

    friend bool operator==(const KeyHeader &, const KeyHeader &) = default;
};

// Default params and a random salt: for a file sealed for the first time, or under a new
// password.
KeyHeader freshHeader();

// The key made from a password under a header. Its bytes live in guarded memory, read-only
// once made, and are wiped when the last holder lets go.
class Key {
public:
    static constexpr std::size_t size = 32;

    ~Key();
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    const KeyHeader &header() const { return header_; }
    const unsigned char *bytes() const { return bytes_; }

private:
    Key(const KeyHeader &header, unsigned char *bytes) : header_(header), bytes_(bytes) {}
    friend std::variant<std::shared_ptr<const Key>, ListError> derive(std::string_view, const KeyHeader &);

    KeyHeader header_;
    unsigned char *bytes_;
};

using KeyPtr = std::shared_ptr<const Key>;

// Makes the key: slow by design (about 0.2 s with the default params), so not on the
// window's thread. Fails when memory runs out or the params are out of bounds.
std::variant<KeyPtr, ListError> derive(std::string_view password, const KeyHeader &header);

// What a file's first bytes say of its form: Sealed when they start as a sealed file of any
// version does. CutShort when the whole file is a part of the sealed form's first line, and
// Altered when its first line is the sealed form's with a few bytes changed: both can only
// be a sealed file damaged. None otherwise. The other forms never start so: the encrypted
// form is hex digits, and the writer's plain form starts with "[App]" or is empty.
// `start` holds at least firstLineSize bytes unless it is the `whole` file.
enum class Mark { None, Sealed, CutShort, Altered };
Mark markOf(std::string_view start, bool whole);

// What a file whose first bytes are marked CutShort or Altered is: "<name> is damaged: ...".
ListError damaged(Mark mark, const std::string &name);

// Whether a file's first bytes say it is sealed (markOf gives Sealed).
bool isSealed(std::string_view start);

// The key header of a sealed file from its first bytes (at least headerSize of them), or
// why it can't be read: "<name> is damaged: ...", "<name> is a sealed list of a newer
// version", "<name> is not a sealed list".
std::variant<KeyHeader, ListError> readKeyHeader(std::string_view start, const std::string &name);

// Writes the sealed form of `plain` under `key`, handing the bytes to `write` a piece at a
// time. Every call starts a new stream, so two seals of one text differ. Tests may choose
// a smaller piece size; it is kept within the bounds.
void seal(std::string_view plain, const Key &key, const std::function<void(std::string_view)> &write,
          std::uint32_t pieceSize = defaultPieceSize);

// Reads the sealed form as a file's bytes arrive, in pieces of any size, handing out the
// plain text of each piece once it has been checked. Until finish says Whole the plain text
// handed out may be all there is of a damaged file: take nothing for good before that.
class Unsealer {
public:
    // `key` must be set; `name` only labels messages.
    Unsealer(KeyPtr key, std::string name);
    ~Unsealer();
    Unsealer(Unsealer &&) noexcept;
    Unsealer &operator=(Unsealer &&) noexcept;

    // Takes the next bytes of the file. False once the outcome is settled (a failure), or
    // when `plain` returned false.
    bool feed(std::string_view bytes, const std::function<bool(std::string_view)> &plain);

    // WrongKey: the file's header differs from the key's, or its first piece fails its check
    // (a wrong password and a damaged first piece look the same). Damaged: any other fault;
    // the password was right, or the header says nothing about it.
    enum class Outcome { Whole, WrongKey, Damaged };

    // Once the file has ended (`ended`) or feed said false: the outcome and, unless Whole,
    // a message naming the file. Only the end tells where the last piece ends, so its plain
    // text goes to `plain` here. Not Whole unless the file was read to its end.
    std::pair<Outcome, std::string> finish(bool ended, const std::function<bool(std::string_view)> &plain);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Sealed
