/*
 * Works out what a conflict copy would change in the list, in two ways, each giving Edit steps to
 * apply to the list, lines to show and counts. threeWay compares base, list and copy: records are
 * paired first where they are alike in everything, then by their identifying fields, and the same
 * is done for the paths of each paired record and then for their extensions. Steps under records
 * go into under_ while the walk runs; removals and insertions of whole records come after them.
 * missing compares only list and copy and never removes anything. The remaining functions turn
 * counts into message text.
 */
#include "merge.h"

#include "layout.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

namespace Merge {

namespace {

// The plural form also covers zero: plural(0, "path", "paths") gives "0 paths".
std::string plural(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string> &parts)
{
    // For {"a", "b", "c"}: "a", then ", b", since b is not last, then " and c". An empty vector
    // gives "".
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return out;
}

// A value of `a` matched to its equal in `b`: the nth of its equals in both.
struct Match {
    // Index into `a`.
    std::size_t a;
    // Index of its equal in `b`.
    std::size_t b;
    // How many equal values came before it in `a`, which is also the index in `b`'s list of
    // equals.
    int nth;
};

// How many of each value `a` has beyond `b`, in the order `a` has them: the nth equal value
// of `a` is missing when `b` has fewer than n+1 of it. The others are matched.
template <typename A, typename B, typename Key>
std::vector<std::size_t> beyond(const A &a, const B &b, Key key, std::vector<Match> &matched)
{
    using K = decltype(key(a[0]));
    // For each key, the places in `b` that hold it, in ascending order.
    std::map<K, std::vector<std::size_t>> inB;
    for (std::size_t i = 0; i < b.size(); ++i)
        inB[key(b[i])].push_back(i);
    std::map<K, std::size_t> seen;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const K k = key(a[i]);
        // Counts this key's earlier occurrences in `a`. If `a` has x, x, x and `b` has x, x, the
        // third x gets nth 2 and is missing. decltype does not evaluate key(a[0]), so an empty `a`
        // is fine.
        const std::size_t nth = seen[k]++;
        const auto found = inB.find(k);
        if (found == inB.end() || nth >= found->second.size())
            missing.push_back(i);
        else
            matched.push_back({i, found->second[nth], int(nth)});
    }
    return missing;
}

// Values with the places that hold them, equal values together, found through their hash:
// made once, so that a lookup costs about one comparison.
template <typename T, typename Hash>
class Places {
public:
    // Equal values share one entry, whose places are kept in the order they were added. Unequal
    // values whose hashes collide stay apart in the same bucket, because each is compared with ==.
    void add(T value, std::size_t at)
    {
        std::vector<Same> &bucket = buckets_[Hash{}(value)];
        for (Same &same : bucket)
            if (same.value == value) {
                same.at.push_back(at);
                return;
            }
        bucket.push_back({std::move(value), {at}, 0});
    }

