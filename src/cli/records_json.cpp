/*
 * Converts application records to and from a JSON array. write builds the indented text by hand
 * and escapes each string itself. read checks for UTF-8, lets QJsonDocument parse the text, then
 * has laxity scan the raw text for what Qt lets pass, and walks the array checking keys, types and
 * blanks before building each AppRecord and asking Cli::recordFault whether the list file can keep
 * it. The parsed document keeps no offsets, so each error is located by Locator, which walks the
 * raw text again along a path of Steps to the value at fault.
 */
#include "records_json.h"

#include "layout.h"
#include "utf8.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace RecordsJson {

namespace {

// One step from a JSON value to one inside it: an array index or an object key.
struct Step {
    // Both constructors are implicit, so a brace list such as {i, "paths", {j}} mixes indexes and
    // keys; an index of -1 marks a key step.
    Step(int i) : index(i) {}
    Step(const char *k) : key(k) {}
    int index = -1;
    std::string_view key;
};

// Finds where a value stands in a JSON text that is known to be valid, for messages that
// name a line: QJsonDocument keeps no positions.
class Locator {
public:
    explicit Locator(std::string_view text) : t_(text) {}

    // The offset of the value reached by `steps` from the top; as far as they lead.
    std::size_t find(const std::vector<Step> &steps) const
    {
        // Each step moves to the first character of the nested value. When a step can't be
        // followed (not an array or object, index past the end, key absent), the offset reached so
        // far is returned. For {0, "paths"} on a record without "paths", that is the offset of the
        // first record's "{".
        std::size_t at = blank(0);
        for (const Step &step : steps) {
            const std::optional<std::size_t> next = step.index >= 0 ? element(at, step.index) : member(at, step.key);
            if (!next)
                return at;
            at = *next;
        }
        return at;
    }

private:
    std::size_t blank(std::size_t at) const
    {
        while (at < t_.size() && (t_[at] == ' ' || t_[at] == '\t' || t_[at] == '\n' || t_[at] == '\r'))
            ++at;
        return at;
    }

    // Past the string that begins at `at`.
    std::size_t string(std::size_t at) const
    {
        // A backslash skips the character after it, so an escaped quote does not end the string;
        // the result is one past the closing quote.
        for (++at; at < t_.size() && t_[at] != '"'; ++at)
            if (t_[at] == '\\')
                ++at;
        return at + 1;
    }

    // Past the value that begins at `at`.
    std::size_t value(std::size_t at) const
    {
        if (at >= t_.size())
            return at;
        if (t_[at] == '"')
            return string(at);
        // A number, true, false or null ends at the first comma, closing bracket or white space.
        if (t_[at] != '[' && t_[at] != '{') {
            while (at < t_.size() && t_[at] != ',' && t_[at] != ']' && t_[at] != '}' && t_[at] != ' ' && t_[at] != '\t'
                   && t_[at] != '\n' && t_[at] != '\r')
                ++at;
            return at;
        }
        // Strings are jumped over whole, so brackets inside them don't count toward depth; the
        // result is one past the bracket that brings depth back to zero.
        int depth = 0;
        for (; at < t_.size(); ++at) {
            if (t_[at] == '"') {
                at = string(at) - 1;
            } else if (t_[at] == '[' || t_[at] == '{') {
                ++depth;
            } else if (t_[at] == ']' || t_[at] == '}') {
                if (--depth == 0)
                    return at + 1;
            }
        }
        return at;
    }

    std::optional<std::size_t> element(std::size_t at, int index) const
    {
        if (at >= t_.size() || t_[at] != '[')
            return std::nullopt;
        // Skips one whole value and its comma per index. In "[1, [2,3], 4]", index 2 skips "1" and
        // "[2,3]" and lands on "4"; an array with fewer elements gives nullopt.
        at = blank(at + 1);
        for (int i = 0; at < t_.size() && t_[at] != ']'; ++i) {
            if (i == index)
                return at;
            at = blank(value(at));
            if (at < t_.size() && t_[at] == ',')
                at = blank(at + 1);
        }
        return std::nullopt;
    }

