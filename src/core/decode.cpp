#include "decode.h"

#include "utf8.h"

#include <array>
#include <cstring>

namespace Decode {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct ParseError {
    std::string what;
};

bool isBlank(char c) { return c == '\t' || c == '\n' || c == ' '; }
bool isTabOrLf(char c) { return c == '\t' || c == '\n'; }

// Finds the next occurrence of one character at or after a position, remembering its
// last answer: the parser's scans move forward, so the text is walked about once.
class NextOf {
public:
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}

    std::size_t find(std::size_t from)
    {
        if (!(from_ <= from && from <= at_)) {
            from_ = from;
            at_ = text_.find(c_, from);
        }
        return at_;
    }

private:
    std::string_view text_;
    char c_;
    std::size_t from_ = npos;
    std::size_t at_ = 0;
};

// A piece [b, e) of the text being parsed.
struct Span {
    std::size_t b;
    std::size_t e;
};

std::string excerpt(std::string_view s)
{
    constexpr std::size_t most = 40;
    std::string out;
    for (char c : s.substr(0, most)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    if (s.size() > most) {
        // Don't cut a character in half.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0)
            out.pop_back();
        out += "...";
    }
    return out;
}

// Walks one plain text with positions instead of copies, so reading stays linear.
class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    Apps appparse()
    {
        Apps apps;
        std::size_t b = 0;
        for (std::size_t record = 1;; ++record) {
            const std::size_t close = t_.find("[/App]", b);
            if (close == npos)
                break;
            const std::size_t open = t_.find("[App]", b);
            if (open == npos || open > close)
                throw ParseError{"record " + std::to_string(record) + " has \"[/App]\" without \"[App]\" before it"};
            const Span piece{open, close + 6};
            record_ = record;
            AppRecord app;
            app.name = str(removewhitespace(value(piece, "[Name]", "[/Name]")));
            app.url = str(removewhitespace(value(piece, "[URL]", "[/URL]")));
            app.paths = curis(removewhitespace(value(piece, "[URI]", "[/URI]")));
            apps.push_back(std::move(app));
            b = close + 6;
        }
        return apps;
    }

    Span removewhitespace(Span s)
    {
        while (s.b < s.e && tabs_.find(s.b) < s.e) {
            if (isBlank(t_[s.b]))
                ++s.b;
            if (s.b < s.e && isBlank(t_[s.e - 1]))
                --s.e;
            if (s.b == s.e || (!isTabOrLf(t_[s.b]) && !isTabOrLf(t_[s.e - 1])))
                break;
        }
        return s;
    }

    std::string str(Span s) const { return std::string(view(s)); }

private:
    std::string_view view(Span s) const { return t_.substr(s.b, s.e - s.b); }

    [[noreturn]] void fail(const std::string &what) const
    {
        throw ParseError{"record " + std::to_string(record_) + ": " + what};
    }

    // The text between a tag pair: from one character after the opening tag to before the
    // character that precedes the closing tag, where the writer puts a line feed and a tab.
    Span value(Span piece, std::string_view openTag, std::string_view closeTag)
    {
        const std::string_view p = view(piece);
        const std::size_t open = p.find(openTag);
        const std::size_t close = p.find(closeTag);
        if (open == npos || close == npos)
            throw ParseError{"record " + std::to_string(record_) + " has no \""
                             + std::string(open == npos ? openTag : closeTag) + "\" tag"};
        std::size_t start = piece.b + open + openTag.size();
        start += Utf8::sequenceLength(static_cast<unsigned char>(t_[start]));
        std::size_t end = piece.b + close;
        if (end > piece.b) {
            --end;
            while (end > piece.b && (static_cast<unsigned char>(t_[end]) & 0xC0) == 0x80)
                --end;
        }
        if (end <= start)
            return {start, start};
        return {start, end};
    }

    // Position of the first tab directly followed by "<" in s, or npos.
    std::size_t tabBeforeLt(Span s)
    {
        for (std::size_t lt = lts_.find(s.b); lt < s.e; lt = lts_.find(lt + 1)) {
            if (lt > s.b && t_[lt - 1] == '\t')
                return lt - 1;
        }
        return npos;
    }

    std::vector<PathEntry> curis(Span s)
    {
        std::vector<PathEntry> entries;
        while (lts_.find(s.b) < s.e) {
            const std::size_t tab = tabBeforeLt(s);
            if (tab != npos) {
                try {
                    entries.push_back(uriparse(removewhitespace(Span{s.b, tab})));
                    s = removewhitespace(Span{tab, s.e});
                    continue;
                } catch (const ParseError &) {
                    // The piece alone doesn't parse: the whole rest is parsed below.
                }
            }
            entries.push_back(uriparse(s));
            break;
        }
        return entries;
    }

    // The path: from the entry's second character up to its first ">".
    std::string pathBefore(Span s, std::size_t gt) const
    {
        if (gt == s.b)
            return {};
        const std::size_t start = s.b + Utf8::sequenceLength(static_cast<unsigned char>(t_[s.b]));
        return str(Span{start, gt});
    }

    PathEntry uriparse(Span s)
    {
        const Span whole = s;
        PathEntry entry;
        bool havePath = false;
        bool looped = false;
        while (commas_.find(s.b) < s.e) {
            looped = true;
            const std::size_t gt = gts_.find(s.b);
            if (gt < s.e) {
                if (havePath)
                    fail("path entry \"" + excerpt(view(whole)) + "\" has a \">\" among its extensions");
                entry.path = pathBefore(s, gt);
                havePath = true;
                s.b = gt + 1;
            }
            if (!havePath)
                fail("path entry \"" + excerpt(view(whole)) + "\" has no \">\" to end its path");
            const std::size_t comma = commas_.find(s.b);
            if (comma >= s.e)
                fail("path entry \"" + excerpt(view(whole)) + "\" has a \",\" inside its path");
            entry.extensions.push_back(str(removewhitespace(Span{s.b, comma})));
            s = removewhitespace(Span{comma + 1, s.e});
        }
        if (!looped) {
            const std::size_t gt = gts_.find(s.b);
            if (gt >= s.e)
                fail("path entry \"" + excerpt(view(whole)) + "\" has no \">\" to end its path");
            entry.path = pathBefore(s, gt);
        }
        return entry;
    }

    std::string_view t_;
    NextOf tabs_{t_, '\t'};
    NextOf lts_{t_, '<'};
    NextOf gts_{t_, '>'};
    NextOf commas_{t_, ','};
    std::size_t record_ = 0;
};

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

