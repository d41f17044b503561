#pragma once
// Merging a copy of a list into the list. With the version both started from, each side's
// additions and removals stand (threeWay). Without it, only what the copy has that the list
// lacks (missing): a removal here can't be told from an addition there, so what that adds
// may be what was removed on purpose, and callers say what came back.

#include "edit.h"
#include "records.h"

#include <string>
#include <string_view>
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

// What merging a copy that way did, as its change says it: "Merged 1 application and 2
// paths from X".
std::string mergedFrom(const Missing &missing, std::string_view from);

// Applications, paths and extensions; an application counts its paths and extensions too,
// and a path its extensions.
struct Counts {
    std::size_t apps = 0;
    std::size_t paths = 0;
    std::size_t extensions = 0;

    bool empty() const { return apps + paths + extensions == 0; }
};

// All that the records hold.
Counts countOf(const Apps &records);

// "1 application, 2 paths and 3 extensions", or "nothing".
std::string counted(const Counts &counts);

// What an import of `records` did, in words: "Imported 2 applications from X".
std::string imported(const Apps &records, std::string_view from);

// A merge that knows the version both sides started from: the changes from `base` to the
// copy, as steps to apply to the list. Both sides' changes stand.
struct ThreeWay {
    // Changes under the list's records first, then the records removed, then those added
    // at the end: each step's keys point into the list as the steps before left it.
    std::vector<Edit::Step> steps;
    Counts added;
    Counts removed;
    // Removed on one side and changed on the other: kept with the changes.
    Counts kept;
    // One line per thing done: "wiki: removed the path \"doku\"", "wiki: kept the
    // application: the copy removed it, but it was changed here".
    std::vector<std::string> lines;

    bool empty() const { return lines.empty(); }
};

// Records, path entries and extensions are matched as edits find them again: by their
// identifying fields, text or path, and among equals first those alike in everything, then
// in order. What the copy added is added, unless the list added the same (then it happens
// once; two additions of one name and URL, or of one path, differ in what is under them:
// both sides' are kept). What the copy removed is removed, unless the list changed it (a path
// added under it, an extension removed): then it stays, and a line says so; the same for
// what the list removed and the copy changed, which comes back as the copy has it. Equal
// records count as often as they occur. Time in proportion to the three lists.
ThreeWay threeWay(const Apps &base, const Apps &list, const Apps &copy);

// "added 1 application and 2 paths; removed 1 extension", or "nothing".
std::string counted(const ThreeWay &merged);

// What merging a copy that way did, as its change says it: "Merged from X: added 1
// application".
std::string mergedFrom(const ThreeWay &merged, std::string_view from);

// How many records one list has that the other lacks, both ways, counting equal records as
// often as they occur: how far apart two versions of a list are.
std::size_t distance(const Apps &a, const Apps &b);

} // namespace Merge
