#pragma once
// Values in the companion's texts: checking the records of INPUT, naming their lines, and
// printing values safely.

#include "records.h"

#include <optional>
#include <string>
#include <string_view>

namespace Cli {

// What is wrong with a text of records, and on which line (counted from 1).
struct InputError {
    int line;
    std::string message;
};

// The line that holds the byte at `offset`.
int lineAt(std::string_view text, std::size_t offset);

// "the name is blank" when nothing is left of the value once white space is trimmed.
std::optional<std::string> blank(std::string_view what, std::string_view value);

// Why the list file can't keep a record (Layout::refusal, blanks counting), and the part
// that makes it so, for a message that names its line: nothing for the name or URL, else
// the path and, when its extension does, the extension.
struct RecordFault {
    std::optional<std::size_t> path;
    std::optional<std::size_t> extension;
    std::string message;
};
std::optional<RecordFault> recordFault(const AppRecord &record);

// Text for standard output as it is, but for a terminal with control characters other than
// tab and line feed escaped, as `ls -q` does.
std::string forOutput(std::string_view text);

// A word as a shell reads it back, for a command to copy.
std::string shellWord(std::string_view word);

} // namespace Cli