    // The first place not taken yet that holds a value equal to this one, taken now.
    std::optional<std::size_t> take(const T &value)
    {
        // Gives places in the order they were added, and nothing once all are taken. This makes
        // equal values pair as often as they occur and no more.
        const auto found = buckets_.find(Hash{}(value));
        if (found != buckets_.end())
            for (Same &same : found->second)
                if (same.value == value)
                    return same.next < same.at.size() ? std::optional(same.at[same.next++]) : std::nullopt;
        return std::nullopt;
    }

private:
    struct Same {
        T value;
        std::vector<std::size_t> at;
        std::size_t next = 0;
    };
    // Keyed by the hash itself. Each bucket holds distinct values.
    std::unordered_map<std::size_t, std::vector<Same>> buckets_;
};

// The running hash is multiplied before each string is mixed in, so the order of the strings
// counts.
std::size_t mix(std::size_t h, std::string_view s) { return h * 1000003u ^ std::hash<std::string_view>{}(s); }

// The path first, then each extension in order.
std::size_t hashOf(PathRef entry)
{
    std::size_t h = mix(0, entry.path);
    for (std::string_view e : entry.extensions)
        h = mix(h, e);
    return h;
}

// What each level of a list is made of: its items, what tells them apart (a key), and how
// items and keys are hashed.
struct AppLevel {
    using Item = AppRecord;
    using Key = Edit::Ident;
    struct Hash {
        std::size_t operator()(const AppRecord &r) const
        {
            // Takes in the identity, every field and every path with its extensions. Records that
            // differ only in a path therefore land in different buckets as a rule.
            std::size_t h = Edit::hashOf(Edit::identOf(r));
            for (std::size_t i = 0; i < Fields::count; ++i)
                h = mix(h, r.field(i));
            for (const PathRef entry : r.paths())
                h = h * 31 ^ hashOf(entry);
            return h;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Edit::Ident &k) const { return Edit::hashOf(k); }
    };
    // Only the identifying fields, so a record whose paths changed still pairs with its earlier
    // form in the second pass.
    static Key key(const AppRecord &r) { return Edit::identOf(r); }
};

struct PathLevel {
    using Item = PathRef;
    using Key = std::string_view;
    struct Hash {
        std::size_t operator()(PathRef e) const { return hashOf(e); }
    };
    using KeyHash = std::hash<std::string_view>;
    // The path text alone, so a path whose extensions changed still pairs by key.
    static Key key(PathRef e) { return e.path; }
};

struct ExtensionLevel {
    using Item = std::string_view;
    using Key = std::string_view;
    using Hash = std::hash<std::string_view>;
    using KeyHash = Hash;
    // An extension is its own key, so the key pass can only pair what the first pass already
    // could.
    static Key key(std::string_view e) { return e; }
};

// Which item of one sequence goes with which of another.
struct Pairs {
    // For each item of `a`, the index of its partner in `b`, or nothing when it has none.
    std::vector<std::optional<std::size_t>> ofA;
    std::vector<std::optional<std::size_t>> ofB;
};

// Pairs the items of `a` with those of `b`: first those alike in everything, in order, then
// those of one key, in order. Equal items pair as often as they occur.
template <typename Level>
Pairs pairUp(const std::vector<typename Level::Item> &a, const std::vector<typename Level::Item> &b)
{
    Pairs p{std::vector<std::optional<std::size_t>>(a.size()), std::vector<std::optional<std::size_t>>(b.size())};
    auto join = [&](std::size_t i, std::size_t j) {
        p.ofA[i] = j;
        p.ofB[j] = i;
    };
    // Exact equals pair first, so an unchanged item is never paired with a changed item of the
    // same key. Example: if base has "/a"{x} and "/a"{y} and the list has only "/a"{y}, the list's
    // item pairs with the second, and the first counts as removed.
    Places<typename Level::Item, typename Level::Hash> same;
    for (std::size_t j = 0; j < b.size(); ++j)
        same.add(b[j], j);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (const auto j = same.take(a[i]))
            join(i, *j);
    // Only the items of `b` left over from the exact pass are offered by key.
    Places<typename Level::Key, typename Level::KeyHash> byKey;
    for (std::size_t j = 0; j < b.size(); ++j)
        if (!p.ofB[j])
            byKey.add(Level::key(b[j]), j);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!p.ofA[i])
            if (const auto j = byKey.take(Level::key(a[i])))
                join(i, *j);
    return p;
}

// How many items before each have its key: the nth of Edit's keys.
template <typename Level>
std::vector<int> nthOfEach(const std::vector<typename Level::Item> &items)
{
    // Example: keys k, m, k give 0, 0, 1. This is counted over the list itself, so a step's key
    // with its nth names the same item when the step is applied to the list.
    std::unordered_map<std::size_t, std::vector<std::pair<typename Level::Key, int>>> seen;
    std::vector<int> nth;
    nth.reserve(items.size());
    for (const auto &item : items) {
        const typename Level::Key key = Level::key(item);
        auto &bucket = seen[typename Level::KeyHash{}(key)];
        auto same = std::find_if(bucket.begin(), bucket.end(), [&](const auto &s) { return s.first == key; });
        if (same == bucket.end())
            same = bucket.insert(bucket.end(), {key, 0});
        nth.push_back(same->second++);
    }
    return nth;
}

// No record gives no paths. This serves an addition made on both sides, which has no base.
std::vector<PathRef> pathsOf(const AppRecord *app)
{
    if (!app)
        return {};
    const AppRecord::Paths paths = app->paths();
    return {paths.begin(), paths.end()};
}

