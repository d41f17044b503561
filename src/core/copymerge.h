#pragma once
// How a copy of a list is merged into it, the same in the window and the companion: three
// ways from the version both started from when one is known (given, or for a conflict copy
// remembered on this computer), else by adding what the copy has that the list lacks.

#include "edit.h"
#include "form.h"
#include "merge.h"
#include "records.h"

#include <optional>
#include <string>
#include <string_view>

namespace CopyMerge {

struct Plan {
    std::optional<Merge::ThreeWay> threeWay; // with a base
    Merge::Missing missing;                  // without one: what the copy has and the list lacks
    std::string unreadHistory;               // why the remembered versions could not be read

    // Each side's additions and removals stand: taken in without asking. Without a base a
    // removal here can't be told from an addition there, so what would come back is offered.
    bool automatic() const { return threeWay.has_value(); }
    bool empty() const { return threeWay ? threeWay->empty() : missing.empty(); }
    // The change that takes it in, said as coming from `from`.
    Edit::Change change(std::string_view from) const;
};

// `base` when given; else, when `remembered`, the version this computer remembers of the list
// at `listPath` that is closest to the copy.
Plan plan(const std::string &listPath, const ListKey &key, const Apps &list, const Apps &copy, std::optional<Apps> base,
          bool remembered);

} // namespace CopyMerge
