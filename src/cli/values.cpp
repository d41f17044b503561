/*
 * Helpers for the command line's texts: lineAt turns byte offsets into line numbers counted from
 * 1, blank and recordFault turn Layout's checks into messages, and forOutput and shellWord prepare
 * values for a terminal and for a shell.
 */
#include "values.h"

#include "layout.h"
#include "openlist.h"

#include <algorithm>

#include <unistd.h>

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
    // The rule names the value at fault itself: one look at the record.
    std::optional<Layout::Refusal> refused = Layout::refusal(record, Layout::Blanks::Count);
    if (!refused)
        return std::nullopt;
    return RecordFault{refused->path, refused->extension, std::move(refused->message)};
}

std::string forOutput(std::string_view text)
{
    // Checked once per process; the result is kept.
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    if (!terminal)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Splits the text at each tab and line feed, which pass as they are; each piece between
        // them goes through Layout::escapeControls.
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
    // An empty word is never plain, so it becomes ''. Inside quotes each ' is written as '\'', so
    // it's becomes 'it'\''s'.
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
