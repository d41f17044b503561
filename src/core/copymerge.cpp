/*
 * Plans how a copy of a list is merged into it, three ways when a base version is given or
 * remembered, else by what the copy adds, and turns that plan into an edit change.
 */
#include "copymerge.h"

#include "history.h"

namespace CopyMerge {

Edit::Change Plan::change(std::string_view from) const
{
    if (threeWay)
        return {threeWay->steps, Merge::mergedFrom(*threeWay, from)};
    return {missing.steps, Merge::mergedFrom(missing, from)};
}

Plan plan(const std::string &listPath, const ListKey &key, const Apps &list, const Apps &copy, std::optional<Apps> base,
          bool remembered)
{
    Plan plan;
    // A remembered base is looked up only when none is given; a history that can't be read leaves
    // the plan without a base, with its reason kept in unreadHistory.
    if (!base && remembered) {
        auto found = History::baseFor(listPath, key, list, copy);
        if (auto *error = std::get_if<ListError>(&found))
            plan.unreadHistory = error->message;
        else
            base = std::get<std::optional<Apps>>(std::move(found));
    }
    if (base)
        plan.threeWay = Merge::threeWay(*base, list, copy);
    else
        plan.missing = Merge::missing(list, copy);
    return plan;
}

} // namespace CopyMerge
