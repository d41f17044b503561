#include "blocks.h"

#include "decode.h"

#include "layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Decode {

using Parsing::findText;
using Parsing::ParseError;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The characters a value in the writer's layout can't hold, because the general rules treat
// them specially: in any value, and in paths and extensions besides.
constexpr std::string_view specialAnywhere = "\n\t[";
constexpr std::string_view specialInEntries = "\n\t[<>,";

constexpr std::array<bool, 256> classOf(std::string_view special)
{
    std::array<bool, 256> c{};
    for (const char s : special)
        c[static_cast<unsigned char>(s)] = true;
    return c;
}

// Where the first character of `special` is in `t` at or after `p`, or t.size().
template <std::string_view const &special>
std::size_t firstOf(std::string_view t, std::size_t p)
{
#ifdef __SSE2__
    // Sixteen bytes at a time: a value is a few dozen bytes, a list millions of them.
    while (t.size() - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.data() + p));
        __m128i hits = _mm_setzero_si128();
        for (const char s : special)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(s)));
        if (const int mask = _mm_movemask_epi8(hits))
            return p + std::size_t(__builtin_ctz(unsigned(mask)));
        p += 16;
    }
#endif
    static constexpr std::array<bool, 256> isSpecial = classOf(special);
    while (p < t.size() && !isSpecial[static_cast<unsigned char>(t[p])])
        ++p;
    return p;
}

// The writer's lines around the values.
struct WriterLines {
    std::string recordStart;            // "[App]" and its line end
    std::vector<std::string> fieldOpen; // each field's opening tag, up to its value
    std::vector<std::string> fieldEnd;  // after each field's value, to the end of its closing tag
    std::string pathsStart;             // the line that opens the path entries
    std::string pathStart;              // before a path
    std::string pathEnd;                // after a path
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
        w.recordStart = std::string(recordOpen) + "\n";
        for (const Fields::TextField &f : Fields::table) {
            w.fieldOpen.push_back(std::string(tagIndent) + std::string(f.open) + "\n" + std::string(valueBefore));
            w.fieldEnd.push_back("\n" + std::string(tagIndent) + std::string(f.close) + "\n");
        }
        w.pathsStart = std::string(tagIndent) + std::string(pathsOpen) + "\n";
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
// take.field(value) for each field in the order of the table, take.path(value),
// take.extension(value). The block starts the text; its length, to the end of "[/App]", or
// 0 for any other block, which the general parser then reads. An optional field is there
// when it holds something, as the writer writes it, or not at all.
template <typename Take>
std::size_t writerLayout(std::string_view t, Take &take)
{
    const WriterLines &lines = writerLines();
    std::size_t p = 0;
    // The writer's lines are a few bytes each: compared here, not by a call per line.
    auto literal = [&](std::string_view s) {
        if (t.size() - p < s.size())
            return false;
        for (std::size_t k = 0; k < s.size(); ++k)
            if (t[p + k] != s[k])
                return false;
        p += s.size();
        return true;
    };
    // The text up to `end`, which must come before any character of the special ones: of a
    // path or an extension when `entry`, else of any value.
    auto value = [&](char end, bool entry, bool blankEndAllowed, std::string_view &out) {
        const std::size_t from = p;
        p = entry ? firstOf<specialInEntries>(t, p) : firstOf<specialAnywhere>(t, p);
        if (p == t.size() || t[p] != end)
            return false;
        out = t.substr(from, p - from);
        return blankEndAllowed || out.empty() || out.back() != ' ';
    };
    if (!literal(lines.recordStart))
        return 0;
    for (std::size_t i = 0; i < Fields::count; ++i) {
        std::string_view field;
        if (!literal(lines.fieldOpen[i])) {
            if (Fields::table[i].required)
                return 0;
            take.field({});
            continue;
        }
        if (!value('\n', false, false, field) || !literal(lines.fieldEnd[i]))
            return 0;
        if (field.empty() && !Fields::table[i].required)
            return 0;
        take.field(field);
    }
    if (!literal(lines.pathsStart))
        return 0;
    while (literal(lines.pathStart)) {
        std::string_view path;
        if (!value(Layout::pathAfter[0], true, true, path) || !literal(lines.pathEnd))
            return 0;
        take.path(path);
        while (literal(lines.extensionStart)) {
            std::string_view extension;
            if (!value(Layout::extensionAfter[0], true, false, extension) || !literal(lines.extensionEnd))
                return 0;
            take.extension(extension);
        }
    }
    return literal(lines.recordEnd) ? p : 0;
}

// Takes nothing: writerLayout only tells whether a block is laid out as the writer lays it out.
struct LayoutOnly {
    void field(std::string_view) {}
    void path(std::string_view) {}
    void extension(std::string_view) {}
};

// The record of the block in the writer's layout that starts `t`, and its length; `whole`:
// the block must be all of `t`.
std::optional<AppRecord> writerRecord(std::string_view t, AppRecord::Builder &builder, bool whole = true,
                                      std::size_t *length = nullptr)
{
    const std::size_t end = writerLayout(t, builder);
    if (end == 0 || (whole && end != t.size())) {
        builder.clear();
        return std::nullopt;
    }
    if (length)
        *length = end;
    return builder.build();
}

} // namespace