std::vector<std::string_view> textsOf(const Records::Texts &texts) { return {texts.begin(), texts.end()}; }

std::size_t extensionsOf(const AppRecord &app)
{
    std::size_t n = 0;
    for (const PathRef e : app.paths())
        n += e.extensions.size();
    return n;
}

std::string q(std::string_view s) { return Layout::quote(s); }

// Finds the changes from a base to a copy, level by level, as steps on the list.
class ThreeWayMerger {
public:
    // The base is paired with the list and with the copy independently, and each base record is
    // judged by where it went on each side.
    ThreeWay merge(const Apps &base, const Apps &list, const Apps &copy)
    {
        const Pairs inList = pairUp<AppLevel>(base, list);
        const Pairs inCopy = pairUp<AppLevel>(base, copy);
        // Keys are taken from the list, because the steps apply to the list.
        const std::vector<int> nth = nthOfEach<AppLevel>(list);
        auto keyOf = [&](std::size_t i) {
            Edit::AppKey key;
            const Edit::Ident ident = Edit::identOf(list[i]);
            for (std::size_t f = 0; f < Fields::count; ++f)
                key.fields[f] = ident[f];
            key.nth = nth[i];
            return key;
        };
        Edit::RemoveApps removals;
        Edit::InsertApps inserts;
        for (std::size_t b = 0; b < base.size(); ++b) {
            const std::optional<std::size_t> l = inList.ofA[b];
            const std::optional<std::size_t> c = inCopy.ofA[b];
            // Both sides kept it. Only a change made by the copy, and not already in the list,
            // needs steps. If the copy equals the base, the list's own change stands.
            if (l && c) {
                if (!(copy[*c] == base[b]) && !(copy[*c] == list[*l]))
                    record(&base[b], list[*l], copy[*c], keyOf(*l));
            } else if (l) {
                const std::string name = Layout::escapeControls(list[*l].name());
                if (list[*l] == base[b]) {
                    removals.apps.push_back(keyOf(*l));
                    count(out_.removed, list[*l]);
                    out_.lines.push_back(name + ": removed the application");
                } else {
                    ++out_.kept.apps;
                    out_.lines.push_back(name + ": kept the application: the copy removed it, but it was changed here");
                }
            } else if (c && !(copy[*c] == base[b])) {
                inserts.records.push_back({std::nullopt, copy[*c]});
                ++out_.kept.apps;
                out_.lines.push_back(Layout::escapeControls(copy[*c].name())
                                     + ": kept the application as the copy has it: it was removed here, but the "
                                       "copy changed it");
            }
        }
        // Added on either side: the same addition on both happens once.
        Apps copyAdds;
        Apps listAdds;
        std::vector<std::size_t> listAt;
        // Additions are the items paired with no base record on their side.
        for (std::size_t c = 0; c < copy.size(); ++c)
            if (!inCopy.ofB[c])
                copyAdds.push_back(copy[c]);
        for (std::size_t l = 0; l < list.size(); ++l)
            if (!inList.ofB[l]) {
                listAdds.push_back(list[l]);
                listAt.push_back(l);
            }
        // Copy additions paired with list additions are the same addition made on both sides. If
        // they differ, the copy's paths are merged into the list's record with no base, so that
        // everything extra counts as added.
        const Pairs added = pairUp<AppLevel>(copyAdds, listAdds);
        for (std::size_t a = 0; a < copyAdds.size(); ++a) {
            const AppRecord &record = copyAdds[a];
            if (const std::optional<std::size_t> l = added.ofA[a]) {
                if (!(record == listAdds[*l]))
                    this->record(nullptr, listAdds[*l], record, keyOf(listAt[*l]));
                continue;
            }
            inserts.records.push_back({std::nullopt, record});
            count(out_.added, record);
            std::string line = Layout::escapeControls(record.name()) + ": added the application";
            // Example: "Mail: added the application, with 2 paths and 3 extensions".
            if (const std::size_t paths = record.paths().size()) {
                const std::size_t extensions = extensionsOf(record);
                line += ", with " + plural(paths, "path", "paths")
                        + (extensions ? " and " + plural(extensions, "extension", "extensions") : "");
            }
            out_.lines.push_back(std::move(line));
        }
        // Path and extension steps come first, while every record they name is still where its key
        // says. Record removals follow, then insertions.
        out_.steps = std::move(under_);
        if (!removals.apps.empty())
            out_.steps.push_back(std::move(removals));
        if (!inserts.records.empty())
            out_.steps.push_back(std::move(inserts));
        // out_ is moved out, so a merger serves one merge.
        return std::move(out_);
    }

private:
    static void count(Counts &counts, const AppRecord &app)
    {
        ++counts.apps;
        counts.paths += app.paths().size();
        counts.extensions += extensionsOf(app);
    }

