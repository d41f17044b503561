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

// A value of `a` matched to its equal in `b`: the nth of its equals in both.
struct Match {
    std::size_t a;
    std::size_t b;
    int nth;
};

// How many of each value `a` has beyond `b`, in the order `a` has them: the nth equal value
// of `a` is missing when `b` has fewer than n+1 of it. The others are matched.
template <typename A, typename B, typename Key>
std::vector<std::size_t> beyond(const A &a, const B &b, Key key, std::vector<Match> &matched)
{
    using K = decltype(key(a[0]));
    std::map<K, std::vector<std::size_t>> inB;
    for (std::size_t i = 0; i < b.size(); ++i)
        inB[key(b[i])].push_back(i);
    std::map<K, std::size_t> seen;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const K k = key(a[i]);
        const std::size_t nth = seen[k]++;
        const auto found = inB.find(k);
        if (found == inB.end() || nth >= found->second.size())
            missing.push_back(i);
        else
            matched.push_back({i, found->second[nth], int(nth)});
    }
    return missing;
}

} // namespace

Missing missing(const Apps &list, const Apps &copy)
{
    Missing m;
    std::vector<Match> apps;
    const std::vector<std::size_t> newApps = beyond(copy, list, Edit::identOf, apps);
    for (const Match &match : apps) {
        const AppRecord &theirs = copy[match.a];
        const AppRecord &ours = list[match.b];
        Edit::AppKey key;
        const Edit::Ident ident = Edit::identOf(ours);
        for (std::size_t f = 0; f < Fields::count; ++f)
            key.fields[f] = ident[f];
        key.nth = match.nth;
        const AppRecord::Paths theirPaths = theirs.paths();
        const AppRecord::Paths ourPaths = ours.paths();
        std::vector<Match> paths;
        const std::vector<std::size_t> newPaths = beyond(
                theirPaths, ourPaths, [](PathRef e) { return e.path; }, paths);
        std::vector<std::string> gained;
        for (std::size_t p : newPaths) {
            m.steps.push_back(Edit::InsertPath{key, std::nullopt, theirPaths[p].value()});
            ++m.paths;
            m.extensions += theirPaths[p].extensions.size();
            gained.push_back("the path " + Layout::quote(theirPaths[p].path));
        }
        for (const Match &path : paths) {
            std::vector<Match> unused;
            const Records::Texts mine = ourPaths[path.b].extensions;
            const Records::Texts other = theirPaths[path.a].extensions;
            for (std::size_t e : beyond(
                         other, mine, [](std::string_view s) { return s; }, unused)) {
                m.steps.push_back(Edit::InsertExtension{key,
                                                        Edit::TextKey{std::string(ourPaths[path.b].path), path.nth},
                                                        std::nullopt, std::string(other[e])});
                ++m.extensions;
                gained.push_back("the extension " + Layout::quote(other[e]) + " of "
                                 + Layout::quote(ourPaths[path.b].path));
            }
        }
        if (!gained.empty())
            m.lines.push_back(Layout::escapeControls(ours.name()) + ": " + listed(gained));
    }
    Edit::InsertApps added;
    for (std::size_t c : newApps) {
        const AppRecord &record = copy[c];
        added.records.push_back({std::nullopt, record});
        ++m.apps;
        std::size_t extensions = 0;
        for (const PathRef e : record.paths())
            extensions += e.extensions.size();
        m.paths += record.paths().size();
        m.extensions += extensions;
        std::string line = Layout::escapeControls(record.name()) + ": the application";
        if (!record.paths().empty())
            line += ", with " + plural(record.paths().size(), "path", "paths")
                    + (extensions ? " and " + plural(extensions, "extension", "extensions") : "");
        m.lines.push_back(line);
    }
    if (!added.records.empty())
        m.steps.push_back(std::move(added));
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
