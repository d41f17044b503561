/*
 * validPrefix finds the longest prefix of complete, strictly valid UTF-8 sequences. It tells an
 * invalid sequence from one merely cut by the end of the bytes. Checker applies it to text that
 * comes in pieces. It holds up to three bytes of a sequence cut at a piece's end and joins them
 * with the next piece's first bytes. It counts absolute offsets, so a failure is reported where it
 * lies in the whole text.
 */
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Utf8 {

Prefix validPrefix(std::string_view bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Most list text is ASCII: skip it sixteen bytes at a time.
        if (i + 16 <= n) {
            std::uint64_t a, b;
            std::memcpy(&a, s + i, 8);
            std::memcpy(&b, s + i + 8, 8);
            // Any byte with its high bit set makes the test fail; the bytes are then checked one
            // at a time.
            if (((a | b) & 0x8080808080808080ULL) == 0) {
                i += 16;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Most second bytes are 0x80..0xBF; the lead bytes below narrow that range to refuse
        // overlong forms, surrogates and values past U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90; // overlong
            else if (c == 0xF4)
                hi = 0x8F; // past U+10FFFF
        } else {
            // C0, C1, F5..FF and lone continuation bytes 80..BF can't start a sequence.
            return {i, true};
        }
        // Bytes past the end are not known yet: what is there must still fit.
        const std::size_t have = std::min(len, n - i);
        if (have > 1 && (s[i + 1] < lo || s[i + 1] > hi))
            return {i, true};
        for (std::size_t k = 2; k < have; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return {i, true};
        if (have < len)
            return {i, false};
        i += len;
    }
    return {n, false};
}

bool Checker::fail(std::size_t at)
{
    invalidAt_ = at;
    return false;
}

bool Checker::feed(std::string_view piece)
{
    // A failure sticks: later pieces are not looked at, and invalidAt keeps the first offset.
    if (invalidAt_ != std::string_view::npos)
        return false;
    const std::size_t start = offset_;
    offset_ += piece.size();
    if (heldLength_ != 0) {
        // Complete the cut sequence with the first bytes of this piece.
        const std::size_t heldStart = start - heldLength_;
        char joined[8];
        std::memcpy(joined, held_, heldLength_);
        // Up to 3 held bytes plus up to 5 of the piece: enough to finish any sequence of at most 4
        // bytes.
        const std::size_t added = std::min(piece.size(), sizeof joined - heldLength_);
        std::memcpy(joined + heldLength_, piece.data(), added);
        const Prefix p = validPrefix(std::string_view(joined, heldLength_ + added));
        if (p.broken)
            return fail(heldStart + p.valid);
        // The piece was too short to complete the held sequence: all of it was added to joined, so
        // all of it is now held.
        if (p.valid < heldLength_) {
            // Still cut: the piece was too short to finish it.
            std::memcpy(held_, joined, heldLength_ + added);
            heldLength_ += added;
            return true;
        }
        // Skips the piece bytes that finished the held sequence. For held "E2 82" and piece "AC
        // 41", joined is valid to 4, so 2 bytes are skipped.
        piece.remove_prefix(p.valid - heldLength_);
        heldLength_ = 0;
    }
    const std::size_t pieceStart = offset_ - piece.size();
    const Prefix p = validPrefix(piece);
    if (p.broken)
        return fail(pieceStart + p.valid);
    // Whatever validPrefix left unchecked is the start of a cut sequence, at most 3 bytes, kept
    // for the next piece.
    heldLength_ = piece.size() - p.valid;
    std::memcpy(held_, piece.data() + p.valid, heldLength_);
    return true;
}

bool Checker::finish()
{
    if (invalidAt_ != std::string_view::npos)
        return false;
    // Text that ends inside a sequence fails at that sequence's first byte.
    if (heldLength_ != 0)
        return fail(offset_ - heldLength_);
    return true;
}

} // namespace Utf8