    // The changes from `base` (none: an addition on both sides) to `copy` under the list's
    // record `list`, whose key is `app`: extensions first, then the paths removed (the last
    // first, so that the keys of those before still hold), then those added at the end.
    void record(const AppRecord *base, const AppRecord &list, const AppRecord &copy, const Edit::AppKey &app)
    {
        // Records are matched by their identifying fields and only paths and extensions
        // compared: a field that does not identify would be dropped here without a word.
        static_assert(Fields::all(&Fields::TextField::identifies),
                      "a field that does not identify a record needs a merge step that sets it");
        // With no base, b is empty. Every path of the copy that does not pair with one of the
        // list's is then an addition.
        const std::vector<PathRef> b = pathsOf(base);
        const std::vector<PathRef> l = pathsOf(&list);
        const std::vector<PathRef> c = pathsOf(&copy);
        const Pairs inList = pairUp<PathLevel>(b, l);
        const Pairs inCopy = pairUp<PathLevel>(b, c);
        // The nth is counted among this record's paths in the list, for the TextKeys of path
        // steps.
        const std::vector<int> nth = nthOfEach<PathLevel>(l);
        auto keyOf = [&](std::size_t i) { return Edit::TextKey{std::string(l[i].path), nth[i]}; };
        const std::string name = Layout::escapeControls(list.name()) + ": ";
        std::vector<std::size_t> removed;
        std::vector<Edit::Step> inserts;
        for (std::size_t p = 0; p < b.size(); ++p) {
            const std::optional<std::size_t> at = inList.ofA[p];
            const std::optional<std::size_t> there = inCopy.ofA[p];
            // Both kept the path. Only its extensions can differ, since pairing by key means the
            // path text is the same.
            if (at && there) {
                if (!(c[*there] == b[p]))
                    extensions(b[p].extensions, l[*at].extensions, c[*there].extensions, app, keyOf(*at), name);
            } else if (at) {
                // Same rule as for records: a path the copy removed goes only if the list left it
                // unchanged.
                if (l[*at] == b[p]) {
                    removed.push_back(*at);
                    ++out_.removed.paths;
                    out_.removed.extensions += l[*at].extensions.size();
                    out_.lines.push_back(name + "removed the path " + q(l[*at].path));
                } else {
                    ++out_.kept.paths;
                    out_.lines.push_back(name + "kept the path " + q(l[*at].path)
                                         + ": the copy removed it, but it was changed here");
                }
            } else if (there && !(c[*there] == b[p])) {
                inserts.push_back(Edit::InsertPath{app, std::nullopt, c[*there].value()});
                ++out_.kept.paths;
                out_.lines.push_back(name + "kept the path " + q(c[*there].path)
                                     + " as the copy has it: it was removed here, but the copy changed it");
            }
        }
        std::vector<PathRef> copyAdds;
        std::vector<PathRef> listAdds;
        std::vector<std::size_t> listAt;
        for (std::size_t p = 0; p < c.size(); ++p)
            if (!inCopy.ofB[p])
                copyAdds.push_back(c[p]);
        for (std::size_t p = 0; p < l.size(); ++p)
            if (!inList.ofB[p]) {
                listAdds.push_back(l[p]);
                listAt.push_back(p);
            }
        const Pairs added = pairUp<PathLevel>(copyAdds, listAdds);
        for (std::size_t a = 0; a < copyAdds.size(); ++a) {
            const PathRef entry = copyAdds[a];
            if (const std::optional<std::size_t> same = added.ofA[a]) {
                if (!(entry == listAdds[*same]))
                    extensions({}, listAdds[*same].extensions, entry.extensions, app, keyOf(listAt[*same]), name);
                continue;
            }
            inserts.push_back(Edit::InsertPath{app, std::nullopt, entry.value()});
            ++out_.added.paths;
            out_.added.extensions += entry.extensions.size();
            out_.lines.push_back(name + "added the path " + q(entry.path)
                                 + (entry.extensions.empty()
                                            ? ""
                                            : " with " + plural(entry.extensions.size(), "extension", "extensions")));
        }
        // Example: if "/a" nth 0 and nth 1 are both removed, nth 1 goes first, and nth 0 still
        // names the first "/a".
        std::sort(removed.rbegin(), removed.rend());
        for (std::size_t p : removed)
            under_.push_back(Edit::RemovePath{app, keyOf(p)});
        // Insertions come after the removals, so they shift no key a removal uses.
        for (Edit::Step &step : inserts)
            under_.push_back(std::move(step));
    }