namespace {

AppRecord recordOf(std::string_view block, std::size_t number, Parsing::Scratch &scratch)
{
    if (std::optional<AppRecord> app = writerRecord(block, scratch.builder))
        return std::move(*app);
    return Parsing::parseBlock(block, number, scratch);
}

} // namespace

void AppsSink::block(std::string_view block, std::size_t number) { apps_.push_back(recordOf(block, number, scratch_)); }

VisitSink::VisitSink(RecordVisitor &visitor) : visitor_(visitor) { visitor_.start(); }

void VisitSink::block(std::string_view block, std::size_t number)
{
    visitor_.record(recordOf(block, number, scratch_));
    ++count_;
}

void VisitSink::expect(std::size_t records) { visitor_.expect(records); }

std::size_t AppsSink::leading(std::string_view text)
{
    std::size_t length = 0;
    if (std::optional<AppRecord> app = writerRecord(text, scratch_.builder, false, &length))
        apps_.push_back(std::move(*app));
    return length;
}

std::size_t VisitSink::leading(std::string_view text)
{
    std::size_t length = 0;
    if (std::optional<AppRecord> app = writerRecord(text, scratch_.builder, false, &length)) {
        visitor_.record(*app);
        ++count_;
    }
    return length;
}

std::size_t PlainFormSink::leading(std::string_view text)
{
    LayoutOnly layoutOnly;
    const std::size_t length = writerLayout(text, layoutOnly);
    if (length != 0) {
        text_.append(text.substr(0, length));
        text_.append(writerLines().blockEnd);
    }
    return length;
}

void PlainFormSink::block(std::string_view block, std::size_t number)
{
    LayoutOnly layoutOnly;
    if (writerLayout(block, layoutOnly) == block.size()) {
        text_.append(block);
        text_.append(writerLines().blockEnd);
    } else {
        scratch_.clear();
        Layout::appendRecord(scratch_, Parsing::parseBlock(block, number, records_));
        text_.append(scratch_);
    }
}

// by the last call; gives how many bytes at its start are done with.
std::size_t RecordReader::take(std::string_view t)
{
    if (error_)
        return t.size(); // settled, unless the decoding still fails
    std::size_t b = 0;
    for (;;) {
        if (open_ == npos)
            open_ = findText(t, Layout::recordOpen, openFrom_);
        // A block in the writer's layout says where it ends, so the text is not searched
        // through for its "[/App]"; only the text before it, for one that stands alone. Tried
        // once a block: one that isn't complete yet is not read again with each piece.
        if (open_ != npos && !leadingTried_ && findText(t.substr(0, open_), Layout::recordClose, closeFrom_) == npos) {
            if (const std::size_t length = sink_.leading(t.substr(open_))) {
                ++count_;
                b = open_ + length;
                closeFrom_ = openFrom_ = b;
                open_ = npos;
                continue;
            }
            leadingTried_ = true;
        }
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
        leadingTried_ = false;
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

std::optional<ListError> RecordReader::finish(std::string_view rest)
{
    take(rest);
    if (error_)
        return ListError{*error_};
    return std::nullopt;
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
    AppRecord::Builder builder;
    return writerRecord(block, builder);
}

} // namespace Decode
