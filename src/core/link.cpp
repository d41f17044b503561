#include "link.h"

#include "utf8.h"

#include <QChar>

#include <algorithm>
#include <utility>
#include <vector>

namespace Link {

namespace {

struct CodePoint {
    char32_t value;
    std::size_t offset; // of its first byte
};

// The code points of a UTF-8 text; a byte that starts no valid sequence counts as U+FFFD,
// so the bytes of the text are never lost or changed by trimming.
std::vector<CodePoint> codePoints(std::string_view text)
{
    std::vector<CodePoint> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = std::min(Utf8::sequenceLength(lead), text.size() - i);
        if (!Utf8::isValid(text.substr(i, len))) {
            out.push_back({U'\uFFFD', i});
            ++i;
            continue;
        }
        char32_t c = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back({c, i});
        i += len;
    }
    return out;
}

// Unicode white space: the separators, the usual control characters, and the
// information separators U+001C to U+001F.
bool isWhiteSpace(char32_t c) { return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F); }

// The value of a decimal digit of any script, or -1. Other digits (superscripts, circled
// numbers) are not decimal and don't count.
int decimalValue(char32_t c)
{
    if (QChar::category(c) != QChar::Number_DecimalDigit)
        return -1;
    return QChar::digitValue(c);
}

// [first, last) of the code points that are not white space at either end.
std::pair<std::size_t, std::size_t> stripped(const std::vector<CodePoint> &cps)
{
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && isWhiteSpace(cps[first].value))
        ++first;
    while (last > first && isWhiteSpace(cps[last - 1].value))
        --last;
    return {first, last};
}

} // namespace

std::string_view strip(std::string_view text)
{
    const std::vector<CodePoint> cps = codePoints(text);
    const auto [first, last] = stripped(cps);
    if (first == last)
        return text.substr(0, 0);
    const std::size_t begin = cps[first].offset;
    const std::size_t end = last < cps.size() ? cps[last].offset : text.size();
    return text.substr(begin, end - begin);
}

std::optional<std::string> readport(std::string_view text)
{
    const std::vector<CodePoint> cps = codePoints(text);
    auto [i, last] = stripped(cps);
    bool negative = false;
    if (i < last && (cps[i].value == U'+' || cps[i].value == U'-')) {
        negative = cps[i].value == U'-';
        ++i;
    }
    // Kept as text: a port is never range-checked, so any length must come back whole.
    std::string digits;
    for (bool afterDigit = false; i < last; ++i) {
        const int v = decimalValue(cps[i].value);
        if (v >= 0) {
            digits.push_back(char('0' + v));
            afterDigit = true;
        } else if (cps[i].value == U'_' && afterDigit && i + 1 < last && decimalValue(cps[i + 1].value) >= 0) {
            afterDigit = false;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty())
        return std::nullopt;
    const std::size_t nonZero = digits.find_first_not_of('0');
    if (nonZero == std::string::npos)
        return std::string("0");
    digits.erase(0, nonZero);
    return negative ? "-" + digits : digits;
}

Composed compose(std::string_view prefix, std::string_view url, std::string_view port,
                 const std::optional<std::string> &path, const std::optional<std::string> &extension)
{
    Composed out;
    std::string &link = out.link;
    link.append(strip(prefix));
    link.append(url);
    if (!strip(port).empty()) {
        // The port goes after the host part, so a trailing "/" of the URL gives way to it;
        // only one, and even when the port then fails to read.
        if (link.ends_with('/'))
            link.pop_back();
        if (const std::optional<std::string> number = readport(port)) {
            link.push_back(':');
            link.append(*number);
        } else {
            out.portFailed = true;
        }
    }
    if (path) {
        if (!link.ends_with('/'))
            link.push_back('/');
        link.append(*path);
        if (extension) {
            link.push_back('.');
            link.append(*extension);
        }
    }
    return out;
}

std::optional<std::string> refusal(std::string_view link)
{
    if (strip(link).empty())
        return "there is no link to open";
    if (link.starts_with('-'))
        return "it begins with \"-\", which the opener would take for an option";
    return std::nullopt;
}

bool namesScheme(std::string_view link)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t colon = link.find(':');
    if (colon == std::string_view::npos || colon == 0 || !letter(link[0]))
        return false;
    for (const char c : link.substr(1, colon - 1))
        if (!letter(c) && !digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    // "printer01:81/status" is a host and its port, as the composer makes them.
    std::string_view rest = link.substr(colon + 1);
    if (rest.starts_with('-'))
        rest.remove_prefix(1);
    const auto port = std::find_if_not(rest.begin(), rest.end(), digit);
    return port == rest.begin() || (port != rest.end() && *port != '/');
}

} // namespace Link
