#pragma once

#include <cstddef>
#include <string_view>

namespace Utf8 {

// Offset of the first byte that breaks strict UTF-8 (overlong forms, surrogates,
// values past U+10FFFF, cut sequences), or npos when the text is valid.
std::size_t firstInvalid(std::string_view bytes);

inline bool isValid(std::string_view bytes) { return firstInvalid(bytes) == std::string_view::npos; }

// Length of the sequence whose lead byte is given; the text must be valid.
inline std::size_t sequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

} // namespace Utf8
