#pragma once
// The general parser of the plain form: the rules every reader of a record block follows
// when the block is not laid out exactly as the writer lays it out.

#include "records.h"

#include <cstddef>
#include <iterator>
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

// Room the readers reuse from block to block.
struct Scratch {
    std::vector<PathEntry> paths;
    std::vector<std::string> extensions;
};

// The values gathered in scratch space, moved into a vector of their exact size: a list of
// many records keeps its vectors for good.
template <typename T>
std::vector<T> exactly(std::vector<T> &scratch)
{
    return std::vector<T>(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
}

// The record of one block, from "[App]" to the end of "[/App]", by the general rules; its
// number only labels errors. Throws ParseError.
AppRecord parseBlock(std::string_view block, std::size_t number, Scratch &scratch);

// Trims tabs, line feeds and blanks the way stored values expect.
std::string_view removewhitespace(std::string_view string);

} // namespace Decode::Parsing
