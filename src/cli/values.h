#pragma once
// Which values the companion puts into a list, and how it names them in messages.

#include "records.h"

#include <optional>
#include <string>
#include <string_view>

namespace Cli {

enum class Field { Name, Url, Path, Extension };

// Why a value may not go into a list: it is blank, or the list file can't keep it as
// written (it would read back changed, or make the file unreadable). Nothing when it may.
std::optional<std::string> refusal(Field field, std::string_view value);

// Whether the records read back from their list file exactly as they are.
bool keptAsWritten(const Apps &apps);

// A value in double quotes for a one-line message: quotes, backslashes and control
// characters are escaped as in C.
std::string quote(std::string_view value);

// What is wrong with a text of records, and on which line (counted from 1).
struct InputError {
    int line;
    std::string message;
};

// The line that holds the byte at `offset`.
int lineAt(std::string_view text, std::size_t offset);

} // namespace Cli
