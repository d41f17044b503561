#pragma once
// Records as CSV (RFC 4180) with a column for each text field of a record (name,url) and then
// path,extension: one row per extension, one per path without extensions, one per
// application without paths.

#include "records.h"
#include "values.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace RecordsCsv {

// Lines end with CR LF, as RFC 4180 has it.
std::string write(const Apps &apps);

// Something worth saying about a row that was read: "joins the application "wiki" of line 2".
struct Note {
    int line;
    std::string text;
};

struct Records {
    Apps apps;
    // Each row that joins an application or a path begun further up, not on the row just
    // before it: the list gets them together, which the rows don't show.
    std::vector<Note> notes;
};

// Rows of the same text fields, in any order, make one application, in the order of their first
// rows; its rows of one path make one path. Takes lines ending with CR LF or LF, skips empty
// lines, and refuses blank values and records that the list file can't keep, naming the
// line.
std::variant<Records, Cli::InputError> read(std::string_view text);

} // namespace RecordsCsv
