#include "records_csv.h"

#include "layout.h"
#include "utf8.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace RecordsCsv {

namespace {

constexpr std::string_view header[] = {"name", "url", "path", "extension"};
// A text field added to the list file's layout needs a column here, and a say in which rows
// make one application.
static_assert(std::size(Layout::textFields) == 2 && Layout::textFields[0].member == &AppRecord::name
                      && Layout::textFields[1].member == &AppRecord::url,
              "the CSV columns are the layout's text fields");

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

void row(std::string &out, std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (std::string_view value : fields) {
        if (!first)
            out += ',';
        first = false;
        field(out, value);
    }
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
        if (const std::size_t end = lineEnd(at)) {
            at += end;
            ++line;
            continue;
        }
        Row current{line, {}};
        for (;;) {
            std::string value;
            if (at < text.size() && text[at] == '"') {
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
                    if (c == '\n')
                        ++line;
                    value += c;
                }
                if (at < text.size() && text[at] != ',' && !lineEnd(at))
                    return Cli::InputError{line, "text after the closing quote of a field"};
            } else {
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

bool isHeader(const std::vector<std::string> &fields)
{
    if (fields.size() != std::size(header))
        return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string lower = fields[i];
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (lower != header[i])
            return false;
    }
    return true;
}

} // namespace

std::string write(const Apps &apps)
{
    std::string out;
    row(out, {header[0], header[1], header[2], header[3]});
    for (const AppRecord &app : apps) {
        if (app.paths.empty())
            row(out, {app.name, app.url, "", ""});
        for (const PathEntry &entry : app.paths) {
            if (entry.extensions.empty())
                row(out, {app.name, app.url, entry.path, ""});
            for (const std::string &extension : entry.extensions)
                row(out, {app.name, app.url, entry.path, extension});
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
    if (rows.empty() || !isHeader(rows.front().fields))
        return Cli::InputError{rows.empty() ? 1 : rows.front().line,
                               "the first line must be the header name,url,path,extension"};

    Records read;
    Apps &apps = read.apps;
    // Where each application, path and extension came from, and the last row of each
    // application and path.
    struct Origin {
        int line;
        std::size_t lastRow;
        std::vector<Origin> parts;
    };
    std::vector<Origin> origins;
    std::map<std::pair<std::string, std::string>, std::size_t> appAt;
    std::map<std::pair<std::size_t, std::string>, std::size_t> pathAt;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row &current = rows[r];
        if (current.fields.size() != std::size(header))
            return Cli::InputError{current.line,
                                   std::to_string(current.fields.size()) + " fields, not 4 (name,url,path,extension)"};
        const std::string &name = current.fields[0];
        const std::string &url = current.fields[1];
        const std::string &path = current.fields[2];
        const std::string &extension = current.fields[3];
        std::optional<std::string> refused = Cli::blank("name", name);
        if (!refused)
            refused = Cli::blank("URL", url);
        if (!refused && !path.empty())
            refused = Cli::blank("path", path);
        if (!refused && !extension.empty())
            refused = path.empty() ? "an extension without a path" : Cli::blank("extension", extension);
        if (refused)
            return Cli::InputError{current.line, *refused};

        const auto [app, newApp] = appAt.try_emplace({name, url}, apps.size());
        if (newApp) {
            apps.push_back({name, url, {}});
            origins.push_back({current.line, r, {}});
        }
        Origin &appOrigin = origins[app->second];
        std::optional<std::string> joins;
        if (!newApp && appOrigin.lastRow + 1 != r)
            joins = "joins the application " + Layout::quote(name) + " of line " + std::to_string(appOrigin.line);
        appOrigin.lastRow = r;
        if (!path.empty()) {
            std::vector<PathEntry> &paths = apps[app->second].paths;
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
                paths[entry->second].extensions.push_back(extension);
                pathOrigin.parts.push_back({current.line, r, {}});
            }
        }
        if (joins)
            read.notes.push_back({current.line, std::move(*joins)});
    }

    // Judged whole, once all rows are in: a path may hold "," when a later row gives it an
    // extension.
    for (std::size_t a = 0; a < apps.size(); ++a) {
        if (const std::optional<Cli::RecordFault> fault = Cli::recordFault(apps[a])) {
            const Origin &app = origins[a];
            const int line = !fault->path ? app.line
                    : !fault->extension   ? app.parts[*fault->path].line
                                          : app.parts[*fault->path].parts[*fault->extension].line;
            return Cli::InputError{line, fault->message};
        }
    }
    return read;
}

} // namespace RecordsCsv
