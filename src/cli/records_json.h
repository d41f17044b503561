#pragma once
// Records as JSON: [{"name": …, "url": …, "paths": [{"path": …, "extensions": […]}]}].

#include "records.h"
#include "values.h"

#include <string>
#include <string_view>
#include <variant>

namespace RecordsJson {

// Indented, ending with a line feed.
std::string write(const Apps &apps);

// The records of a JSON text. "paths" and "extensions" may be left out; other keys, values
// of the wrong type and values that a list can't take (Cli::refusal) are errors that name
// their line.
std::variant<Apps, Cli::InputError> read(std::string_view text);

} // namespace RecordsJson
