#pragma once
// Merging a copy of a list into the list: what the copy has that the list lacks. Without a
// common ancestor a removal here can't be told from an addition there, so what a merge adds
// may be what was removed on purpose: callers say what came back.

#include "edit.h"
#include "records.h"

#include <string>
#include <vector>

namespace Merge {

struct Missing {
    // The steps that add it: applications at the end, whole; paths at the end of the first
    // application of the same name and URL; extensions at the end of its path of the same text.
    std::vector<Edit::Step> steps;
    std::size_t apps = 0;
    std::size_t paths = 0;
    std::size_t extensions = 0;
    // One line per application that gains something: "wiki: the application, with 2 paths
    // and 3 extensions", "gitlab: the path \"doku\"".
    std::vector<std::string> lines;

    bool empty() const { return steps.empty(); }
};

// Equal records, paths and extensions count as often as they occur: a copy with two equal
// extensions where the list has one adds one.
Missing missing(const Apps &list, const Apps &copy);

// "1 application, 2 paths and 3 extensions", counting only what there is.
std::string counted(const Missing &missing);

} // namespace Merge
