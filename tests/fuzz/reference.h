#pragma once
// A second reader, written for clarity instead of speed: every step works on the remaining
// text and searches it from its start, exactly as the format is described. The fuzzer
// compares the real reader against it on small inputs (it is quadratic on purpose). The
// sealed form is opened whole, piece after piece as its layout in sealed.h describes.

#include "records.h"
#include "sealed.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace Reference {

using std::string_view;
constexpr auto npos = string_view::npos;

struct Fail {};

enum class Outcome { Records, WrongForm, Error };

struct Result {
    Outcome outcome;
    Apps apps; // with Records
};

// Strict UTF-8, checked by the value each sequence decodes to.
inline bool validUtf8(string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t v;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            v = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            v = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            v = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            v = (v << 6) | (d & 0x3F);
        }
        const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Byte length of the character that starts at s[i], and of the one that ends before s[i].
inline std::size_t charAt(string_view s, std::size_t i)
{
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}
inline std::size_t charBefore(string_view s, std::size_t i)
{
    std::size_t n = 1;
    while (n < i && (static_cast<unsigned char>(s[i - n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

inline bool blank(char c) { return c == '\t' || c == '\n' || c == ' '; }
inline bool tabOrLf(char c) { return c == '\t' || c == '\n'; }

inline string_view removewhitespace(string_view s)
{
    while (s.find('\t') != npos) {
        if (blank(s.front()))
            s.remove_prefix(1);
        if (!s.empty() && blank(s.back()))
            s.remove_suffix(1);
        if (s.empty() || (!tabOrLf(s.front()) && !tabOrLf(s.back())))
            break;
    }
    return s;
}

// From the second character up to the first ">".
inline std::string pathOf(string_view t)
{
    const std::size_t gt = t.find('>');
    if (gt == npos)
        throw Fail{};
    if (gt == 0)
        return {};
    const std::size_t from = charAt(t, 0);
    return std::string(t.substr(from, gt - from));
}

inline PathEntry uriparse(string_view t)
{
    PathEntry entry;
    bool havePath = false;
    bool looped = false;
    while (t.find(',') != npos) {
        looped = true;
        if (t.find('>') != npos) {
            if (havePath)
                throw Fail{};
            entry.path = pathOf(t);
            havePath = true;
            t = t.substr(t.find('>') + 1);
        }
        if (!havePath || t.find(',') == npos)
            throw Fail{};
        const std::size_t comma = t.find(',');
        entry.extensions.emplace_back(removewhitespace(t.substr(0, comma)));
        t = removewhitespace(t.substr(comma + 1));
    }
    if (!looped)
        entry.path = pathOf(t);
    return entry;
}

inline std::vector<PathEntry> curis(string_view t)
{
    std::vector<PathEntry> entries;
    while (t.find('<') != npos) {
        const std::size_t pair = t.find("\t<");
        if (pair != npos) {
            try {
                entries.push_back(uriparse(removewhitespace(t.substr(0, pair))));
                t = removewhitespace(t.substr(pair));
                continue;
            } catch (const Fail &) {
            }
        }
        entries.push_back(uriparse(t));
        break;
    }
    return entries;
}

inline string_view value(string_view piece, string_view openTag, string_view closeTag)
{
    const std::size_t open = piece.find(openTag);
    const std::size_t close = piece.find(closeTag);
    if (open == npos || close == npos)
        throw Fail{};
    const std::size_t start = open + openTag.size() + charAt(piece, open + openTag.size());
    const std::size_t end = close - charBefore(piece, close);
    return end <= start ? string_view{} : piece.substr(start, end - start);
}

inline Apps appparse(string_view file)
{
    Apps apps;
    while (file.find("[/App]") != npos) {
        const std::size_t close = file.find("[/App]");
        const std::size_t open = file.find("[App]");
        if (open == npos || open > close)
            throw Fail{};
        const string_view piece = file.substr(open, close + 6 - open);
        AppValue app;
        app.name() = removewhitespace(value(piece, "[Name]", "[/Name]"));
        app.url() = removewhitespace(value(piece, "[URL]", "[/URL]"));
        app.paths = curis(removewhitespace(value(piece, "[URI]", "[/URI]")));
        apps.emplace_back(app);
        file = file.substr(close + 6);
    }
    return apps;
}

inline std::optional<std::string> dec(string_view passtry, string_view file)
{
    std::string hex;
    for (std::size_t p = 0; p < file.size();) {
        const std::size_t hit = passtry.empty() ? npos : file.find(passtry, p);
        if (hit == npos) {
            hex.append(file.substr(p));
            break;
        }
        hex.append(file.substr(p, hit - p));
        hex.push_back('0');
        p = hit + passtry.size();
    }
    if (hex.size() % 2)
        return std::nullopt;
    auto digit = [](char c) {
        return c >= '0' && c <= '9'    ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    if (!validUtf8(bytes))
        return std::nullopt;
    return bytes;
}

// A text that starts as the sealed form's first line does, up to its version number, is a
// sealed list of some version: neither the plain nor the encrypted form.
inline bool sealedMark(string_view bytes) { return bytes.starts_with("Quorndale sealed list v"); }

// git's conflict markers: a line that starts so. A file that starts with one is no list in
// any form; in the plain form, no line may start so.
constexpr string_view conflictMarker = "<<<<<<< ";

inline bool conflictMarked(string_view text)
{
    return text.starts_with(conflictMarker) || text.find("\n" + std::string(conflictMarker)) != npos;
}

// What opening a file with these bytes gives.
inline Result open(string_view bytes, string_view passwd, bool encrypt)
{
    if (sealedMark(bytes))
        return {Outcome::WrongForm, {}};
    if (bytes.starts_with(conflictMarker))
        return {Outcome::Error, {}};
    if (!validUtf8(bytes))
        return {Outcome::Error, {}};
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            text.push_back(bytes[i]);
        }
    }
    if (!encrypt && conflictMarked(text))
        return {Outcome::Error, {}};
    if (!encrypt && text.find("App") == npos)
        return {Outcome::WrongForm, {}};
    if (encrypt) {
        auto plain = dec(passwd, text);
        if (!plain)
            return {Outcome::WrongForm, {}};
        text = std::move(*plain);
    }
    try {
        return {Outcome::Records, appparse(text)};
    } catch (const Fail &) {
        return {Outcome::Error, {}};
    }
}

// What a sealed file's plain text gives once every piece has checked out. The writer's text
// only: line ends stay as they are, and no "App" is needed.
inline Result sealedText(string_view plain)
{
    if (!validUtf8(plain))
        return {Outcome::Error, {}};
    try {
        return {Outcome::Records, appparse(plain)};
    } catch (const Fail &) {
        return {Outcome::Error, {}};
    }
}

inline std::uint32_t u32At(string_view s, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// What opening a sealed file with `key` gives: an error for a header that can't be read or
// is out of bounds, WrongForm for a header of another key or a first piece that fails its
// check, an error for any other piece that fails, is cut short or has the wrong tag.
inline Result openSealed(string_view bytes, const Sealed::Key &key)
{
    constexpr std::size_t atParams = 27, atSalt = 35, atPieceSize = 51, atStream = 55, atPieces = 79;
    constexpr std::size_t abytes = crypto_secretstream_xchacha20poly1305_ABYTES;
    const Result error{Outcome::Error, {}};
    const Result wrong{Outcome::WrongForm, {}};
    if (!bytes.starts_with(Sealed::firstLine) || bytes.size() < atPieces || bytes[25] != 1 || bytes[26] != 1)
        return error;
    const std::uint32_t ops = u32At(bytes, atParams);
    const std::uint32_t mem = u32At(bytes, atParams + 4);
    const std::uint32_t pieceSize = u32At(bytes, atPieceSize);
    if (ops < Sealed::minOpslimit || ops > Sealed::maxOpslimit || mem < Sealed::minMemlimitKiB
        || mem > Sealed::maxMemlimitKiB || pieceSize < Sealed::minPieceSize || pieceSize > Sealed::maxPieceSize)
        return error;
    const Sealed::KeyHeader &h = key.header();
    if (ops != h.params.opslimit || mem != h.params.memlimitKiB
        || std::memcmp(bytes.data() + atSalt, h.salt.data(), h.salt.size()) != 0)
        return wrong;
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(
                &state, reinterpret_cast<const unsigned char *>(bytes.data() + atStream), key.bytes())
        != 0)
        return wrong;
    string_view rest = bytes.substr(atPieces);
    if (rest.empty())
        return error;
    std::string plain;
    for (bool first = true; !rest.empty(); first = false) {
        const string_view piece = rest.substr(0, pieceSize + abytes);
        rest.remove_prefix(piece.size());
        if (piece.size() < abytes)
            return error;
        std::string p(piece.size() - abytes, '\0');
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(
                    &state, reinterpret_cast<unsigned char *>(p.data()), nullptr, &tag,
                    reinterpret_cast<const unsigned char *>(piece.data()), piece.size(),
                    first ? reinterpret_cast<const unsigned char *>(bytes.data()) : nullptr, first ? atPieces : 0)
            != 0)
            return first ? wrong : error;
        if (tag
            != (rest.empty() ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                             : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE))
            return error;
        plain += p;
    }
    return sealedText(plain);
}

} // namespace Reference
