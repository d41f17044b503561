/*
 * Writes one record in the plain form and checks, before a record is kept, that the form can hold
 * it. refusal first scans each value for text the form can't hold, then writes the record with
 * appendRecord, parses it back with Decode::appparse and compares it value by value. valuesOf
 * flattens a record into its fields, then each path followed by its extensions, in the same order
 * for the written and the read record, so an index found in one names the same value in the other.
 * quote, escapeControls and appendEscaped share one escaper for control and C1 characters.
 */
#include "layout.h"

#include "decode.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace Layout {

void appendRecord(std::string &out, const AppRecord &app)
{
    auto line = [&](std::string_view before, std::string_view value, std::string_view after) {
        out.append(before);
        out.append(value);
        out.append(after);
        out.push_back('\n');
    };
    line({}, recordOpen, {});
    for (std::size_t i = 0; i < Fields::count; ++i) {
        const Fields::TextField &field = Fields::table[i];
        const std::string_view value = app.field(i);
        // An empty optional field is left out, but a required field is written even when empty, so
        // its tags always stand in the block.
        if (!field.required && value.empty())
            continue;
        line(tagIndent, field.open, {});
        line(valueBefore, value, {});
        line(tagIndent, field.close, {});
    }
    line(tagIndent, pathsOpen, {});
    // Each extension gets its own line under its path; a path without extensions is a single line.
    for (const PathRef entry : app.paths()) {
        line(pathBefore, entry.path, pathAfter);
        for (const std::string_view extension : entry.extensions)
            line(extensionBefore, extension, extensionAfter);
    }
    line(tagIndent, pathsClose, {});
    line({}, recordClose, {});
    out.append(blockAfter);
}

namespace {

// One value of a record, named for messages, and where it is.
struct Value {
    std::string_view what;
    std::string_view text;
    enum class Kind { Field, Path, Extension } kind;
    // Set only for a path entry, because hazard refuses a "," in a path only when the path has no
    // extensions.
    bool pathHasExtensions = false;
    std::optional<std::size_t> path;
    std::optional<std::size_t> extension;
};

std::vector<Value> valuesOf(const AppRecord &app)
{
    std::vector<Value> values;
    for (std::size_t i = 0; i < Fields::count; ++i)
        values.push_back({Fields::table[i].what, app.field(i), Value::Kind::Field, false, {}, {}});
    const AppRecord::Paths paths = app.paths();
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const PathRef entry = paths[p];
        values.push_back({"path", entry.path, Value::Kind::Path, !entry.extensions.empty(), p, {}});
        for (std::size_t e = 0; e < entry.extensions.size(); ++e)
            values.push_back({"extension", entry.extensions[e], Value::Kind::Extension, false, p, e});
    }
    return values;
}

const std::vector<std::string_view> &tags()
{
    // Built once, on first use, from the four fixed tags and each field's opening and closing tag;
    // a value holding any of them is refused.
    static const std::vector<std::string_view> all = [] {
        std::vector<std::string_view> t{recordOpen, recordClose, pathsOpen, pathsClose};
        for (const Fields::TextField &field : Fields::table) {
            t.push_back(field.open);
            t.push_back(field.close);
        }
        return t;
    }();
    return all;
}

// What in a value the plain form can't hold, as far as it can be named.
std::optional<std::string> hazard(const Value &v)
{
    const std::string_view t = v.text;
    if (t.find_first_of("\n\r") != std::string::npos)
        return "it holds a line break";
    for (std::string_view tag : tags())
        if (t.find(tag) != std::string::npos)
            return "it holds the tag " + quote(tag);
    if (v.kind == Value::Kind::Path) {
        if (t.find('>') != std::string::npos)
            return "a path can't hold \">\"";
        if (t.find(',') != std::string::npos && !v.pathHasExtensions)
            return "a path without extensions can't hold \",\"";
    }
    if (v.kind == Value::Kind::Extension) {
        if (t.find_first_of(",>") != std::string::npos)
            return std::string("an extension can't hold \"") + t[t.find_first_of(",>")] + "\"";
        if (t.starts_with('<'))
            return "an extension can't begin with \"<\"";
    }
    return std::nullopt;
}

std::string_view withoutEndBlanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool sameValue(std::string_view wrote, std::string_view read, Blanks blanks)
{
    // Only spaces are trimmed, not tabs: with MayBeTrimmed, " x " written and "x" read count as
    // the same, but "\tx" and "x" do not.
    return wrote == read || (blanks == Blanks::MayBeTrimmed && withoutEndBlanks(wrote) == withoutEndBlanks(read));
}