    // The same for the extensions under one path of the list's record.
    void extensions(const Records::Texts &base, const Records::Texts &list, const Records::Texts &copy,
                    const Edit::AppKey &app, const Edit::TextKey &path, const std::string &name)
    {
        // Extensions have nothing inside them, so there is no kept case at this level: only the
        // copy's removals and additions are carried over.
        const std::vector<std::string_view> b = textsOf(base);
        const std::vector<std::string_view> l = textsOf(list);
        const std::vector<std::string_view> c = textsOf(copy);
        const Pairs inList = pairUp<ExtensionLevel>(b, l);
        const Pairs inCopy = pairUp<ExtensionLevel>(b, c);
        const std::vector<int> nth = nthOfEach<ExtensionLevel>(l);
        std::vector<std::size_t> removed;
        // The base extension is still in the list but not in the copy, so the copy removed it. One
        // the list removed stays removed.
        for (std::size_t e = 0; e < b.size(); ++e)
            if (inList.ofA[e] && !inCopy.ofA[e])
                removed.push_back(*inList.ofA[e]);
        // Last first, for the same reason as for paths: the nth of earlier equal extensions still
        // holds.
        std::sort(removed.rbegin(), removed.rend());
        for (std::size_t e : removed) {
            under_.push_back(Edit::RemoveExtension{app, path, {std::string(l[e]), nth[e]}});
            ++out_.removed.extensions;
            out_.lines.push_back(name + "removed the extension " + q(l[e]) + " of " + q(path.text));
        }
        std::vector<std::string_view> copyAdds;
        std::vector<std::string_view> listAdds;
        for (std::size_t e = 0; e < c.size(); ++e)
            if (!inCopy.ofB[e])
                copyAdds.push_back(c[e]);
        for (std::size_t e = 0; e < l.size(); ++e)
            if (!inList.ofB[e])
                listAdds.push_back(l[e]);
        // Added on both sides: it is already in the list.
        const Pairs added = pairUp<ExtensionLevel>(copyAdds, listAdds);
        for (std::size_t a = 0; a < copyAdds.size(); ++a) {
            if (added.ofA[a])
                continue;
            under_.push_back(Edit::InsertExtension{app, path, std::nullopt, std::string(copyAdds[a])});
            ++out_.added.extensions;
            out_.lines.push_back(name + "added the extension " + q(copyAdds[a]) + " to " + q(path.text));
        }
    }

    ThreeWay out_;
    std::vector<Edit::Step> under_;
};

// Zero counts are left out. Example: {1, 2, 0} gives "1 application and 2 paths", and all zeros
// give "".
std::string countedParts(const Counts &counts)
{
    std::vector<std::string> parts;
    if (counts.apps)
        parts.push_back(plural(counts.apps, "application", "applications"));
    if (counts.paths)
        parts.push_back(plural(counts.paths, "path", "paths"));
    if (counts.extensions)
        parts.push_back(plural(counts.extensions, "extension", "extensions"));
    return listed(parts);
}

} // namespace

ThreeWay threeWay(const Apps &base, const Apps &list, const Apps &copy)
{
    // A fresh merger each time, since out_ and under_ gather as it goes.
    return ThreeWayMerger().merge(base, list, copy);
}

Counts countOf(const Apps &records)
{
    Counts all;
    all.apps = records.size();
    for (const AppRecord &record : records) {
        all.paths += record.paths().size();
        for (const PathRef entry : record.paths())
            all.extensions += entry.extensions.size();
    }
    return all;
}

