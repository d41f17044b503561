#include "values.h"

#include "decode.h"
#include "encode.h"
#include "layout.h"
#include "openlist.h"

#include <algorithm>
#include <cstdio>

namespace Cli {

namespace {

const char *nameOf(Field field)
{
    switch (field) {
    case Field::Name:
        return "name";
    case Field::Url:
        return "URL";
    case Field::Path:
        return "path";
    case Field::Extension:
        return "extension";
    }
    return "value";
}

// The value as the list file gives it back from a record that holds it in its place,
// among neighbours that are kept as written; nothing when the file would not read.
std::optional<std::string> readBack(Field field, const std::string &value, int variant)
{
    AppRecord record{"n", "u", {}};
    switch (field) {
    case Field::Name:
        record.name = value;
        break;
    case Field::Url:
        record.url = value;
        break;
    case Field::Path:
        // With extensions and without: the path is read differently in each case.
        record.paths = {{value, {}}};
        if (variant == 1)
            record.paths = {{value, {"e"}}};
        break;
    case Field::Extension:
        // Alone, and between others.
        record.paths = {{"p", {value}}};
        if (variant == 1)
            record.paths = {{"p", {"e", value, "e"}}};
        break;
    }
    const auto back = Decode::appparse(Encode::plainform({record}));
    const Apps *apps = std::get_if<Apps>(&back);
    if (!apps || apps->size() != 1 || (*apps)[0].paths.size() != record.paths.size())
        return std::nullopt;
    const AppRecord &got = (*apps)[0];
    switch (field) {
    case Field::Name:
        return got.name;
    case Field::Url:
        return got.url;
    case Field::Path:
        return got.paths[0].path;
    case Field::Extension: {
        const std::vector<std::string> &extensions = got.paths[0].extensions;
        if (extensions.size() != record.paths[0].extensions.size())
            return std::nullopt;
        return variant == 1 ? extensions[1] : extensions[0];
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> refusal(Field field, std::string_view value)
{
    const std::string what = nameOf(field);
    if (isBlank(value))
        return "the " + what + " is blank";
    const std::string text(value);
    for (int variant = 0; variant < 2; ++variant) {
        const std::optional<std::string> back = readBack(field, text, variant);
        if (!back)
            return "the list file can't hold the " + what + " " + quote(value) + ": it would not read back";
        if (*back != text)
            return "the list file can't hold the " + what + " " + quote(value) + " as written: it would read back as "
                   + quote(*back);
    }
    return std::nullopt;
}

bool keptAsWritten(const Apps &apps)
{
    if (apps.empty())
        return true;
    // The list's own rule first: it refuses what the form can't hold even where it reads back.
    if (std::ranges::any_of(apps,
                            [](const AppRecord &r) { return Layout::refusal(r, Layout::Blanks::Count).has_value(); }))
        return false;
    const auto back = Decode::appparse(Encode::plainform(apps));
    const Apps *read = std::get_if<Apps>(&back);
    return read && *read == apps;
}

std::string quote(std::string_view value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
                quoted += escaped;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

int lineAt(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    return 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(offset), '\n'));
}

} // namespace Cli
