#include "decode.h"

#include "encode.h"
#include "layout.h"
#include "sealed.h"
#include "utf8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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

// The first `what` in t at or after `from`, or npos. std::string_view::find walks byte by
// byte; memchr jumps from one candidate to the next.
std::size_t findText(std::string_view t, std::string_view what, std::size_t from = 0)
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

// The values gathered in scratch space, moved into a vector of their exact size: a list of
// many records keeps its vectors for good.
template <typename T>
std::vector<T> exactly(std::vector<T> &scratch)
{
    return std::vector<T>(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
}

// Walks one record block with positions instead of copies, so reading stays linear.
class Parser {
public:
    // `paths` and `extensions` are scratch space for exactly().
    Parser(std::string_view piece, std::vector<PathEntry> &paths, std::vector<std::string> &extensions)
        : t_(piece), paths_(paths), extensions_(extensions)
    {
    }

    // The record of the block; its number only labels errors.
    AppRecord record(std::size_t number)
    {
        record_ = number;
        const Span piece{0, t_.size()};
        AppRecord app;
        for (const Layout::TextField &field : Layout::textFields)
            app.*field.member = str(removewhitespace(value(piece, field.open, field.close, field.required)));
        app.paths = curis(removewhitespace(value(piece, Layout::pathsOpen, Layout::pathsClose, true)));
        return app;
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

    std::vector<PathEntry> curis(Span s)
    {
        paths_.clear();
        while (lts_.find(s.b) < s.e) {
            const std::size_t tab = tabBeforeLt(s);
            if (tab != npos) {
                try {
                    paths_.push_back(uriparse(removewhitespace(Span{s.b, tab})));
                    s = removewhitespace(Span{tab, s.e});
                    continue;
                } catch (const ParseError &) {
                    // The piece alone doesn't parse: the whole rest is parsed below.
                }
            }
            paths_.push_back(uriparse(s));
            break;
        }
        return exactly(paths_);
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
        extensions_.clear();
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
            extensions_.push_back(str(removewhitespace(Span{s.b, comma})));
            s = removewhitespace(Span{comma + 1, s.e});
        }
        if (!looped) {
            const std::size_t gt = gts_.find(s.b);
            if (gt >= s.e)
                fail("path entry \"" + excerpt(view(whole)) + "\" has no \">\" to end its path");
            entry.path = pathBefore(s, gt);
        }
        entry.extensions = exactly(extensions_);
        return entry;
    }

    std::string_view t_;
    NextOf tabs_{t_, '\t'};
    NextOf lts_{t_, '<'};
    NextOf gts_{t_, '>'};
    NextOf commas_{t_, ','};
    std::vector<PathEntry> &paths_;
    std::vector<std::string> &extensions_;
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

// The same for a text that arrives in pieces: a CR at the end of one piece swallows the LF
// at the start of the next.
class LineEnds {
public:
    std::string_view apply(std::string_view piece)
    {
        out_.clear();
        for (char c : piece) {
            if (afterCr_ && c == '\n') {
                afterCr_ = false;
                continue;
            }
            afterCr_ = c == '\r';
            out_.push_back(afterCr_ ? '\n' : c);
        }
        return out_;
    }

private:
    std::string out_;
    bool afterCr_ = false;
};

ListError notUtf8(const std::string &name, std::size_t offset)
{
    return ListError{name + " is not UTF-8 text (invalid byte at offset " + std::to_string(offset) + ")"};
}

// Turns the encrypted form back into bytes as it arrives: copies of the key become "0"
// digits, digit pairs become bytes, and the bytes are checked as UTF-8 as they come, so
// that a wrong key fails at the first piece that can't be. Only the plain bytes are kept.
class Unhex {
public:
    explicit Unhex(std::string_view key) : key_(key) {}

    // Takes the next piece of the text; false as soon as it can't be the encrypted form.
    bool feed(std::string_view piece)
    {
        const std::size_t m = key_.size();
        if (!carry_.empty()) {
            // Every position of the carried end needs at most m characters after it.
            joined_.assign(carry_);
            joined_.append(piece.substr(0, m));
            std::size_t p = 0;
            if (!run(joined_.data(), joined_.size(), p, carry_.size(), false))
                return false;
            if (p < carry_.size()) {
                // Still a cut copy of the key: the piece was shorter than the key.
                carry_.assign(joined_, p);
                return check();
            }
            piece.remove_prefix(p - carry_.size());
            carry_.clear();
        }
        std::size_t p = 0;
        if (!run(piece.data(), piece.size(), p, piece.size(), false))
            return false;
        carry_.assign(piece.substr(p));
        return check();
    }

    // The text has ended; false when it can't be the encrypted form.
    bool finish()
    {
        std::size_t p = 0;
        if (!run(carry_.data(), carry_.size(), p, carry_.size(), true))
            return false;
        carry_.clear();
        return high_ < 0 && check() && ready_ == size_;
    }

    // The plain text so far; its first ready() bytes are whole UTF-8 characters.
    std::string_view text() const { return {bytes_.get(), size_}; }
    std::size_t ready() const { return ready_; }

    // Forgets the first n bytes of the plain text (n <= ready()).
    void drop(std::size_t n)
    {
        if (n == 0)
            return;
        std::memmove(bytes_.get(), bytes_.get() + n, size_ - n);
        size_ -= n;
        ready_ -= n;
    }

private:
    // Room for `more` bytes. Room not written to costs no memory. The first room has some
    // to spare for the text the records leave over from a piece, so that it does for the
    // next pieces too, instead of moving to room twice its size on the second.
    void reserve(std::size_t more)
    {
        if (capacity_ - size_ >= more)
            return;
        const std::size_t capacity = std::max(2 * capacity_, size_ + more + more / 16);
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (size_ != 0)
            std::memcpy(bytes.get(), bytes_.get(), size_);
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }

    // A digest's length known to the compiler makes the common comparison cheaper.
    bool run(const char *s, std::size_t n, std::size_t &at, std::size_t stop, bool last)
    {
        return key_.size() == 128 ? runWith<128>(s, n, at, stop, last) : runWith<0>(s, n, at, stop, last);
    }

    // Decodes s[at, stop) of s[0, n) under a key of length Length (0: any). Unless `last`,
    // stops early where the rest of s may be the start of a copy of the key that the next
    // piece completes. False at a character that is neither a copy of the key nor a hex digit.
    template <std::size_t Length>
    bool runWith(const char *s, std::size_t n, std::size_t &at, std::size_t stop, bool last)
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
            ok = (a | b) >= 0;
            *out++ = static_cast<char>((a << 4) | b);
        }
        while (ok && p < stop) {
            int v;
            if (p < whole && s[p] == first && keyAt(s + p)) {
                v = 0;
                p += m;
            } else {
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

    // Checks the bytes decoded since the last check.
    bool check()
    {
        const Utf8::Prefix p = Utf8::validPrefix(text().substr(ready_));
        ready_ += p.valid;
        return !p.broken;
    }

    std::string key_;
    std::string carry_;  // the end of the last piece, where a cut copy of the key may begin
    std::string joined_; // the carried end and the start of the next piece
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t ready_ = 0;
    int high_ = -1; // the first digit of a byte, while waiting for the second
};

// What a character is to the writer's layout: a line end, a character that the general
// rules treat specially in any value, or one more in paths and extensions.
enum : unsigned char { lineEnd = 1, specialAnywhere = 2, specialInEntries = 4 };

constexpr std::array<unsigned char, 256> layoutClass = [] {
    std::array<unsigned char, 256> c{};
    c['\n'] = lineEnd;
    c['\t'] = specialAnywhere;
    c['['] = specialAnywhere;
    c['<'] = specialInEntries;
    c['>'] = specialInEntries;
    c[','] = specialInEntries;
    return c;
}();

// The writer's lines around the values, joined where nothing stands between them, so that
// the fast path compares each stretch once.
struct WriterLines {
    std::string recordStart;             // up to the first field's value
    std::vector<std::string> afterValue; // after each field's value: up to the next value
    std::string pathStart;               // before a path
    std::string pathEnd;                 // after a path
    std::string extensionStart;
    std::string extensionEnd;
    std::string recordEnd; // after the last path entry, to the end of "[/App]"
    std::string blockEnd;  // what the writer puts after "[/App]"
};

const WriterLines &writerLines()
{
    static const WriterLines lines = [] {
        using namespace Layout;
        WriterLines w;
        auto opening = [](const TextField &f) {
            return std::string(tagIndent) + std::string(f.open) + "\n" + std::string(valueBefore);
        };
        auto closing = [](const TextField &f) { return "\n" + std::string(tagIndent) + std::string(f.close) + "\n"; };
        w.recordStart = std::string(recordOpen) + "\n" + opening(textFields[0]);
        for (std::size_t i = 0; i < std::size(textFields); ++i) {
            std::string after = closing(textFields[i]);
            after += i + 1 < std::size(textFields) ? opening(textFields[i + 1])
                                                   : std::string(tagIndent) + std::string(pathsOpen) + "\n";
            w.afterValue.push_back(after);
        }
        w.pathStart = pathBefore;
        w.pathEnd = std::string(pathAfter) + "\n";
        w.extensionStart = extensionBefore;
        w.extensionEnd = std::string(extensionAfter) + "\n";
        w.recordEnd = std::string(tagIndent) + std::string(pathsClose) + "\n" + std::string(recordClose);
        w.blockEnd = "\n" + std::string(blockAfter);
        return w;
    }();
    return lines;
}

// Walks a record block exactly as the writer lays it out, with values that the general rules
// give back unchanged (no tabs, line ends or "[", no blank at the end; in paths and extensions
// no "<", ">" or ","), in one pass, handing `take` the values as it passes them:
// take.field(i, value), take.path(value), take.extension(value). False for any other block,
// which the general parser then reads; optional fields that a block lacks leave the fast
// path too.
template <typename Take>
bool writerLayout(std::string_view t, Take &take)
{
    const WriterLines &lines = writerLines();
    std::size_t p = 0;
    auto literal = [&](std::string_view s) {
        if (t.size() - p < s.size() || std::memcmp(t.data() + p, s.data(), s.size()) != 0)
            return false;
        p += s.size();
        return true;
    };
    // The text up to `end`, which must come before any character of class `special`.
    auto value = [&](char end, unsigned char special, bool blankEndAllowed, std::string_view &out) {
        const std::size_t from = p;
        while (p < t.size() && !(layoutClass[static_cast<unsigned char>(t[p])] & special))
            ++p;
        if (p == t.size() || t[p] != end)
            return false;
        out = t.substr(from, p - from);
        return blankEndAllowed || out.empty() || out.back() != ' ';
    };
    if (!literal(lines.recordStart))
        return false;
    for (std::size_t i = 0; i < std::size(Layout::textFields); ++i) {
        std::string_view field;
        if (!value('\n', lineEnd | specialAnywhere, false, field) || !literal(lines.afterValue[i]))
            return false;
        take.field(i, field);
    }
    constexpr unsigned char inEntries = lineEnd | specialAnywhere | specialInEntries;
    while (literal(lines.pathStart)) {
        std::string_view path;
        if (!value(Layout::pathAfter[0], inEntries, true, path) || !literal(lines.pathEnd))
            return false;
        take.path(path);
        while (literal(lines.extensionStart)) {
            std::string_view extension;
            if (!value(Layout::extensionAfter[0], inEntries, false, extension) || !literal(lines.extensionEnd))
                return false;
            take.extension(extension);
        }
    }
    return literal(lines.recordEnd) && p == t.size();
}

// Takes nothing: writerLayout only tells whether a block is laid out as the writer lays it out.
struct LayoutOnly {
    void field(std::size_t, std::string_view) {}
    void path(std::string_view) {}
    void extension(std::string_view) {}
};

// Gathers the record of a block as writerLayout walks it.
class RecordBuilder {
public:
    // `paths` and `extensions` are scratch space for exactly().
    RecordBuilder(std::vector<PathEntry> &paths, std::vector<std::string> &extensions)
        : paths_(paths), extensions_(extensions)
    {
        paths_.clear();
        extensions_.clear();
    }

    void field(std::size_t i, std::string_view value) { fields_[i] = value; }
    void path(std::string_view path)
    {
        endPath();
        paths_.push_back({std::string(path), {}});
    }
    void extension(std::string_view extension) { extensions_.emplace_back(extension); }

    AppRecord record()
    {
        endPath();
        AppRecord app;
        for (std::size_t i = 0; i < std::size(Layout::textFields); ++i)
            app.*Layout::textFields[i].member = fields_[i];
        app.paths = exactly(paths_);
        return app;
    }

private:
    // The extensions gathered belong to the last path.
    void endPath()
    {
        if (!paths_.empty())
            paths_.back().extensions = exactly(extensions_);
        extensions_.clear();
    }

    std::string_view fields_[std::size(Layout::textFields)];
    std::vector<PathEntry> &paths_;
    std::vector<std::string> &extensions_;
};

std::optional<AppRecord> writerRecord(std::string_view t, std::vector<PathEntry> &paths,
                                      std::vector<std::string> &extensions)
{
    RecordBuilder builder(paths, extensions);
    if (!writerLayout(t, builder))
        return std::nullopt;
    return builder.record();
}

// Where the record blocks of a text go as they are read: each block, from "[App]" to the
// end of "[/App]", as soon as it is complete.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Takes a block; `number` counts blocks from 1 for messages. Throws ParseError for a
    // block that is no record.
    virtual void block(std::string_view block, std::size_t number) = 0;
    // The text holds about this many records in all, as far as its start tells.
    virtual void expect(std::size_t) {}
};

// The records themselves.
class AppsSink : public RecordSink {
public:
    void block(std::string_view block, std::size_t number) override
    {
        if (std::optional<AppRecord> app = writerRecord(block, paths_, extensions_))
            apps_.push_back(std::move(*app));
        else
            apps_.push_back(Parser(block, paths_, extensions_).record(number));
    }
    // Room for them all at once, so that the records aren't moved into ever larger room
    // (each move fills fresh memory) as a large list is read.
    void expect(std::size_t records) override
    {
        if (records > apps_.capacity())
            apps_.reserve(records);
    }
    Apps take() { return std::move(apps_); }

private:
    Apps apps_;
    std::vector<PathEntry> paths_;
    std::vector<std::string> extensions_;
};

// The plain form of the records, as Encode::plainform gives it, made as the blocks come
// without keeping the records: a block laid out as the writer lays it out is its own plain
// form, any other is read and written anew.
class PlainFormSink : public RecordSink {
public:
    void block(std::string_view block, std::size_t number) override
    {
        LayoutOnly layoutOnly;
        if (writerLayout(block, layoutOnly)) {
            text_.append(block);
            text_.append(writerLines().blockEnd);
        } else {
            scratch_.clear();
            Layout::appendRecord(scratch_, Parser(block, paths_, extensions_).record(number));
            text_.append(scratch_);
        }
    }
    PlainForm take() { return std::move(text_); }

private:
    PlainForm text_;
    std::string scratch_;
    std::vector<PathEntry> paths_;
    std::vector<std::string> extensions_;
};

// appparse for a text that arrives in pieces: each record block goes to the sink as soon as
// it is complete, and the text before it can go, so the plain text is never held whole.
class RecordReader {
public:
    explicit RecordReader(RecordSink &sink) : sink_(sink) {}

    // Takes the records whose blocks are complete in `text`, which continues the text left
    // by the last call; gives how many bytes at its start are done with.
    std::size_t take(std::string_view t)
    {
        if (error_)
            return t.size(); // settled, unless the decoding still fails
        std::size_t b = 0;
        for (;;) {
            const std::size_t close = findText(t, Layout::recordClose, closeFrom_);
            if (close == npos)
                break;
            if (open_ == npos)
                open_ = findText(t, Layout::recordOpen, openFrom_);
            const std::size_t number = count_ + 1;
            if (open_ == npos || open_ > close) {
                error_ = "record " + std::to_string(number) + " has \"[/App]\" without \"[App]\" before it";
                return t.size();
            }
            try {
                sink_.block(t.substr(open_, close + Layout::recordClose.size() - open_), number);
            } catch (const ParseError &e) {
                error_ = e.what;
                return t.size();
            }
            ++count_;
            b = close + Layout::recordClose.size();
            closeFrom_ = openFrom_ = b;
            open_ = npos;
        }
        // Until the next block closes, the text before its "[App]" is ignored text, and no
        // tag can start more than a tag's length before the end.
        if (open_ == npos) {
            open_ = findText(t, Layout::recordOpen, openFrom_);
            if (open_ == npos)
                openFrom_ = std::max(openFrom_, t.size() - std::min(t.size(), Layout::recordOpen.size() - 1));
        }
        closeFrom_ = std::max(closeFrom_, t.size() - std::min(t.size(), Layout::recordClose.size() - 1));
        const std::size_t done = std::min(closeFrom_, open_ != npos ? open_ : openFrom_);
        closeFrom_ -= done;
        openFrom_ = openFrom_ > done ? openFrom_ - done : 0;
        if (open_ != npos)
            open_ -= done;
        return done;
    }

    // The text has ended: the error that stopped the read, if any.
    std::optional<ListError> finish(std::string_view rest)
    {
        take(rest);
        if (error_)
            return ListError{*error_};
        return std::nullopt;
    }

    // Records taken so far.
    std::size_t count() const { return count_; }

private:
    RecordSink &sink_;
    std::size_t count_ = 0;
    std::optional<std::string> error_;
    std::size_t closeFrom_ = 0; // where to look for the next "[/App]"
    std::size_t openFrom_ = 0;  // where to look for the next "[App]" while open_ is unknown
    std::size_t open_ = npos;   // the next "[App]"
};

// How a read ended: every record went to the sink, or why the file is not taken.
struct Whole {};
using Outcome = std::variant<Whole, WrongForm, ListError>;

// The records of a text in one form as its sink gives them, or why there are none.
template <typename Sink>
using ResultOf = std::variant<decltype(std::declval<Sink &>().take()), WrongForm, ListError>;

template <typename Sink>
ResultOf<Sink> resultOf(Outcome outcome, Sink &sink)
{
    if (auto *error = std::get_if<ListError>(&outcome))
        return std::move(*error);
    if (std::holds_alternative<WrongForm>(outcome))
        return WrongForm{};
    return sink.take();
}

// A reader's error, with the file's name in front.
Outcome named(const std::string &name, std::optional<ListError> error)
{
    if (error)
        return ListError{name + ": " + error->message};
    return Whole{};
}

// Turns a file's bytes, as they arrive, into records in one form.
class FormReader {
public:
    virtual ~FormReader() = default;
    // Takes the next piece of the file; false once the outcome is settled.
    virtual bool feed(std::string_view piece) = 0;
    // The outcome once the file has ended, or once feed has said false.
    virtual Outcome finish(bool ended) = 0;
};

// The records of a whole text in the plain form, which must hold "App".
Outcome plainRecords(std::string text, const std::string &name, RecordSink &sink)
{
    const std::size_t bad = Utf8::firstInvalid(text);
    if (bad != npos)
        return notUtf8(name, bad);
    normaliseLineEnds(text);
    if (text.find("App") == npos)
        return WrongForm{};
    return named(name, RecordReader(sink).finish(text));
}

// The plain form is read whole: its files are small. Room for the whole file up front
// makes a file larger than memory fail at once, not after reading.
class PlainReader : public FormReader {
public:
    PlainReader(const std::string &name, std::size_t size, RecordSink &sink) : name_(name), sink_(sink)
    {
        text_.reserve(size);
    }
    bool feed(std::string_view piece) override
    {
        text_.append(piece);
        return true;
    }
    Outcome finish(bool) override { return plainRecords(std::move(text_), name_, sink_); }

private:
    const std::string &name_;
    RecordSink &sink_;
    std::string text_;
};

// A file in the encrypted form, read as its pieces arrive: the plain bytes and the records
// are made as they come, so neither the file nor the plain text is held whole, and a wrong
// key stops the read at the first piece that can't be.
class EncryptedReader : public FormReader {
public:
    // `size` is the file's size as far as known (0: not known).
    EncryptedReader(std::string_view key, const std::string &name, std::size_t size, RecordSink &sink)
        : name_(name), size_(size), sink_(sink), unhex_(key), records_(sink)
    {
        // With a key of ASCII characters other than CR and LF (a digest always is one), a
        // byte that isn't ASCII, a CR or an LF can't be part of the encrypted form, and the
        // file is UTF-8 up to the first failure. Other keys need every byte checked and
        // every line end turned into LF before the key is looked for.
        for (char c : key)
            if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n')
                everyByte_ = true;
    }

    bool feed(std::string_view piece) override
    {
        if (wrong_) {
            // Only here to finish the character that the failing piece ended in.
            return checker_.feed(piece) && checker_.cut();
        }
        if (everyByte_ && !checker_.feed(piece))
            return false;
        if (!unhex_.feed(everyByte_ ? lineEnds_.apply(piece) : piece)) {
            // The bytes up to this piece were ASCII: a byte that isn't UTF-8 in this piece
            // is the file's first, which the error names as it always did.
            wrong_ = true;
            if (!everyByte_) {
                checker_ = Utf8::Checker(offset_);
                if (!checker_.feed(piece))
                    return false;
            }
            return checker_.cut();
        }
        offset_ += piece.size();
        unhex_.drop(records_.take(unhex_.text().substr(0, unhex_.ready())));
        expect();
        return true;
    }

    Outcome finish(bool ended) override
    {
        if (checker_.broken() || (ended && !checker_.finish()))
            return notUtf8(name_, checker_.invalidAt());
        if (wrong_ || !unhex_.finish())
            return WrongForm{};
        return named(name_, records_.finish(unhex_.text().substr(0, unhex_.ready())));
    }

private:
    // Once the first records are in, the file's size tells about how many there are: a
    // little more than the bytes so far per record, for the record cut by this piece and
    // for records of other sizes further on.
    void expect()
    {
        constexpr std::size_t enough = 8;
        if (expected_ || records_.count() < enough || size_ <= offset_)
            return;
        expected_ = true;
        const double perRecord = double(offset_) / double(records_.count() + 1);
        sink_.expect(std::size_t(double(size_) / perRecord * 1.125) + 1);
    }

    const std::string &name_;
    std::size_t size_;
    RecordSink &sink_;
    bool everyByte_ = false;
    bool wrong_ = false;
    bool expected_ = false;
    std::size_t offset_ = 0; // bytes of the file decoded so far
    Utf8::Checker checker_;
    LineEnds lineEnds_;
    Unhex unhex_;
    RecordReader records_;
};

// A file in the sealed form: each piece is authenticated and decrypted as it completes, its
// plain bytes checked as UTF-8 and taken into records, so nothing is held whole and nothing
// unauthenticated is ever parsed.
class SealedReader : public FormReader {
public:
    SealedReader(const Sealed::KeyPtr &key, const std::string &name, RecordSink &sink)
        : name_(name), unsealer_(key, name), records_(sink)
    {
    }

    bool feed(std::string_view piece) override { return unsealer_.feed(piece, plain_); }

    Outcome finish(bool ended) override
    {
        // The records taken so far count only once the whole file checked out. Text that
        // isn't UTF-8 stops the read, but only in pieces that checked out.
        auto [outcome, message] = unsealer_.finish(ended, plain_);
        if (checker_.broken())
            return ListError{name_ + " holds text that is not UTF-8 (at offset " + std::to_string(checker_.invalidAt())
                             + ")"};
        switch (outcome) {
        case Sealed::Unsealer::Outcome::WrongKey:
            return WrongForm{};
        case Sealed::Unsealer::Outcome::Damaged:
            return ListError{message};
        case Sealed::Unsealer::Outcome::Whole:
            break;
        }
        if (!checker_.finish())
            return ListError{name_ + " holds text that is not UTF-8 (at its end)"};
        return named(name_, records_.finish(text_));
    }

private:
    const std::string &name_;
    Sealed::Unsealer unsealer_;
    Utf8::Checker checker_;
    std::string text_; // plain text not yet taken into records
    RecordReader records_;
    const std::function<bool(std::string_view)> plain_ = [this](std::string_view plain) {
        if (!checker_.feed(plain))
            return false;
        text_.append(plain);
        text_.erase(0, records_.take(std::string_view(text_).substr(0, text_.size() - checker_.heldLength())));
        return true;
    };
};

// `size` is the file's size as far as known (0: not known).
std::unique_ptr<FormReader> readerFor(const ListKey &key, const std::string &name, std::size_t size, RecordSink &sink)
{
    switch (key.form()) {
    case Form::Plain:
        return std::make_unique<PlainReader>(name, size, sink);
    case Form::Encrypted:
        return std::make_unique<EncryptedReader>(key.digest(), name, size, sink);
    case Form::Sealed:
        return std::make_unique<SealedReader>(key.sealedKey(), name, sink);
    }
    return nullptr;
}

// How often a file replaced while it is read is read again.
constexpr int readAttempts = 5;

// The first bytes of a file, enough to tell its marked form.
std::variant<std::string, ListError> startOf(const std::string &filename)
{
    std::string start;
    const auto read = FileIo::readChunks(filename, Sealed::headerSize, [&](std::string_view chunk) {
        start.append(chunk);
        return start.size() < Sealed::headerSize;
    });
    if (const auto *error = std::get_if<ListError>(&read))
        return *error;
    return start;
}

template <typename Sink>
ResultOf<Sink> readText(std::string text, const ListKey &key, const std::string &name)
{
    Sink sink;
    // A sealed file says so: in another form it is simply not that form.
    if (key.form() != Form::Sealed && Sealed::isSealed(text))
        return WrongForm{};
    if (key.form() == Form::Plain)
        return resultOf(plainRecords(std::move(text), name, sink), sink);
    if (key.form() == Form::Encrypted) {
        // The file's text as fileopen reads it.
        const std::size_t bad = Utf8::firstInvalid(text);
        if (bad != npos)
            return notUtf8(name, bad);
        normaliseLineEnds(text);
    }
    // The same reader as for files, in pieces of the same size.
    const std::unique_ptr<FormReader> reader = readerFor(key, name, text.size(), sink);
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view piece = rest.substr(0, defaultChunkSize);
        rest.remove_prefix(piece.size());
        if (!reader->feed(piece))
            return resultOf(reader->finish(false), sink);
    }
    return resultOf(reader->finish(true), sink);
}

// A list file as read into a sink of type Sink, and what the file was when read.
template <typename Sink>
struct Got {
    ResultOf<Sink> result;
    FileIo::Identity identity;
};

template <typename Sink>
Got<Sink> readFile(const std::string &filename, const ListKey &key, std::size_t chunkSize)
{
    // A sealed file says so: in another form it is simply not that form.
    if (key.form() != Form::Sealed && markedForm(filename) == Form::Sealed)
        return {WrongForm{}, {}};
    try {
        // A whole read of a file that was replaced meanwhile: what it held was consistent,
        // but the name holds something newer now.
        std::optional<Got<Sink>> whole;
        for (int attempt = 0; attempt < readAttempts; ++attempt) {
            std::size_t size = 0;
            if (const auto now = FileIo::identify(filename); const auto *id = std::get_if<FileIo::Identity>(&now))
                size = std::size_t(id->size);
            Sink sink;
            const std::unique_ptr<FormReader> reader = readerFor(key, filename, size, sink);
            auto read = FileIo::readChunks(filename, chunkSize,
                                           [&](std::string_view chunk) { return reader->feed(chunk); });
            if (auto *error = std::get_if<ListError>(&read))
                return {std::move(*error), {}};
            if (std::holds_alternative<FileIo::Changed>(read))
                continue;
            if (std::holds_alternative<FileIo::Stopped>(read))
                return {resultOf(reader->finish(false), sink), {}};
            const FileIo::Read &done = std::get<FileIo::Read>(read);
            Got<Sink> got{resultOf(reader->finish(true), sink), done.identity};
            if (!done.replaced)
                return got;
            whole = std::move(got);
        }
        if (whole)
            return std::move(*whole);
        return {ListError{"Cannot read " + filename + ": it kept changing while it was read; try again"}, {}};
    } catch (const std::bad_alloc &) {
        return {ListError{"Cannot read " + filename + ": not enough memory"}, {}};
    }
}

// unlock, reading into a sink of type Sink: what was read, and the key of the file's form.
template <typename Sink>
struct UnlockedInto {
    Got<Sink> got;
    ListKey key;
};

template <typename Sink>
UnlockedInto<Sink> unlockInto(const std::string &filename, std::string_view password)
{
    const ListKey encrypted = ListKey::encrypted(Encode::passdigest(password));
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        const auto start = startOf(filename);
        if (const auto *error = std::get_if<ListError>(&start))
            return {{*error, {}}, encrypted};
        const std::string &bytes = std::get<std::string>(start);
        if (!Sealed::isSealed(bytes))
            return {readFile<Sink>(filename, encrypted, defaultChunkSize), encrypted};
        const auto header = Sealed::readKeyHeader(bytes, filename);
        if (const auto *error = std::get_if<ListError>(&header))
            return {{*error, {}}, encrypted};
        auto derived = Sealed::derive(password, std::get<Sealed::KeyHeader>(header));
        if (auto *error = std::get_if<ListError>(&derived))
            return {{std::move(*error), {}}, encrypted};
        const ListKey sealed = ListKey::sealed(std::get<Sealed::KeyPtr>(std::move(derived)));
        Got<Sink> got = readFile<Sink>(filename, sealed, defaultChunkSize);
        if (!std::holds_alternative<WrongForm>(got.result))
            return {std::move(got), sealed};
        // A wrong password, unless the file was sealed anew, under another salt, meanwhile.
        const auto now = startOf(filename);
        const auto *nowBytes = std::get_if<std::string>(&now);
        if (!nowBytes || !Sealed::isSealed(*nowBytes))
            return {std::move(got), sealed};
        const auto nowHeader = Sealed::readKeyHeader(*nowBytes, filename);
        const auto *same = std::get_if<Sealed::KeyHeader>(&nowHeader);
        if (!same || *same == std::get<Sealed::KeyHeader>(header))
            return {std::move(got), sealed};
    }
    return {{ListError{"Cannot read " + filename + ": it kept changing while it was read; try again"}, {}}, encrypted};
}

