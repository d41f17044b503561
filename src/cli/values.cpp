#include "values.h"

#include "layout.h"
#include "openlist.h"

#include <algorithm>

#include <unistd.h>

using namespace std::string_literals;

namespace Cli {

int lineAt(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    return 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(offset), '\n'));
}

std::optional<std::string> blank(std::string_view what, std::string_view value)
{
    if (!isBlank(value))
        return std::nullopt;
    return "the " + std::string(what) + " is blank";
}

std::optional<RecordFault> recordFault(const AppRecord &record)
{
    auto refused = [](const AppRecord &r) { return Layout::refusal(r, Layout::Blanks::Count); };
    std::optional<std::string> whole = refused(record);
    if (!whole)
        return std::nullopt;
    // Grown part by part, the record is first refused when the part at fault comes. A path
    // comes first with an extension that can't be at fault, when it has extensions of its
    // own: whether it may hold "," depends on having one.
    AppRecord grown{record.name, record.url, {}};
    if (auto why = refused(grown))
        return RecordFault{{}, {}, *why};
    for (std::size_t p = 0; p < record.paths.size(); ++p) {
        const PathEntry &entry = record.paths[p];
        grown.paths.push_back({entry.path, entry.extensions.empty() ? std::vector<std::string>{} : std::vector{"x"s}});
        if (auto why = refused(grown))
            return RecordFault{p, {}, *why};
        grown.paths.back().extensions.clear();
        for (std::size_t e = 0; e < entry.extensions.size(); ++e) {
            grown.paths.back().extensions.push_back(entry.extensions[e]);
            if (auto why = refused(grown))
                return RecordFault{p, e, *why};
        }
    }
    return RecordFault{{}, {}, *whole};
}

std::string forOutput(std::string_view text)
{
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    if (!terminal)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\t\n"), text.size());
        out += Layout::escapeControls(text.substr(0, end));
        if (end < text.size())
            out += text[end];
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

std::string shellWord(std::string_view word)
{
    const bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || std::string_view("_-+=.,/:@%").find(c) != std::string_view::npos;
    });
    if (plain)
        return std::string(word);
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace Cli
