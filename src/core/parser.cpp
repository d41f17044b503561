#include "parser.h"

#include "layout.h"
#include "utf8.h"

#include <cstring>

namespace Decode::Parsing {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isLayoutSpace(char c) { return c == '\t' || c == '\n' || c == ' '; }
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

// Walks one record block with positions instead of copies, so reading stays linear.
class Parser {
public:
    Parser(std::string_view piece, Scratch &scratch) : t_(piece), scratch_(scratch) {}

    // The record of the block; its number only labels errors.
    AppRecord record(std::size_t number)
    {
        record_ = number;
        const Span piece{0, t_.size()};
        // Everything is found before the record is made: a block that fails leaves nothing behind.
        Span fields[Fields::count];
        for (std::size_t i = 0; i < Fields::count; ++i) {
            const Fields::TextField &field = Fields::table[i];
            fields[i] = removewhitespace(value(piece, field.open, field.close, field.required));
        }
        curis(removewhitespace(value(piece, Layout::pathsOpen, Layout::pathsClose, true)));
        AppRecord::Builder &b = scratch_.builder;
        for (const Span f : fields)
            b.field(view(f));
        const std::vector<Span> &spans = scratch_.spans;
        const std::vector<std::size_t> &entries = scratch_.entries;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const std::size_t end = e + 1 < entries.size() ? entries[e + 1] : spans.size();
            b.path(view(spans[entries[e]]));
            for (std::size_t v = entries[e] + 1; v < end; ++v)
                b.extension(view(spans[v]));
        }
        return b.build();
    }

    Span removewhitespace(Span s)
    {
        while (s.b < s.e && tabs_.find(s.b) < s.e) {
            if (isLayoutSpace(t_[s.b]))
                ++s.b;
            if (s.b < s.e && isLayoutSpace(t_[s.e - 1]))
                --s.e;
            if (s.b == s.e || (!isTabOrLf(t_[s.b]) && !isTabOrLf(t_[s.e - 1])))
                break;
        }
        return s;
    }

private:
    std::string_view view(Span s) const { return t_.substr(s.b, s.e - s.b); }

    [[noreturn]] void fail(const std::string &what) const
    {
        throw ParseError{"record " + std::to_string(record_) + ": " + what};
    }

    // The text between a tag pair: from one character after the opening tag to before the
    // character that precedes the closing tag, where the writer puts a line feed and a tab.
    Span value(Span piece, std::string_view openTag, std::string_view closeTag, bool required)
    {
        const std::string_view p = view(piece);
        const std::size_t open = findText(p, openTag);
        const std::size_t close = findText(p, closeTag);
        if (!required && open == npos && close == npos)
            return {piece.b, piece.b};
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

    // The path entries go to the scratch space: where each starts among its values, which
    // are its path and then its extensions.
    void curis(Span s)
    {
        scratch_.spans.clear();
        scratch_.entries.clear();
        while (lts_.find(s.b) < s.e) {
            const std::size_t tab = tabBeforeLt(s);
            if (tab != npos) {
                const std::size_t spans = scratch_.spans.size();
                try {
                    uriparse(removewhitespace(Span{s.b, tab}));
                    s = removewhitespace(Span{tab, s.e});
                    continue;
                } catch (const ParseError &) {
                    // The piece alone doesn't parse: the whole rest is parsed below.
                    scratch_.spans.resize(spans);
                    scratch_.entries.pop_back();
                }
            }
            uriparse(s);
            break;
        }
    }

    // The path: from the entry's second character up to its first ">".
    Span pathBefore(Span s, std::size_t gt) const
    {
        if (gt == s.b)
            return {gt, gt};
        return {s.b + Utf8::sequenceLength(static_cast<unsigned char>(t_[s.b])), gt};
    }

    void uriparse(Span s)
    {
        const Span whole = s;
        std::vector<Span> &spans = scratch_.spans;
        scratch_.entries.push_back(spans.size());
        spans.push_back({s.b, s.b}); // the path, once known
        bool havePath = false;
        bool looped = false;
        while (commas_.find(s.b) < s.e) {
            looped = true;
            const std::size_t gt = gts_.find(s.b);
            if (gt < s.e) {
                if (havePath)
                    fail("path entry \"" + excerpt(view(whole)) + "\" has a \">\" among its extensions");
                spans[scratch_.entries.back()] = pathBefore(s, gt);
                havePath = true;
                s.b = gt + 1;
            }
            if (!havePath)
                fail("path entry \"" + excerpt(view(whole)) + "\" has no \">\" to end its path");
            const std::size_t comma = commas_.find(s.b);
            if (comma >= s.e)
                fail("path entry \"" + excerpt(view(whole)) + "\" has a \",\" inside its path");
            spans.push_back(removewhitespace(Span{s.b, comma}));
            s = removewhitespace(Span{comma + 1, s.e});
        }
        if (!looped) {
            const std::size_t gt = gts_.find(s.b);
            if (gt >= s.e)
                fail("path entry \"" + excerpt(view(whole)) + "\" has no \">\" to end its path");
            spans[scratch_.entries.back()] = pathBefore(s, gt);
        }
    }

    std::string_view t_;
    NextOf tabs_{t_, '\t'};
    NextOf lts_{t_, '<'};
    NextOf gts_{t_, '>'};
    NextOf commas_{t_, ','};
    Scratch &scratch_;
    std::size_t record_ = 0;
};

} // namespace

// The first `what` in t at or after `from`, or npos. std::string_view::find walks byte by
// byte; memchr jumps from one candidate to the next.
std::size_t findText(std::string_view t, std::string_view what, std::size_t from)
{
    while (from < t.size()) {
        const void *hit = std::memchr(t.data() + from, what[0], t.size() - from);
        if (!hit)
            return npos;
        const std::size_t at = std::size_t(static_cast<const char *>(hit) - t.data());
        if (t.size() - at < what.size())
            return npos;
        if (std::memcmp(t.data() + at + 1, what.data() + 1, what.size() - 1) == 0)
            return at;
        from = at + 1;
    }
    return npos;
}

AppRecord parseBlock(std::string_view block, std::size_t number, Scratch &scratch)
{
    return Parser(block, scratch).record(number);
}

std::string_view removewhitespace(std::string_view string)
{
    Scratch scratch;
    Parser parser(string, scratch);
    const Span s = parser.removewhitespace(Span{0, string.size()});
    return string.substr(s.b, s.e - s.b);
}

} // namespace Decode::Parsing