// CR LF and a lone CR become LF, in place.
void normaliseLineEnds(std::string &text)
{
    if (text.find('\r') == npos)
        return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

} // namespace

std::string_view removewhitespace(std::string_view string)
{
    Parser parser(string);
    const Span s = parser.removewhitespace(Span{0, string.size()});
    return string.substr(s.b, s.e - s.b);
}

std::optional<std::string> dec(std::string_view passtry, std::string_view file)
{
    const char *const s = file.data();
    const std::size_t n = file.size();
    const std::size_t m = passtry.size();
    // Replacing copies of passtry from the left is taking one wherever it starts at the
    // current position. In an encrypted text most positions start one, so this beats a
    // search that sets itself up again after every hit. Elsewhere the first byte rules out
    // most positions, and a digest agrees with no other text for more than a few bytes.
    auto keyAt = [&](std::size_t p) {
        return m != 0 && s[p] == passtry[0] && n - p >= m && std::memcmp(s + p, passtry.data(), m) == 0;
    };
    std::string bytes;
    int high = -1; // the first digit of a byte, while waiting for the second
    for (std::size_t p = 0; p < n;) {
        int v;
        if (keyAt(p)) {
            v = 0;
            p += m;
        } else {
            v = hexValues[static_cast<unsigned char>(s[p])];
            if (v < 0)
                return std::nullopt;
            ++p;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    if (high >= 0 || !Utf8::isValid(bytes))
        return std::nullopt;
    return bytes;
}

std::variant<Apps, ListError> appparse(std::string_view file)
{
    try {
        return Parser(file).appparse();
    } catch (const ParseError &e) {
        return ListError{e.what};
    }
}

OpenResult textopen(std::string text, std::string_view passwd, bool encrypt, const std::string &name)
{
    const std::size_t bad = Utf8::firstInvalid(text);
    if (bad != npos)
        return ListError{name + " is not UTF-8 text (invalid byte at offset " + std::to_string(bad) + ")"};
    normaliseLineEnds(text);
    if (!encrypt && text.find("App") == npos)
        return WrongForm{};
    if (encrypt) {
        std::optional<std::string> plain = dec(passwd, text);
        if (!plain)
            return WrongForm{};
        text = std::move(*plain);
    }
    auto parsed = appparse(text);
    if (auto *error = std::get_if<ListError>(&parsed))
        return ListError{name + ": " + error->message};
    return std::get<Apps>(std::move(parsed));
}

Opened openfile(const std::string &filename, std::string_view passwd, bool encrypt, std::size_t chunkSize)
{
    try {
        std::string text;
        auto read = FileIo::readChunks(filename, chunkSize, [&](std::string_view chunk) {
            text.append(chunk);
            return true;
        });
        if (auto *error = std::get_if<ListError>(&read))
            return {std::move(*error), {}};
        const FileIo::Identity identity = std::get<FileIo::Identity>(read);
        return {textopen(std::move(text), passwd, encrypt, filename), identity};
    } catch (const std::bad_alloc &) {
        return {ListError{"Cannot read " + filename + ": not enough memory"}, {}};
    }
}

} // namespace Decode