    // The last member of the name, as in QJsonDocument (a key given twice is refused first).
    std::optional<std::size_t> member(std::size_t at, std::string_view key) const
    {
        if (at >= t_.size() || t_[at] != '{')
            return std::nullopt;
        std::optional<std::size_t> found;
        at = blank(at + 1);
        while (at < t_.size() && t_[at] == '"') {
            const std::size_t keyEnd = string(at);
            // Compares the raw text between the quotes without undoing escapes, so a key written
            // with an escape does not match, and find then stops at the object itself.
            const bool match = t_.substr(at + 1, keyEnd - at - 2) == key;
            at = blank(keyEnd);
            if (at < t_.size() && t_[at] == ':')
                at = blank(at + 1);
            if (match)
                found = at;
            at = blank(value(at));
            if (at < t_.size() && t_[at] == ',')
                at = blank(at + 1);
        }
        return found;
    }

    // A view only: the text must outlive the Locator.
    std::string_view t_;
};

// What QJsonDocument lets pass without a word, in a text it took: a control character
// (U+0000 to U+001F) written raw inside a string, which JSON requires escaped; a \u escape
// of half a surrogate pair without its other half (it reads as U+FFFD); and a key given
// twice in one object (the last one wins). Where the first of them is, and what it is.
std::optional<std::pair<std::size_t, std::string>> laxity(std::string_view t)
{
    // Reads the four hex digits at `at` as one UTF-16 unit, "00e9" giving 0x00E9; nullopt when
    // fewer than four bytes remain or one is not a hex digit.
    auto hex = [&](std::size_t at) -> std::optional<char16_t> {
        if (at + 4 > t.size())
            return std::nullopt;
        char16_t unit = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const char c = t[k];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f'         ? c - 'a' + 10
                    : c >= 'A' && c <= 'F'         ? c - 'A' + 10
                                                   : -1;
            if (digit < 0)
                return std::nullopt;
            unit = char16_t(unit * 16 + digit);
        }
        return unit;
    };
    auto isHigh = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto isLow = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };

    // The keys of each object that is open, and whether its next string is a key.
    struct Open {
        bool object;
        bool keyNext;
        std::set<QString> keys;
    };
    // A stack with one entry per bracket still open. Brackets inside strings never reach these
    // branches, because the string branch consumes the whole string up to its closing quote.
    std::vector<Open> open;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '{' || c == '[') {
            // In an object the first string after "{" is a key; in an array no string is.
            open.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
        } else if (c == ',' && !open.empty() && open.back().object) {
            // After a comma in an object, the next string is again a key; a string value after the
            // colon finds keyNext already false.
            open.back().keyNext = true;
        } else if (c == '"') {
            const std::size_t begin = i;
            QString text;
            std::size_t run = i + 1;
            for (++i; i < t.size() && t[i] != '"'; ++i) {
                if (const auto c = static_cast<unsigned char>(t[i]); c < 0x20) {
                    static constexpr char digits[] = "0123456789ABCDEF";
                    const std::string code = std::string("U+00") + digits[c >> 4] + digits[c & 0xF];
                    return std::pair{i,
                                     "a control character (" + code
                                             + ") written raw inside a string; JSON needs it escaped, as \\u00"
                                             + code.substr(4)};
                }
                if (t[i] != '\\')
                    continue;
                text += QString::fromUtf8(t.data() + run, qsizetype(i - run));
                const char escaped = i + 1 < t.size() ? t[i + 1] : '\0';
                // A short escape is translated through from/to, "\n" giving a line feed; a letter
                // not in `from` is appended as it stands. i moves onto the letter, and run
                // restarts after it.
                if (escaped != 'u') {
                    static constexpr std::string_view from = "\"\\/bfnrt";
                    static constexpr std::string_view to = "\"\\/\b\f\n\r\t";
                    const std::size_t k = from.find(escaped);
                    text += QLatin1Char(k == std::string_view::npos ? escaped : to[k]);
                    i += 1;
                    run = i + 1;
                    continue;
                }
                const std::optional<char16_t> unit = hex(i + 2);
                if (!unit)
                    return std::pair{i, std::string("a \\u escape without four hex digits")};
                const std::optional<char16_t> next
                        = t.substr(i + 6, 2) == "\\u" ? hex(i + 8) : std::optional<char16_t>();
                if ((isHigh(*unit) && !(next && isLow(*next))) || isLow(*unit))
                    return std::pair{i,
                                     "the escape " + std::string(t.substr(i, 6))
                                             + " is half of a surrogate pair, without its other half"};
                text += QChar(*unit);
                // Leaves i on the last hex digit; the loop's ++i steps past it. A pair moves six
                // further, onto the last digit of the second escape.
                i += 5;
                if (isHigh(*unit)) {
                    text += QChar(*next);
                    i += 6;
                }
                run = i + 1;
            }
            // min guards a string that runs to the end of the text.
            text += QString::fromUtf8(t.data() + run, qsizetype(std::min(i, t.size()) - run));
            if (!open.empty() && open.back().object && open.back().keyNext) {
                open.back().keyNext = false;
                // The message names the opening quote of the second occurrence of the key.
                if (!open.back().keys.insert(text).second)
                    return std::pair{begin,
                                     "the key " + Layout::quote(text.toStdString()) + " is given twice in one object"};
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Its layout is four spaces per level, every array item on its own line and empty arrays as "[]".
std::string write(const Apps &apps)
{
    // Written by hand, not through QJsonObject, which orders keys alphabetically: a record
    // reads in its own order, name, url, paths; a path entry as path, extensions.
    std::string out;
    auto quoted = [&](std::string_view value) {
        // What is not UTF-8 goes as the window would show it.
        const std::string s = Utf8::isValid(value)
                ? std::string(value)
                : QString::fromUtf8(value.data(), qsizetype(value.size())).toStdString();
        out += '"';
        for (const char c : s) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xF];
                    out += hex[c & 0xF];
                } else {
                    out += c;
                }
            }
        }
        out += '"';
    };
    auto indent = [&](int depth) { out.append(std::size_t(depth) * 4, ' '); };
    // An array of `count` items at `depth`, each written by `item` at the depth inside.
    auto array = [&](std::size_t count, int depth, const std::function<void(std::size_t, int)> &item) {
        // An empty array stays on the key's line. Otherwise each item sits at depth + 1, all but
        // the last followed by a comma, and the closing bracket at `depth`. Extensions at depth 3,
        // for example, are indented 16 spaces and their "]" 12.
        if (count == 0) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < count; ++i) {
            indent(depth + 1);
            item(i, depth + 1);
            out += i + 1 < count ? ",\n" : "\n";
        }
        indent(depth);
        out += ']';
    };
    auto key = [&](const char *name, int depth) {
        indent(depth);
        out += '"';
        out += name;
        out += "\": ";
    };
    // Records are items of the top array at depth 0, so each "{" is indented 4 spaces and its keys
    // 8.
    array(apps.size(), 0, [&](std::size_t a, int depth) {
        const AppRecord &app = apps[a];
        out += "{\n";
        for (std::size_t i = 0; i < Fields::count; ++i) {
            // An optional field is written only when it holds something, as in the list file.
            if (!Fields::table[i].required && app.field(i).empty())
                continue;
            key(Fields::table[i].key, depth + 1);
            quoted(app.field(i));
            // Always a comma: "paths" follows every field.
            out += ",\n";
        }
        key("paths", depth + 1);
        // "paths" is written even when empty, as "paths": [].
        const AppRecord::Paths paths = app.paths();
        array(paths.size(), depth + 1, [&](std::size_t p, int inner) {
            const PathRef entry = paths[p];
            out += "{\n";
            key("path", inner + 1);
            quoted(entry.path);
            out += ",\n";
            key("extensions", inner + 1);
            array(entry.extensions.size(), inner + 1, [&](std::size_t e, int) { quoted(entry.extensions[e]); });
            out += '\n';
            indent(inner);
            out += '}';
        });
        out += '\n';
        indent(depth);
        out += '}';
    });
    out += '\n';
    return out;
}