std::string counted(const Counts &counts)
{
    const std::string parts = countedParts(counts);
    // Empty counts read as "nothing".
    return parts.empty() ? "nothing" : parts;
}

std::string imported(const Apps &records, std::string_view from)
{
    return "Imported " + plural(records.size(), "application", "applications") + " from " + std::string(from);
}

std::string mergedFrom(const ThreeWay &merged, std::string_view from)
{
    return "Merged from " + std::string(from) + ": " + counted(merged);
}

// Example: "added 1 application; removed 2 paths". This gives "nothing" when there are no
// additions, removals or kept items.
std::string counted(const ThreeWay &merged)
{
    std::vector<std::string> parts;
    if (!merged.added.empty())
        parts.push_back("added " + countedParts(merged.added));
    if (!merged.removed.empty())
        parts.push_back("removed " + countedParts(merged.removed));
    if (!merged.kept.empty())
        parts.push_back("kept " + countedParts(merged.kept) + " removed on one side and changed on the other");
    if (parts.empty())
        return "nothing";
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "; " : "") + parts[i];
    return out;
}

// Counts the records of either side that have no exact equal on the other. Example: 3 records and
// 4 records with 2 alike give 3 + 4 - 4 = 3.
std::size_t distance(const Apps &a, const Apps &b)
{
    Places<AppRecord, AppLevel::Hash> inB;
    for (std::size_t j = 0; j < b.size(); ++j)
        inB.add(b[j], j);
    std::size_t matched = 0;
    for (const AppRecord &record : a)
        if (inB.take(record))
            ++matched;
    return a.size() + b.size() - 2 * matched;
}

// A two-way merge: it takes what the copy has beyond the list, namely records by identity, paths
// by text within paired records, and extensions within paired paths, and adds only those.
Missing missing(const Apps &list, const Apps &copy)
{
    Missing m;
    std::vector<Match> apps;
    // The nth record of an identity in the copy pairs with the nth in the list. The extra ones are
    // new.
    const std::vector<std::size_t> newApps = beyond(copy, list, Edit::identOf, apps);
    for (const Match &match : apps) {
        const AppRecord &theirs = copy[match.a];
        const AppRecord &ours = list[match.b];
        Edit::AppKey key;
        const Edit::Ident ident = Edit::identOf(ours);
        for (std::size_t f = 0; f < Fields::count; ++f)
            key.fields[f] = ident[f];
        // beyond pairs the nth with the nth, so match.nth is the record's nth in the list too.
        key.nth = match.nth;
        const AppRecord::Paths theirPaths = theirs.paths();
        const AppRecord::Paths ourPaths = ours.paths();
        std::vector<Match> paths;
        const std::vector<std::size_t> newPaths = beyond(
                theirPaths, ourPaths, [](PathRef e) { return e.path; }, paths);
        std::vector<std::string> gained;
        for (std::size_t p : newPaths) {
            // Path and extension steps go before the insertion of new records, which comes last.
            m.steps.push_back(Edit::InsertPath{key, std::nullopt, theirPaths[p].value()});
            ++m.paths;
            m.extensions += theirPaths[p].extensions.size();
            gained.push_back("the path " + Layout::quote(theirPaths[p].path));
        }
        for (const Match &path : paths) {
            std::vector<Match> unused;
            // Paths paired by text: the copy's extensions beyond the list's are added to the
            // list's path.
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
        // Example: "Mail: the application, with 1 path and 2 extensions".
        std::string line = Layout::escapeControls(record.name()) + ": the application";
        if (!record.paths().empty())
            line += ", with " + plural(record.paths().size(), "path", "paths")
                    + (extensions ? " and " + plural(extensions, "extension", "extensions") : "");
        m.lines.push_back(line);
    }
    // A single InsertApps step for all new records, and none when there are none.
    if (!added.records.empty())
        m.steps.push_back(std::move(added));
    return m;
}

// Reuses the Counts wording, so nothing missing reads as "nothing".
std::string counted(const Missing &missing) { return counted(Counts{missing.apps, missing.paths, missing.extensions}); }

std::string mergedFrom(const Missing &missing, std::string_view from)
{
    return "Merged " + counted(missing) + " from " + std::string(from);
}

} // namespace Merge
