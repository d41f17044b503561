/*
 * Converts between a list of application records and CSV text. `write` emits a header and then one
 * row for each application, path and extension, leaving the path or extension cell blank where
 * there is none. `read` strips a byte order mark, checks for UTF-8, splits the text into rows,
 * matches the header to the columns and checks each row. It then groups rows that agree in every
 * text field into one application, with paths and extensions beneath it. Finally it builds and
 * checks each record whole, reporting a fault at the line where the faulty part first appeared.
 */
#include "records_csv.h"

#include "layout.h"
#include "utf8.h"

#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace RecordsCsv {

namespace {

// The columns: a record's text fields, by their keys in the table, then the path and the
// extension.
constexpr std::size_t pathColumn = Fields::count;
// With three text fields, for example, the path is column 3, the extension column 4, and there are
// 5 columns in all.
constexpr std::size_t extensionColumn = Fields::count + 1;
constexpr std::size_t columns = Fields::count + 2;

std::string_view columnName(std::size_t column)
{
    if (column < Fields::count)
        return Fields::table[column].key;
    // Any column past the text fields that is not the path column is taken as the extension
    // column.
    return column == pathColumn ? "path" : "extension";
}

std::string headerText()
{
    std::string text;
    for (std::size_t c = 0; c < columns; ++c) {
        if (c)
            text += ',';
        text += columnName(c);
    }
    return text;
}

// A value is quoted only when it holds a comma, quote, carriage return or line feed, and inner
// quotes are doubled: a"b becomes "a""b".
void field(std::string &out, std::string_view value)
{
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (const char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// Each text field is followed by a comma, then the path and the extension; the row ends with
// "\r\n" as RFC 4180 has it.
void row(std::string &out, const AppRecord &app, std::string_view path, std::string_view extension)
{
    for (std::size_t i = 0; i < Fields::count; ++i) {
        field(out, app.field(i));
        out += ',';
    }
    field(out, path);
    out += ',';
    field(out, extension);
    out += "\r\n";
}

struct Row {
    int line;
    std::vector<std::string> fields;
};

// Splits RFC 4180 text into rows. Quoted fields may hold commas, doubled quotes and line
// breaks; a quote anywhere else is an error, and so is a lone carriage return.
std::variant<std::vector<Row>, Cli::InputError> split(std::string_view text)
{
    std::vector<Row> rows;
    std::size_t at = 0;
    int line = 1;
    auto lineEnd = [&](std::size_t i) -> std::size_t { // length of a line end at i, or 0
        if (i < text.size() && text[i] == '\n')
            return 1;
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n')
            return 2;
        return 0;
    };
    while (at < text.size()) {
        // Empty lines only advance the line count, so they make no row.
        if (const std::size_t end = lineEnd(at)) {
            at += end;
            ++line;
            continue;
        }
        Row current{line, {}};
        for (;;) {
            std::string value;
            if (at < text.size() && text[at] == '"') {
                // An unclosed field is reported at the line where its quote opened, not at the end
                // of the text.
                const int opened = line;
                ++at;
                for (;;) {
                    if (at == text.size())
                        return Cli::InputError{opened, "a quoted field is not closed"};
                    const char c = text[at++];
                    if (c == '"') {
                        if (at < text.size() && text[at] == '"') {
                            value += '"';
                            ++at;
                            continue;
                        }
                        break;
                    }
                    // Line feeds inside quotes are counted so that later rows keep their true line
                    // numbers.
                    if (c == '\n')
                        ++line;
                    value += c;
                }
                // After a closing quote only a comma, a line end or the end of the text may
                // follow.
                if (at < text.size() && text[at] != ',' && !lineEnd(at))
                    return Cli::InputError{line, "text after the closing quote of a field"};
            } else {
                // An unquoted field ends at a comma, a "\n" or a "\r\n"; the lineEnd check below
                // catches the "\r\n".
                while (at < text.size() && text[at] != ',' && text[at] != '\n') {
                    if (text[at] == '"')
                        return Cli::InputError{line, "a quote inside a field that does not begin with one"};
                    if (text[at] == '\r' && !lineEnd(at))
                        return Cli::InputError{line, "a carriage return without a line feed"};
                    if (lineEnd(at))
                        break;
                    value += text[at++];
                }
            }
            current.fields.push_back(std::move(value));
            // A comma always starts another field, so "a," at the end of the text gives two
            // fields, the second one empty.
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (const std::size_t end = lineEnd(at)) {
                at += end;
                ++line;
            }
            break;
        }
        rows.push_back(std::move(current));
    }
    return rows;
}

// Where each column is in the rows, from the header: every column in the order written, but
// the columns of optional fields, which files made before such a field may lack.
std::optional<std::vector<std::optional<std::size_t>>> columnsOf(const std::vector<std::string> &fields)
{
    // For each column, its index among the header cells, or nothing when an optional field's
    // column is absent.
    std::vector<std::optional<std::size_t>> at(columns);
    std::size_t next = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        // Names are compared without regard to ASCII case; once the header runs out, an empty
        // string is compared instead.
        std::string lower = next < fields.size() ? fields[next] : std::string();
        for (char &ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
        // A match takes up the header cell. A mismatch is allowed only for an optional text field;
        // the path and extension columns must always be present.
        if (lower == columnName(c))
            at[c] = next++;
        else if (c >= Fields::count || Fields::table[c].required)
            return std::nullopt;
    }
    // Header cells left over, whether unknown or out of order, make the header invalid.
    if (next != fields.size())
        return std::nullopt;
    return at;
}

} // namespace

std::string write(const Apps &apps)
{
    // Every column on every export: an optional field's column would change the export of
    // every list that doesn't use it, and needs writing only when a record holds it.
    static_assert(Fields::all(&Fields::TextField::required), "an optional field's CSV column is written always");
    std::string out = headerText() + "\r\n";
    for (const AppRecord &app : apps) {
        // An application without paths still gets a row, so that it survives being read back.
        if (app.paths().empty())
            row(out, app, "", "");
        for (const PathRef entry : app.paths()) {
            if (entry.extensions.empty())
                row(out, app, entry.path, "");
            for (const std::string_view extension : entry.extensions)
                row(out, app, entry.path, extension);
        }
    }
    return out;
}

std::variant<Records, Cli::InputError> read(std::string_view text)
{
    // Spreadsheets often begin their CSV with a byte order mark.
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    if (const std::size_t bad = Utf8::firstInvalid(text); bad != std::string_view::npos)
        return Cli::InputError{Cli::lineAt(text, bad), "not UTF-8 text"};
    auto split = RecordsCsv::split(text);
    if (auto *error = std::get_if<Cli::InputError>(&split))
        return *error;
    const std::vector<Row> &rows = std::get<std::vector<Row>>(split);
    const auto at = rows.empty() ? std::nullopt : columnsOf(rows.front().fields);
    if (!at)
        return Cli::InputError{rows.empty() ? 1 : rows.front().line,
                               "the first line must be the header " + headerText()};
    // Every data row must have as many fields as the header, absent optional columns included.
    const std::size_t width = rows.front().fields.size();

    // Gathered as values, made into records once every row is in.
    struct Gathered {
        std::array<std::string, Fields::count> fields;
        std::vector<PathEntry> paths;
    };
    std::vector<Gathered> apps;
    Records read;
    // Where each application, path and extension came from, and the last row of each
    // application and path.
    struct Origin {
        int line;
        std::size_t lastRow;
        std::vector<Origin> parts;
    };
    std::vector<Origin> origins;
    std::map<std::array<std::string, Fields::count>, std::size_t> appAt;
    std::map<std::pair<std::size_t, std::string>, std::size_t> pathAt;
    const std::string empty;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row &current = rows[r];
        if (current.fields.size() != width)
            return Cli::InputError{current.line,
                                   std::to_string(current.fields.size()) + " fields, not " + std::to_string(width)
                                           + " (" + headerText() + ")"};
        auto column
                = [&](std::size_t c) -> const std::string & { return (*at)[c] ? current.fields[*(*at)[c]] : empty; };
        std::array<std::string, Fields::count> fields;
        std::optional<std::string> refused;
        for (std::size_t i = 0; i < Fields::count; ++i) {
            fields[i] = column(i);
            // Only the first refusal is kept. Required fields are always passed to Cli::blank,
            // optional ones only when they hold text.
            if (!refused && (Fields::table[i].required || !fields[i].empty()))
                refused = Cli::blank(Fields::table[i].what, fields[i]);
        }
        const std::string &name = fields[Fields::name];
        const std::string &path = column(pathColumn);
        const std::string &extension = column(extensionColumn);
        if (!refused && !path.empty())
            refused = Cli::blank("path", path);
        // An extension needs a path in the same row.
        if (!refused && !extension.empty())
            refused = path.empty() ? "an extension without a path" : Cli::blank("extension", extension);
        if (refused)
            return Cli::InputError{current.line, *refused};

        // Rows that agree in every text field make one application.
        const auto [app, newApp] = appAt.try_emplace(fields, apps.size());
        if (newApp) {
            apps.push_back({fields, {}});
            origins.push_back({current.line, r, {}});
        }
        Origin &appOrigin = origins[app->second];
        std::optional<std::string> joins;
        // Rows that return to an application after other rows earn a note, not an error. If rows 1
        // and 2 are application A, row 3 is B and row 4 is A again, row 4 is noted as joining the
        // line of row 1.
        if (!newApp && appOrigin.lastRow + 1 != r)
            joins = "joins the application " + Layout::quote(name) + " of line " + std::to_string(appOrigin.line);
        appOrigin.lastRow = r;
        if (!path.empty()) {
            std::vector<PathEntry> &paths = apps[app->second].paths;
            // Keyed by the application's index and the path, so the same path under two
            // applications stays separate.
            const auto [entry, newPath] = pathAt.try_emplace({app->second, path}, paths.size());
            if (newPath) {
                paths.push_back({path, {}});
                appOrigin.parts.push_back({current.line, r, {}});
            }
            Origin &pathOrigin = appOrigin.parts[entry->second];
            if (!newPath && pathOrigin.lastRow + 1 != r)
                joins = "joins the path " + Layout::quote(path) + " of " + Layout::quote(name) + " of line "
                        + std::to_string(pathOrigin.line);
            pathOrigin.lastRow = r;
            if (!extension.empty()) {
                // The extension's origin is pushed alongside it, so parts stays parallel to the
                // extensions list.
                paths[entry->second].extensions.push_back(extension);
                pathOrigin.parts.push_back({current.line, r, {}});
            }
        }
        // A note about a path replaces one about its application, since `joins` holds only the
        // last one assigned.
        if (joins)
            read.notes.push_back({current.line, std::move(*joins)});
    }

    // Judged whole, once all rows are in: a path may hold "," when a later row gives it an
    // extension.
    read.apps.reserve(apps.size());
    for (std::size_t a = 0; a < apps.size(); ++a) {
        std::array<std::string_view, Fields::count> fields;
        for (std::size_t i = 0; i < Fields::count; ++i)
            fields[i] = apps[a].fields[i];
        read.apps.emplace_back(fields, apps[a].paths);
        if (const std::optional<Cli::RecordFault> fault = Cli::recordFault(read.apps.back())) {
            const Origin &app = origins[a];
            // The fault's path and extension indexes point into the origin lists, which follow the
            // order in which paths and extensions first appeared.
            const int line = !fault->path ? app.line
                    : !fault->extension   ? app.parts[*fault->path].line
                                          : app.parts[*fault->path].parts[*fault->extension].line;
            return Cli::InputError{line, fault->message};
        }
    }
    return read;
}

} // namespace RecordsCsv
