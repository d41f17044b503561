#pragma once
// The encrypted form's decoder: hex digits and copies of the key back into bytes.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Decode {

// Turns the encrypted form back into bytes as it arrives: copies of the key become "0"
// digits, digit pairs become bytes, and the bytes are checked as UTF-8 as they come, so
// that a wrong key fails at the first piece that can't be. Only the plain bytes are kept.
class Unhex {
public:
    explicit Unhex(std::string_view key) : key_(key) {}
    // The key, and the ends of pieces that may hold parts of copies of it, are wiped.
    ~Unhex();
    Unhex(Unhex &&) noexcept = default;
    Unhex &operator=(Unhex &&) noexcept = default;

    // Takes the next piece of the text; false as soon as it can't be the encrypted form.
    bool feed(std::string_view piece);

    // The text has ended; false when it can't be the encrypted form.
    bool finish();

    // The plain text so far; its first ready() bytes are whole UTF-8 characters.
    std::string_view text() const { return {bytes_.get(), size_}; }
    std::size_t ready() const { return ready_; }

    // Forgets the first n bytes of the plain text (n <= ready()).
    void drop(std::size_t n);

private:
    // Room for `more` bytes. Room not written to costs no memory. The first room has some
    // to spare for the text the records leave over from a piece, so that it does for the
    // next pieces too, instead of moving to room twice its size on the second.
    void reserve(std::size_t more);

    // A digest's length known to the compiler makes the common comparison cheaper.
    bool run(const char *s, std::size_t n, std::size_t &at, std::size_t stop, bool last);

    // Decodes s[at, stop) of s[0, n) under a key of length Length (0: any). Unless `last`,
    // stops early where the rest of s may be the start of a copy of the key that the next
    // piece completes. False at a character that is neither a copy of the key nor a hex digit.
    template <std::size_t Length>
    bool runWith(const char *s, std::size_t n, std::size_t &at, std::size_t stop, bool last);

    // Checks the bytes decoded since the last check.
    bool check();

    std::string key_;
    std::string carry_;  // the end of the last piece, where a cut copy of the key may begin
    std::string joined_; // the carried end and the start of the next piece
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t ready_ = 0;
    int high_ = -1; // the first digit of a byte, while waiting for the second
};

} // namespace Decode