// Whether `read` is `wrote` as the list file gives it back; fills `first` with the first
// value that differs.
bool sameRecord(const AppRecord &wrote, const AppRecord &read, Blanks blanks, std::optional<std::size_t> &first)
{
    const std::vector<Value> a = valuesOf(wrote);
    const std::vector<Value> b = valuesOf(read);
    const AppRecord::Paths wrotePaths = wrote.paths();
    const AppRecord::Paths readPaths = read.paths();
    // The shape check requires the same number of paths and, for each path, the same number of
    // extensions. Values are compared only up to the shorter list, so a count mismatch with an
    // equal prefix returns false and leaves `first` unset.
    bool shape = wrotePaths.size() == readPaths.size();
    for (std::size_t i = 0; shape && i < wrotePaths.size(); ++i)
        shape = wrotePaths[i].extensions.size() == readPaths[i].extensions.size();
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (!sameValue(a[i].text, b[i].text, blanks)) {
            // `first` is set only here, when a value's text differs.
            first = i;
            return false;
        }
    return shape;
}

Refusal cannotKeep(const Value &v, const std::string &why)
{
    return {"the list file can't keep the " + std::string(v.what) + " " + quote(v.text) + ": " + why, v.path,
            v.extension};
}

} // namespace

std::optional<Refusal> refusal(const AppRecord &app, Blanks blanks)
{
    // What the form can't hold is refused even where this record happens to read back:
    // next to other values, or after a line-end conversion, it would not.
    const std::vector<Value> values = valuesOf(app);
    for (const Value &v : values)
        if (std::optional<std::string> why = hazard(v))
            return cannotKeep(v, *why);

    std::string plain;
    appendRecord(plain, app);
    const auto back = Decode::appparse(plain);
    const Apps *read = std::get_if<Apps>(&back);
    std::optional<std::size_t> differs;
    // A record is accepted only when the parse yields exactly one record that matches the written
    // one.
    if (read && read->size() == 1 && sameRecord(app, read->front(), blanks, differs))
        return std::nullopt;
    // The index from sameRecord is valid in `values` because both records are flattened in the
    // same order, so the message names the written value and what it became.
    if (read && read->size() == 1 && differs) {
        const std::vector<Value> got = valuesOf(read->front());
        if (*differs < got.size())
            return cannotKeep(values[*differs], "it would read back as " + quote(got[*differs].text));
    }
    // Otherwise the text failed to parse, or it parsed to a different number of records or a
    // different shape.
    if (const auto *error = std::get_if<ListError>(&back))
        return Refusal{"the list file could not read this application back (" + error->message + ")", {}, {}};
    return Refusal{"the list file would not read this application back as it is", {}, {}};
}

namespace {

// Appends a control character the way C writes it; false for other characters.
bool escaped(std::string &out, unsigned char c)
{
    switch (c) {
    case '\n':
        out += "\\n";
        return true;
    case '\r':
        out += "\\r";
        return true;
    case '\t':
        out += "\\t";
        return true;
    default:
        break;
    }
    // Other C0 controls and DEL are written as \x with two hex digits, so 0x1b becomes "\x1b".
    if (c < 0x20 || c == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
        return true;
    }
    return false;
}

// Escapes control characters, the C1 ones (U+0080 to U+009F, which some terminals obey)
// included, and hands every other byte to `other`.
std::string escapeWith(std::string_view value, const std::function<void(std::string &, char)> &other)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (escaped(out, c))
            continue;
        if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80
            && static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(value[i + 1]));
            out += hex;
            ++i;
            continue;
        }
        // Every other byte, including the parts of other multibyte sequences, goes to the callback
        // unchanged in order.
        other(out, value[i]);
    }
    return out;
}

} // namespace

std::string quote(std::string_view value)
{
    std::string quoted(1, '"');
    quoted += escapeWith(value, [](std::string &out, char c) {
        // Escaping quotes and backslashes keeps the quoted value unambiguous: a quote inside the
        // value can't end it early.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    });
    quoted += '"';
    return quoted;
}

std::string escapeControls(std::string_view value)
{
    return escapeWith(value, [](std::string &out, char c) { out += c; });
}

void appendEscaped(std::string &out, std::string_view value)
{
    // Nearly every value holds no control character, nor the lead byte of a C1 one: it goes
    // as it is.
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // A 0xC2 byte triggers the full escape path even when the next byte is not C1;
        // escapeControls then copies such a byte as it is.
        return u < 0x20 || u == 0x7f || u == 0xC2;
    });
    if (plain)
        out += value;
    else
        out += escapeControls(value);
}

} // namespace Layout
