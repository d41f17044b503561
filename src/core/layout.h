#pragma once
// The layout of a record block in the plain form, described once: the writer, the general
// parser and the fast path all take their tags, order and line shapes from here, so that a
// field added to the table reaches all three.
//
//     [App]
//     <tab>[Name]                       a text field: its opening tag,
//     <tab><tab>value                   the value,
//     <tab>[/Name]                      and its closing tag; one per row of Fields::table
//     <tab>[URI]
//     <tab><tab><path>                  a path entry
//     <tab><tab><tab>extension,         each of its extensions
//     <tab>[/URI]
//     [/App]
//     (an empty line)

#include "fields.h"
#include "records.h"

#include <optional>
#include <string>
#include <string_view>

namespace Layout {

inline constexpr std::string_view recordOpen = "[App]";
inline constexpr std::string_view recordClose = "[/App]";

inline constexpr std::string_view pathsOpen = "[URI]";
inline constexpr std::string_view pathsClose = "[/URI]";

// The line shapes around values: a field's value stands between valueBefore and valueAfter,
// a path between pathBefore and pathAfter, an extension between extensionBefore and
// extensionAfter. Tags stand on lines of their own, after tagIndent.
inline constexpr std::string_view tagIndent = "\t";
inline constexpr std::string_view valueBefore = "\t\t";
inline constexpr std::string_view pathBefore = "\t\t<";
inline constexpr std::string_view pathAfter = ">";
inline constexpr std::string_view extensionBefore = "\t\t\t";
inline constexpr std::string_view extensionAfter = ",";
// After the closing line of a record block: an empty line.
inline constexpr std::string_view blockAfter = "\n";

// Appends the plain form of one record.
void appendRecord(std::string &out, const AppRecord &app);

// Whether blanks at the ends of values count. The plain form may drop some of them when it
// reads a value back; the window stores values as typed and lets that be, the companion
// refuses such values.
enum class Blanks { Count, MayBeTrimmed };

// Why the list file can't keep this record as it is: a value that would read back changed,
// or that makes the file unreadable, named with the reason, and which value it is (nothing
// for a text field or the record as a whole; else its path, and its extension when one is at
// fault). Nothing when it reads back as the same record. The whole record is judged, since a
// value's neighbours count (a path with a "," reads back only when it has extensions).
struct Refusal {
    std::string message;
    std::optional<std::size_t> path;
    std::optional<std::size_t> extension;
};
std::optional<Refusal> refusal(const AppRecord &app, Blanks blanks);

// A value for a one-line message, in double quotes: quotes, backslashes and control
// characters escaped as in C.
std::string quote(std::string_view value);

// A value shown on one line of a terminal: control characters escaped as quote() does, but
// without the quotes, and other characters as they are.
std::string escapeControls(std::string_view value);
// The same, added to the end of `out`.
void appendEscaped(std::string &out, std::string_view value);

} // namespace Layout
