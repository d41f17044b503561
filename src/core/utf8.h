#pragma once

#include <cstddef>
#include <string_view>

namespace Utf8 {

// How far a text is whole, valid UTF-8: `valid` bytes of complete sequences, then the end,
// an invalid sequence (`broken`: overlong forms, surrogates, values past U+10FFFF, bytes
// that can't start or continue one), or a sequence cut short by the end that more bytes
// could still complete.
struct Prefix {
    std::size_t valid;
    bool broken;
};

Prefix validPrefix(std::string_view bytes);

// Offset of the first byte that breaks strict UTF-8 (a cut sequence at the end included),
// or npos when the text is valid.
inline std::size_t firstInvalid(std::string_view bytes)
{
    const Prefix p = validPrefix(bytes);
    return p.valid == bytes.size() ? std::string_view::npos : p.valid;
}

inline bool isValid(std::string_view bytes) { return firstInvalid(bytes) == std::string_view::npos; }

// Strict UTF-8 over a text that arrives in pieces, sequences cut between pieces included.
class Checker {
public:
    // `offset` counts the bytes before the first piece, for invalidAt.
    explicit Checker(std::size_t offset = 0) : offset_(offset) {}

    // Takes the next piece; false once the text so far holds an invalid sequence.
    bool feed(std::string_view piece);
    // A sequence is cut by the end of what came so far.
    bool cut() const { return heldLength_ != 0; }
    // How many bytes at the end of what came so far begin that cut sequence.
    std::size_t heldLength() const { return heldLength_; }
    // The text has ended: false when it ends inside a sequence.
    bool finish();
    // An invalid sequence was met.
    bool broken() const { return invalidAt_ != std::string_view::npos; }
    // Its offset, once feed or finish has said false.
    std::size_t invalidAt() const { return invalidAt_; }

private:
    bool fail(std::size_t at);

    std::size_t offset_ = 0; // bytes fed before the current piece
    char held_[4] = {};      // the start of a sequence cut by the end of the last piece
    std::size_t heldLength_ = 0;
    std::size_t invalidAt_ = std::string_view::npos;
};

// Length of the sequence whose lead byte is given; the text must be valid.
inline std::size_t sequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

} // namespace Utf8
