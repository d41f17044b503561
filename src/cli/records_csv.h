#pragma once
// Records as CSV (RFC 4180) with the header name,url,path,extension: one row per
// extension, one per path without extensions, one per application without paths.

#include "records.h"
#include "values.h"

#include <string>
#include <string_view>
#include <variant>

namespace RecordsCsv {

// Lines end with CR LF, as RFC 4180 has it.
std::string write(const Apps &apps);

// Rows of one name and URL, in any order, make one application, in the order of their first
// rows; its rows of one path make one path. Takes lines ending with CR LF or LF, skips empty
// lines, and refuses values that a list can't take (Cli::refusal), naming the line.
std::variant<Apps, Cli::InputError> read(std::string_view text);

} // namespace RecordsCsv
