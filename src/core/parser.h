#pragma once
// The general parser of the plain form: the rules every reader of a record block follows
// when the block is not laid out exactly as the writer lays it out.

#include "records.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Decode::Parsing {

// A block that is no record, or text around blocks that can't be read.
struct ParseError {
    std::string what;
};

// The first `what` in t at or after `from`, or npos.
std::size_t findText(std::string_view t, std::string_view what, std::size_t from = 0);

// A piece [b, e) of the text being parsed.
struct Span {
    std::size_t b;
    std::size_t e;
};

// Room the readers reuse from block to block.
struct Scratch {
    AppRecord::Builder builder;
    std::vector<Span> spans;          // the values of the path entries
    std::vector<std::size_t> entries; // where each entry's values start
};

// The record of one block, from "[App]" to the end of "[/App]", by the general rules; its
// number only labels errors. Throws ParseError.
AppRecord parseBlock(std::string_view block, std::size_t number, Scratch &scratch);

// Trims tabs, line feeds and blanks the way stored values expect.
std::string_view removewhitespace(std::string_view string);

} // namespace Decode::Parsing