// UTF-8 is checked before parsing, so that invalid bytes are reported as such, with their line.
std::variant<Apps, Cli::InputError> read(std::string_view input)
{
    if (const std::size_t bad = Utf8::firstInvalid(input); bad != std::string_view::npos)
        return Cli::InputError{Cli::lineAt(input, bad), "not UTF-8 text"};
    QJsonParseError parseError{};
    const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromRawData(input.data(), qsizetype(input.size())), &parseError);
    // Qt's offset is an int; it is clamped at 0 before becoming an offset.
    if (parseError.error != QJsonParseError::NoError)
        return Cli::InputError{Cli::lineAt(input, std::size_t(std::max(0, parseError.offset))),
                               "not JSON: " + parseError.errorString().toStdString()};
    // Runs only on text the parser accepted: laxity and Locator take its strings and brackets as
    // closed. onlyKeys relies on this check having refused repeated keys.
    if (const auto lax = laxity(input))
        return Cli::InputError{Cli::lineAt(input, lax->first), lax->second};
    const Locator locator(input);
    auto wrong = [&](const std::vector<Step> &where, std::string message) {
        return Cli::InputError{Cli::lineAt(input, locator.find(where)), std::move(message)};
    };
    if (!document.isArray())
        return wrong({}, "the records must be an array: [{\"name\": …, \"url\": …, \"paths\": […]}, …]");

    // A string member that is not blank, of the object that `where` leads to.
    auto stringIn = [&](const QJsonObject &object, const char *key, const char *what,
                        std::vector<Step> where) -> std::variant<std::string, Cli::InputError> {
        // A missing key is reported at the object. The key is pushed only after that check, so a
        // wrong type or a blank value is reported at the member's own value: {"name": 5} in record
        // 2 gives the path {2, "name"}, the line of the 5.
        const std::string name = Layout::quote(key);
        // No JSON text gives a member the undefined value: it is a missing one.
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return wrong(where, name + " is missing");
        where.push_back(key);
        if (!value.isString())
            return wrong(where, name + " must be a string");
        std::string s = value.toString().toStdString();
        if (std::optional<std::string> refused = Cli::blank(what, s))
            return wrong(where, *refused);
        return s;
    };
    auto onlyKeys = [&](const QJsonObject &object, const std::vector<const char *> &keys,
                        const std::vector<Step> &where) -> std::optional<Cli::InputError> {
        // A key is never there twice (refused above): when as many known keys are there as the
        // object has, there is no other, and its keys need not be made into strings.
        const auto known = std::count_if(keys.begin(), keys.end(),
                                         [&](const char *k) { return object.contains(QLatin1String(k)); });
        if (known == object.size())
            return std::nullopt;
        // Reports the first unknown key in QJsonObject's alphabetical order, not the order of the
        // text.
        for (const QString &key : object.keys()) {
            bool known = false;
            for (const char *k : keys)
                known = known || key == QLatin1String(k);
            if (!known) {
                const std::string name = key.toStdString();
                std::vector<Step> at = where;
                // The step holds a view of `name`, which must outlive `at`.
                at.push_back(name.c_str());
                return wrong(at, "unknown key " + Layout::quote(name));
            }
        }
        return std::nullopt;
    };

    // A record's keys: its text fields, as the list file's layout names them, and its paths.
    std::vector<const char *> recordKeys;
    // Accepted record keys follow Fields::table, so a field added there is read here too.
    for (const Fields::TextField &field : Fields::table)
        recordKeys.push_back(field.key);
    recordKeys.push_back("paths");

    Apps apps;
    const QJsonArray records = document.array();
    // The first fault ends the read; no records are returned with an error.
    for (int i = 0; i < records.size(); ++i) {
        if (!records[i].isObject())
            return wrong({i}, "an application must be an object {\"name\": …, \"url\": …, \"paths\": […]}");
        const QJsonObject record = records[i].toObject();
        if (auto error = onlyKeys(record, recordKeys, {i}))
            return *error;
        std::array<std::string, Fields::count> fields;
        for (std::size_t f = 0; f < Fields::count; ++f) {
            const Fields::TextField &field = Fields::table[f];
            // An absent optional field stays empty. One that is present must still be a string
            // that is not blank, so "" is refused.
            if (!field.required && !record.contains(QLatin1String(field.key)))
                continue;
            auto got = stringIn(record, field.key, field.what, {i});
            if (auto *error = std::get_if<Cli::InputError>(&got))
                return *error;
            fields[f] = std::move(std::get<std::string>(got));
        }
        std::vector<PathEntry> pathEntries;
        const QJsonValue paths = record.value(QLatin1String("paths"));
        if (!paths.isUndefined() && !paths.isArray())
            return wrong({i, "paths"}, "\"paths\" must be an array");
        // A missing "paths" turns into an empty array here, giving a record without paths;
        // "extensions" below works the same way.
        const QJsonArray entries = paths.toArray();
        for (int j = 0; j < entries.size(); ++j) {
            if (!entries[j].isObject())
                return wrong({i, "paths", {j}}, "a path must be an object {\"path\": …, \"extensions\": […]}");
            const QJsonObject entry = entries[j].toObject();
            if (auto error = onlyKeys(entry, {"path", "extensions"}, {i, "paths", {j}}))
                return *error;
            auto path = stringIn(entry, "path", "path", {i, "paths", {j}});
            if (auto *error = std::get_if<Cli::InputError>(&path))
                return *error;
            PathEntry pathEntry{std::move(std::get<std::string>(path)), {}};
            const QJsonValue extensions = entry.value(QLatin1String("extensions"));
            if (!extensions.isUndefined() && !extensions.isArray())
                return wrong({i, "paths", {j}, "extensions"}, "\"extensions\" must be an array");
            const QJsonArray list = extensions.toArray();
            for (int k = 0; k < list.size(); ++k) {
                const std::vector<Step> where{i, "paths", {j}, "extensions", {k}};
                if (!list[k].isString())
                    return wrong(where, "an extension must be a string");
                std::string extension = list[k].toString().toStdString();
                if (std::optional<std::string> refused = Cli::blank("extension", extension))
                    return wrong(where, *refused);
                pathEntry.extensions.push_back(std::move(extension));
            }
            pathEntries.push_back(std::move(pathEntry));
        }
        std::array<std::string_view, Fields::count> views;
        for (std::size_t f = 0; f < Fields::count; ++f)
            views[f] = fields[f];
        AppRecord app(views, pathEntries);
        // The fault's path and extension indexes lengthen the Step path, so the message names the
        // line of the exact value. Path 1, extension 0 of record 0 gives {0, "paths", {1},
        // "extensions", {0}}; with neither index, the record's "{" is named.
        if (const std::optional<Cli::RecordFault> fault = Cli::recordFault(app)) {
            std::vector<Step> where{i};
            if (fault->path)
                where.insert(where.end(), {"paths", {int(*fault->path)}});
            if (fault->extension)
                where.insert(where.end(), {"extensions", {int(*fault->extension)}});
            return wrong(where, fault->message);
        }
        apps.push_back(std::move(app));
    }
    return apps;
}

} // namespace RecordsJson