// How much of a plain form is gathered before it goes to the memory file, and read back at a time.
constexpr std::size_t plainPiece = std::size_t{64} << 10;

// Whether files may grow without limit here: past a file-size limit a write ends a process
// that doesn't ignore SIGXFSZ.
bool unlimitedFiles()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

PlainForm::PlainForm(PlainForm &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      inMemory_(other.inMemory_),
      inFile_(std::exchange(other.inFile_, 0)),
      held_(std::move(other.held_)),
      buffer_(std::move(other.buffer_))
{
}

PlainForm &PlainForm::operator=(PlainForm &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        inMemory_ = other.inMemory_;
        inFile_ = std::exchange(other.inFile_, 0);
        held_ = std::move(other.held_);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

PlainForm::~PlainForm()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void PlainForm::append(std::string_view text)
{
    if (!buffer_.empty() && buffer_.size() + text.size() > plainPiece)
        spill();
    if (buffer_.capacity() < plainPiece)
        buffer_.reserve(plainPiece);
    buffer_.append(text);
}

// Moves the gathered text on: into the memory file, made when first needed, or else into
// memory beside what is there.
void PlainForm::spill()
{
    if (fd_ < 0 && !inMemory_) {
        fd_ = unlimitedFiles() ? ::memfd_create("quorndale-plain", MFD_CLOEXEC) : -1;
        inMemory_ = fd_ < 0;
    }
    if (fd_ >= 0) {
        if (writeAll(fd_, buffer_)) {
            inFile_ += buffer_.size();
            buffer_.clear();
            return;
        }
        holdInMemory();
    }
    held_.push_back(std::move(buffer_));
    buffer_ = std::string();
}

// The memory file refused more: what it holds comes back into memory, and the rest stays there.
void PlainForm::holdInMemory()
{
    for (std::size_t at = 0; at < inFile_;) {
        std::string piece(std::min(plainPiece, inFile_ - at), '\0');
        const ssize_t n = ::pread(fd_, piece.data(), piece.size(), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::bad_alloc();
        piece.resize(std::size_t(n));
        held_.push_back(std::move(piece));
        at += std::size_t(n);
    }
    ::close(fd_);
    fd_ = -1;
    inFile_ = 0;
    inMemory_ = true;
}

bool PlainForm::forEach(const std::function<bool(std::string_view)> &write) const
{
    if (fd_ >= 0) {
        std::string piece(plainPiece, '\0');
        for (std::size_t at = 0; at < inFile_;) {
            const ssize_t n = ::pread(fd_, piece.data(), std::min(piece.size(), inFile_ - at), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::bad_alloc();
            if (!write(std::string_view(piece.data(), std::size_t(n))))
                return false;
            at += std::size_t(n);
        }
    }
    for (const std::string &piece : held_)
        if (!write(piece))
            return false;
    return buffer_.empty() || write(buffer_);
}

std::string_view removewhitespace(std::string_view string)
{
    std::vector<PathEntry> paths;
    std::vector<std::string> extensions;
    Parser parser(string, paths, extensions);
    const Span s = parser.removewhitespace(Span{0, string.size()});
    return string.substr(s.b, s.e - s.b);
}

std::optional<std::string> dec(std::string_view passtry, std::string_view file)
{
    Unhex unhex(passtry);
    if (!unhex.feed(file) || !unhex.finish())
        return std::nullopt;
    return std::string(unhex.text());
}

std::variant<Apps, ListError> appparse(std::string_view file)
{
    AppsSink sink;
    if (std::optional<ListError> error = RecordReader(sink).finish(file))
        return std::move(*error);
    return sink.take();
}

std::optional<AppRecord> writerLayoutRecord(std::string_view block)
{
    std::vector<PathEntry> paths;
    std::vector<std::string> extensions;
    return writerRecord(block, paths, extensions);
}

OpenResult textopen(std::string text, const ListKey &key, const std::string &name)
{
    return readText<AppsSink>(std::move(text), key, name);
}

Opened openfile(const std::string &filename, const ListKey &key, std::size_t chunkSize)
{
    Got<AppsSink> got = readFile<AppsSink>(filename, key, chunkSize);
    return {std::move(got.result), got.identity};
}

PlainFormResult plainform(const std::string &filename, const ListKey &key, std::size_t chunkSize)
{
    return readFile<PlainFormSink>(filename, key, chunkSize).result;
}

PlainFormResult textplainform(std::string text, const ListKey &key, const std::string &name)
{
    return readText<PlainFormSink>(std::move(text), key, name);
}

std::optional<Form> markedForm(const std::string &filename)
{
    const auto start = startOf(filename);
    if (const auto *bytes = std::get_if<std::string>(&start); bytes && Sealed::isSealed(*bytes))
        return Form::Sealed;
    return std::nullopt;
}

Unlocked unlock(const std::string &filename, std::string_view password)
{
    auto [got, key] = unlockInto<AppsSink>(filename, password);
    return {{std::move(got.result), got.identity}, std::move(key)};
}

UnlockedPlainForm unlockPlainform(const std::string &filename, std::string_view password)
{
    auto [got, key] = unlockInto<PlainFormSink>(filename, password);
    return {std::move(got.result), std::move(key)};
}

Unlocked importopen(const std::string &filename, std::string_view password)
{
    // A sealed file is no plain text: it goes straight to its password.
    if (markedForm(filename) == Form::Sealed)
        return unlock(filename, password);
    Opened plain = openfile(filename, ListKey::plain());
    if (!std::holds_alternative<WrongForm>(plain.result))
        return {std::move(plain), ListKey::plain()};
    return unlock(filename, password);
}

} // namespace Decode
