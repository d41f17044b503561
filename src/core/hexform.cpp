/*
 * Decodes the encrypted form piece by piece. Each copy of the key stands for a "0" digit, every
 * other character must be a hex digit, and each digit pair becomes a byte in a growing buffer.
 * feed joins the held-back end of the last piece with the start of the next, so a key copy cut
 * between pieces is still found. finish decodes what is left, and fails on an unpaired digit or on
 * text that is not whole UTF-8. check validates new bytes as they arrive, so a wrong key can fail
 * before the end.
 */
#include "hexform.h"

#include "decode.h"

#include "utf8.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <sodium.h>

namespace Decode {

namespace {

// Each byte maps to its hex value or to -1, so one lookup both validates and converts.
constexpr std::array<signed char, 256> hexValues = [] {
    std::array<signed char, 256> v{};
    for (auto &x : v)
        x = -1;
    for (int i = 0; i < 10; ++i)
        v['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        v['a' + i] = static_cast<signed char>(10 + i);
        v['A' + i] = static_cast<signed char>(10 + i);
    }
    return v;
}();

// Wipes the whole capacity, because an earlier, longer content may still lie past the current
// size.
void wipe(std::string &s) { sodium_memzero(s.data(), s.capacity()); }

} // namespace

Unhex::~Unhex()
{
    wipe(key_);
    wipe(carry_);
    wipe(joined_);
}

template <std::size_t Length>
bool Unhex::runWith(const char *s, std::size_t n, std::size_t &at, std::size_t stop, bool last)
{
    const char *const key = key_.data();
    const std::size_t m = Length != 0 ? Length : key_.size();
    const char first = m != 0 ? key[0] : 0;
    // Positions below `whole` have room for a whole copy of the key.
    const std::size_t whole = m != 0 && n >= m ? n - m + 1 : 0;
    auto keyAt = [&](const char *x) { return std::memcmp(x, key, m) == 0; };
    reserve((stop - at) / 2 + 1);
    char *out = bytes_.get() + size_;
    std::size_t p = at;
    int high = high_;
    // One digit, where a whole copy of the key fits.
    auto digit = [&]() -> int {
        if (s[p] == first && keyAt(s + p)) {
            p += m;
            return 0;
        }
        return hexValues[static_cast<unsigned char>(s[p++])];
    };
    bool ok = true;
    const std::size_t bulk = std::min(stop, whole);
    // A high digit left over from the last call is completed first, so the fast loop starts on a
    // byte boundary.
    if (high >= 0 && p < bulk) {
        const int v = digit();
        ok = v >= 0;
        *out++ = static_cast<char>((high << 4) | v);
        high = -1;
    }
    // Both digits of each byte here start where a whole copy of the key fits.
    while (ok && p + m < bulk) {
        const int a = digit();
        const int b = digit();
        // (a | b) is negative when either digit is -1, so one test covers both.
        ok = (a | b) >= 0;
        *out++ = static_cast<char>((a << 4) | b);
    }
    while (ok && p < stop) {
        int v;
        if (p < whole && s[p] == first && keyAt(s + p)) {
            v = 0;
            p += m;
        } else {
            // Unless this is the last piece, a tail that matches the start of the key stops
            // decoding here; those characters become the carry for the next piece.
            if (p >= whole && m != 0 && !last && std::memcmp(s + p, key, n - p) == 0)
                break;
            v = hexValues[static_cast<unsigned char>(s[p])];
            if (v < 0) {
                ok = false;
                break;
            }
            ++p;
        }
        if (high < 0) {
            high = v;
        } else {
            *out++ = static_cast<char>((high << 4) | v);
            high = -1;
        }
    }
    size_ = std::size_t(out - bytes_.get());
    high_ = high;
    at = p;
    return ok;
}

bool Unhex::run(const char *s, std::size_t n, std::size_t &at, std::size_t stop, bool last)
{
    return key_.size() == 128 ? runWith<128>(s, n, at, stop, last) : runWith<0>(s, n, at, stop, last);
}

bool Unhex::feed(std::string_view piece)
{
    const std::size_t m = key_.size();
    if (!carry_.empty()) {
        // Every position of the carried end needs at most m characters after it.
        joined_.assign(carry_);
        joined_.append(piece.substr(0, m));
        std::size_t p = 0;
        // Decoding stops at the carry's end; characters after it belong to the piece and are
        // decoded again below, from the piece itself.
        if (!run(joined_.data(), joined_.size(), p, carry_.size(), false))
            return false;
        if (p < carry_.size()) {
            // Still a cut copy of the key: the piece was shorter than the key.
            carry_.assign(joined_, p);
            return check();
        }
        // Skips the piece characters taken by a key copy that began in the carry: a carry of 3
        // with p = 5 starts the piece 2 characters in.
        piece.remove_prefix(p - carry_.size());
        carry_.clear();
    }
    std::size_t p = 0;
    if (!run(piece.data(), piece.size(), p, piece.size(), false))
        return false;
    // Whatever runWith held back, a possible start of a key copy, is kept as the new carry.
    carry_.assign(piece.substr(p));
    return check();
}

bool Unhex::finish()
{
    std::size_t p = 0;
    if (!run(carry_.data(), carry_.size(), p, carry_.size(), true))
        return false;
    carry_.clear();
    // A left-over high digit means an odd digit count; ready_ == size_ means every byte belongs to
    // a whole UTF-8 character.
    return high_ < 0 && check() && ready_ == size_;
}

void Unhex::drop(std::size_t n)
{
    if (n == 0)
        return;
    // memmove, because the source and destination overlap. ready_ drops by n as well, which relies
    // on n <= ready().
    std::memmove(bytes_.get(), bytes_.get() + n, size_ - n);
    size_ -= n;
    ready_ -= n;
}

void Unhex::reserve(std::size_t more)
{
    if (capacity_ - size_ >= more)
        return;
    // For example, from an empty buffer with more = 1000, the capacity becomes 1000 + 62 = 1062;
    // later growth at least doubles it.
    const std::size_t capacity = std::max(2 * capacity_, size_ + more + more / 16);
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (size_ != 0)
        std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

bool Unhex::check()
{
    // Only the bytes since ready_ are checked; an unfinished character at their end leaves ready_
    // short of size_ without counting as broken.
    const Utf8::Prefix p = Utf8::validPrefix(text().substr(ready_));
    ready_ += p.valid;
    return !p.broken;
}

// The whole file goes through a single feed; a key that gives a non-hex character, an odd digit
// count or invalid UTF-8 yields nullopt.
std::optional<std::string> dec(std::string_view passtry, std::string_view file)
{
    Unhex unhex(passtry);
    if (!unhex.feed(file) || !unhex.finish())
        return std::nullopt;
    return std::string(unhex.text());
}

} // namespace Decode
