#include "merge.h"

#include "layout.h"

#include <map>

namespace Merge {

namespace {

std::string plural(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string> &parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return out;
}

// How many of each value `a` has beyond `b`, in the order `a` has them: the nth equal value
// of `a` is missing when `b` has fewer than n+1 of it.
template <typename T, typename Key>
std::vector<std::size_t> beyond(const std::vector<T> &a, const std::vector<T> &b, Key key,
                                std::vector<std::pair<std::size_t, std::size_t>> &matched)
{
    std::map<decltype(key(a[0])), std::vector<std::size_t>> inB;
    for (std::size_t i = 0; i < b.size(); ++i)
        inB[key(b[i])].push_back(i);
    std::map<decltype(key(a[0])), std::size_t> seen;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto k = key(a[i]);
        const std::size_t nth = seen[k]++;
        const auto found = inB.find(k);
        if (found == inB.end() || nth >= found->second.size())
            missing.push_back(i);
        else
            matched.emplace_back(i, found->second[nth]);
    }
    return missing;
}

} // namespace

Missing missing(const Apps &list, const Apps &copy)
{
    Missing m;
    std::vector<std::pair<std::size_t, std::size_t>> apps;
    const auto appKey = [](const AppRecord &r) { return std::pair(r.name, r.url); };
    const std::vector<std::size_t> newApps = beyond(copy, list, appKey, apps);
    for (const auto &[c, l] : apps) {
        const AppRecord &theirs = copy[c];
        const AppRecord &ours = list[l];
        const Edit::AppKey key = Edit::appKey(list, l);
        std::vector<std::pair<std::size_t, std::size_t>> paths;
        const std::vector<std::size_t> newPaths
                = beyond(theirs.paths, ours.paths, [](const PathEntry &e) { return e.path; }, paths);
        std::vector<std::string> gained;
        for (std::size_t p : newPaths) {
            m.steps.push_back(Edit::InsertPath{key, std::nullopt, theirs.paths[p]});
            ++m.paths;
            m.extensions += theirs.paths[p].extensions.size();
            gained.push_back("the path " + Layout::quote(theirs.paths[p].path));
        }
        for (const auto &[cp, lp] : paths) {
            std::vector<std::pair<std::size_t, std::size_t>> unused;
            const auto &mine = ours.paths[lp].extensions;
            const auto &other = theirs.paths[cp].extensions;
            for (std::size_t e : beyond(other, mine, [](const std::string &s) { return s; }, unused)) {
                m.steps.push_back(Edit::InsertExtension{key, Edit::pathKey(ours, lp), std::nullopt, other[e]});
                ++m.extensions;
                gained.push_back("the extension " + Layout::quote(other[e]) + " of "
                                 + Layout::quote(ours.paths[lp].path));
            }
        }
        if (!gained.empty())
            m.lines.push_back(Layout::escapeControls(ours.name) + ": " + listed(gained));
    }
    for (std::size_t c : newApps) {
        const AppRecord &record = copy[c];
        m.steps.push_back(Edit::InsertApp{std::nullopt, record});
        ++m.apps;
        std::size_t extensions = 0;
        for (const PathEntry &e : record.paths)
            extensions += e.extensions.size();
        m.paths += record.paths.size();
        m.extensions += extensions;
        std::string line = Layout::escapeControls(record.name) + ": the application";
        if (!record.paths.empty())
            line += ", with " + plural(record.paths.size(), "path", "paths")
                    + (extensions ? " and " + plural(extensions, "extension", "extensions") : "");
        m.lines.push_back(line);
    }
    return m;
}

std::string counted(const Missing &missing)
{
    std::vector<std::string> parts;
    if (missing.apps)
        parts.push_back(plural(missing.apps, "application", "applications"));
    if (missing.paths)
        parts.push_back(plural(missing.paths, "path", "paths"));
    if (missing.extensions)
        parts.push_back(plural(missing.extensions, "extension", "extensions"));
    return parts.empty() ? "nothing" : listed(parts);
}

} // namespace Merge
