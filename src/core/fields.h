#pragma once
// The text fields of a record, a row each with its whole contract. The record type, the
// writer and every reader of the plain form, the digest that tells lists apart, merges,
// edits kept as edits, the filter, the companion's JSON and CSV and the value rule all walk
// this table: a field added here reaches each of them.

#include <cstddef>
#include <iterator>
#include <string_view>

namespace Fields {

struct TextField {
    // Its tags in the plain form, in a block before the path entries.
    std::string_view open;
    std::string_view close;
    // "name", in messages.
    const char *what;
    // "name", as a JSON key and a CSV column.
    const char *key;
    // A record needs it: a blank value is no record, and every block of a file holds its
    // tags. An optional field is written only when it holds something, so that lists that
    // don't use it keep the files they had; a block without its tags reads it as empty.
    bool required;
    // Records are told apart by it, with how many equal ones come before: merges, edits kept
    // as edits and undo find a record again by its identifying fields.
    bool identifies;
    // The filter of the application list looks for its text in it.
    bool filtered;
};

// In the order the writer puts them, which is also the order records sort by.
inline constexpr TextField table[] = {
        {"[Name]", "[/Name]", "name", "name", true, true, true},
        {"[URL]", "[/URL]", "URL", "url", true, true, true},
};

inline constexpr std::size_t count = std::size(table);

// Whether every field is of a kind: code that handles only that kind says so at compile time
// (static_assert), so that a field of another kind can't be added without it.
constexpr bool all(bool TextField::*kind)
{
    for (const TextField &field : table)
        if (!(field.*kind))
            return false;
    return true;
}

// The fields the program itself names, by their place in the table.
inline constexpr std::size_t name = 0;
inline constexpr std::size_t url = 1;

} // namespace Fields
