/*
 * Applies edit steps to a list of application records, gives each step's inverse, and puts steps
 * into words. Records, paths and extensions are addressed by keys made of their text and an
 * occurrence number (nthOf makes it, findNth resolves it), so a key still finds its target after
 * other edits have moved it. An Applier holds the list by reference. Its find scans the list for
 * the first lookups and then builds a hash index of identities, which is dropped whenever records
 * are inserted or removed. Batch insertions and removals each take one pass over the list, and
 * every applied step returns the step that undoes it on the list as that step left it.
 */
#include "edit.h"

#include "layout.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

namespace Edit {

namespace {

// How many of the first `index` elements of a range are the same as `same` says.
template <typename Range, typename Same>
int nthOf(const Range &range, std::size_t index, Same same)
{
    // Counts over [0, index) only. For "a","b","a","a" with index 3 the count is 1, which is the
    // occurrence number of the element at 3 among its equals.
    int nth = 0;
    for (std::size_t i = 0; i < index; ++i)
        if (same(range[i]))
            ++nth;
    return nth;
}

// The inverse of nthOf, with nth zero-based: for "a","b","a","a" and nth 1 it returns 2. Too few
// matches, or a negative nth, give nothing. The post-increment compares before it counts.
template <typename Range, typename Same>
std::optional<std::size_t> findNth(const Range &range, int nth, Same same)
{
    int seen = 0;
    for (std::size_t i = 0; i < range.size(); ++i)
        if (same(range[i]) && seen++ == nth)
            return i;
    return std::nullopt;
}

std::string q(std::string_view s) { return Layout::quote(s); }

std::string appGone(const AppKey &key) { return "the application " + q(key.name()) + " is not in the list"; }

// Uses the same wording as noPath, so a step's message reads like a look-up's.
std::string pathGone(const AppKey &app, const TextKey &path) { return noPath(app.name(), path.text); }

std::string extensionGone(const AppKey &app, const TextKey &path, const TextKey &extension)
{
    return noExtension(app.name(), path.text, extension.text);
}

} // namespace

// Folds the fields in order, multiplying before the xor, so the same text in a different field
// hashes differently. Equal idents always hash equal, but a shared hash does not prove equality,
// so each lookup here compares the idents as well.
std::size_t hashOf(const Ident &ident)
{
    std::size_t h = 0;
    for (std::string_view f : ident)
        h = h * 1000003u ^ std::hash<std::string_view>{}(f);
    return h;
}

// Fields that don't identify stay empty, so two records that differ only in those fields compare
// equal.
Ident identOf(const AppRecord &app)
{
    Ident ident{};
    for (std::size_t i = 0; i < Fields::count; ++i)
        if (Fields::table[i].identifies)
            ident[i] = app.field(i);
    return ident;
}

// Takes every field, not just the identifying ones. A key from appKey has the others empty, so its
// ident equals identOf of its record. The views point into this key's own strings.
Ident AppKey::ident() const
{
    Ident ident{};
    for (std::size_t i = 0; i < Fields::count; ++i)
        ident[i] = fields[i];
    return ident;
}

// With no place, applying this step appends the record at the end.
Step insertApp(AppRecord record) { return InsertApps{{{std::nullopt, std::move(record)}}}; }

Step removeApp(AppKey app) { return RemoveApps{{std::move(app)}}; }

// Example: for identities P, Q, P and app 2, the key is P with nth 1, the second P.
AppKey appKey(const Apps &apps, std::size_t app)
{
    const Ident ident = identOf(apps[app]);
    AppKey key;
    for (std::size_t i = 0; i < Fields::count; ++i)
        key.fields[i] = ident[i];
    key.nth = nthOf(apps, app, [&](const AppRecord &r) { return identOf(r) == ident; });
    return key;
}

// Paths are told apart by their text alone; nth counts the earlier entries with that same text.
TextKey pathKey(const AppRecord &app, std::size_t path)
{
    const AppRecord::Paths paths = app.paths();
    const std::string_view text = paths[path].path;
    return {std::string(text), nthOf(paths, path, [&](PathRef e) { return e.path == text; })};
}

TextKey extensionKey(PathRef entry, std::size_t extension)
{
    const std::string_view text = entry.extensions[extension];
    return {std::string(text), nthOf(entry.extensions, extension, [&](std::string_view e) { return e == text; })};
}

// Unlike Applier::find, this scans the whole list on each call and never falls back to the last of
// fewer equals.
std::optional<std::size_t> findApp(const Apps &apps, const AppKey &key)
{
    const Ident ident = key.ident();
    return findNth(apps, key.nth, [&](const AppRecord &r) { return identOf(r) == ident; });
}

std::optional<std::size_t> findPath(const AppRecord &app, const TextKey &key)
{
    return findNth(app.paths(), key.nth, [&](PathRef e) { return e.path == key.text; });
}

std::optional<std::size_t> findExtension(PathRef entry, const TextKey &key)
{
    return findNth(entry.extensions, key.nth, [&](std::string_view e) { return e == key.text; });
}

// Where the records of each identity are, by its hash: made once for many lookups, and
// good while no record comes or goes.
struct Applier::Index {
    // Maps an identity's hash to the list positions with that hash, in ascending order because the
    // list is walked in order. Different identities may share a bucket.
    std::unordered_map<std::size_t, std::vector<std::size_t>> at;
};

Applier::Applier(Apps &apps) : apps_(apps) {}

Applier::~Applier() = default;

std::optional<std::size_t> Applier::find(const AppKey &key, bool orLast)
{
    // A few lookups scan the list; more make the index that answers the rest at once.
    constexpr int scans = 8;
    // lookups_ keeps counting after the index is dropped. After an insertion or removal resets the
    // index, the next lookup rebuilds it at once instead of scanning eight more times.
    if (!index_ && ++lookups_ > scans) {
        index_ = std::make_unique<Index>();
        for (std::size_t i = 0; i < apps_.size(); ++i)
            index_->at[hashOf(identOf(apps_[i]))].push_back(i);
    }
    const Ident ident = key.ident();
    std::optional<std::size_t> last;
    int seen = 0;
    // Counts equals in list order on both paths, since buckets are ascending, and skips hash
    // collisions. It remembers the last equal seen for orLast: nth 3 with equals only at 4 and 9
    // ends with last at 9.
    auto look = [&](std::size_t i) {
        if (identOf(apps_[i]) != ident)
            return false;
        last = i;
        return seen++ == key.nth;
    };
    if (!index_) {
        for (std::size_t i = 0; i < apps_.size(); ++i)
            if (look(i))
                return i;
    } else if (const auto found = index_->at.find(hashOf(ident)); found != index_->at.end()) {
        for (std::size_t i : found->second)
            if (look(i))
                return i;
    }
    // Without orLast, too few equals give nothing, even when some equals exist.
    return orLast ? last : std::nullopt;
}

std::variant<Applied, Gone> Applier::apply(const Step &step)
{
    struct Visitor {
        Applier &self;
        Apps &apps;

        // Where a step's record and path are, or what is missing.
        struct Place {
            std::size_t app;
            std::size_t path;
        };
        // The record may fall back to the last of fewer equals when orLast is set, but the path
        // must be exactly the nth of its text.
        std::variant<Place, Gone> place(const AppKey &app, const TextKey &path, bool orLast)
        {
            const std::optional<std::size_t> a = self.find(app, orLast);
            if (!a)
                return Gone{appGone(app)};
            const std::optional<std::size_t> p = findPath(apps[*a], path);
            if (!p)
                return Gone{pathGone(app, path)};
            return Place{*a, *p};
        }

        std::variant<Applied, Gone> operator()(const InsertApps &s)
        {
            // Dropped before any record moves, because every later position in the index would be
            // wrong after the insertion.
            self.index_.reset();
            Applied done;
            std::vector<std::size_t> &where = done.touched;
            const bool atEnd = std::all_of(s.records.begin(), s.records.end(), [](const auto &r) { return !r.at; });
            if (atEnd) {
                apps.reserve(apps.size() + s.records.size());
                for (const InsertApps::Placed &r : s.records) {
                    where.push_back(apps.size());
                    apps.push_back(r.record);
                }
            } else if (s.records.size() == 1) {
                // A place past the end is clamped: at 7 in a list of 3 inserts at 3.
                const std::size_t at = std::min(*s.records.front().at, apps.size());
                apps.insert(apps.begin() + std::ptrdiff_t(at), s.records.front().record);
                where.push_back(at);
            } else {
                // One pass: the list's records, with the new ones at their places.
                Apps out;
                out.reserve(apps.size() + s.records.size());
                std::size_t from = 0;
                std::vector<const InsertApps::Placed *> last;
                // Each placed record's at is its position in the output, taken in the order given.
                // Old records are moved across until the output reaches that size. Example: A, B,
                // C with X at 1 and Y at 3 makes A, X, B, Y, C.
                for (const InsertApps::Placed &r : s.records) {
                    if (!r.at) {
                        last.push_back(&r);
                        continue;
                    }
                    while (out.size() < *r.at && from < apps.size())
                        out.push_back(std::move(apps[from++]));
                    where.push_back(out.size());
                    out.push_back(r.record);
                }
                while (from < apps.size())
                    out.push_back(std::move(apps[from++]));
                // Records with no place go after every old record, in the order given.
                for (const InsertApps::Placed *r : last) {
                    where.push_back(out.size());
                    out.push_back(r->record);
                }
                apps = std::move(out);
                // keysAt walks the list once, so it needs the places in ascending order.
                std::sort(where.begin(), where.end());
            }
            // The inverse names the inserted records by their keys in the list as it is now, which
            // is the list the inverse will be applied to.
            done.inverse = RemoveApps{keysAt(where)};
            return done;
        }

        // The keys of the records at these places (ascending), in one pass over the list.
        std::vector<AppKey> keysAt(const std::vector<std::size_t> &where)
        {
            // Buckets are made only for the hashes of the inserted records, so every other record
            // is skipped. Within a bucket, each distinct identity keeps its own running count.
            std::unordered_map<std::size_t, std::vector<std::pair<Ident, int>>> counts;
            for (std::size_t i : where)
                counts[hashOf(identOf(apps[i]))];
            std::vector<AppKey> keys;
            keys.reserve(where.size());
            auto next = where.begin();
            for (std::size_t i = 0; i < apps.size() && next != where.end(); ++i) {
                const Ident ident = identOf(apps[i]);
                const auto bucket = counts.find(hashOf(ident));
                if (bucket == counts.end())
                    continue;
                auto same = std::find_if(bucket->second.begin(), bucket->second.end(),
                                         [&](const auto &c) { return c.first == ident; });
                if (same == bucket->second.end())
                    same = bucket->second.insert(bucket->second.end(), {ident, 0});
                // The count advances for every equal record, inserted or not, so nth is the
                // occurrence among all equals. Example: P, Q, P with places {2} gives P with nth
                // 1.
                const int nth = same->second++;
                if (*next != i)
                    continue;
                ++next;
                AppKey key;
                for (std::size_t f = 0; f < Fields::count; ++f)
                    key.fields[f] = ident[f];
                key.nth = nth;
                keys.push_back(std::move(key));
            }
            return keys;
        }

        std::variant<Applied, Gone> operator()(const RemoveApps &s)
        {
            // Dropped because every record after a removed one moves down.
            self.index_.reset();
            // Each wanted key by the hash of its identity; each record of such an identity
            // counted as the list is walked, and taken when it is the nth wanted.
            std::unordered_map<std::size_t, std::vector<std::size_t>> wanted;
            for (std::size_t k = 0; k < s.apps.size(); ++k)
                wanted[hashOf(s.apps[k].ident())].push_back(k);
            std::unordered_map<std::size_t, std::vector<std::pair<Ident, int>>> counts;
            std::vector<bool> found(s.apps.size(), false);
            std::vector<std::size_t> taken;
            for (std::size_t i = 0; i < apps.size(); ++i) {
                const Ident ident = identOf(apps[i]);
                const std::size_t h = hashOf(ident);
                const auto want = wanted.find(h);
                if (want == wanted.end())
                    continue;
                auto &bucket = counts[h];
                auto same = std::find_if(bucket.begin(), bucket.end(), [&](const auto &c) { return c.first == ident; });
                if (same == bucket.end())
                    same = bucket.insert(bucket.end(), {ident, 0});
                // nth is counted in the list as it was before the step, for all keys at once, so
                // removing the first P does not make the second P the first. Each key matches at
                // most once, so a second key naming the same P is missed.
                const int nth = same->second++;
                for (std::size_t k : want->second)
                    if (!found[k] && s.apps[k].nth == nth && s.apps[k].ident() == ident) {
                        found[k] = true;
                        taken.push_back(i);
                        break;
                    }
            }
            Applied done;
            for (std::size_t k = 0; k < s.apps.size(); ++k)
                if (!found[k])
                    done.missed.push_back(appGone(s.apps[k]));
            // The step fails only when no key matched, and an empty key list says there was
            // nothing to remove. Once anything matches, the misses are reported in missed.
            if (taken.empty())
                return Gone{done.missed.empty() ? std::string("nothing to remove") : done.missed.front()};
            InsertApps back;
            back.records.reserve(taken.size());
            // Compacts in place in one pass. taken is ascending because the list was walked in
            // order.
            auto next = taken.begin();
            std::size_t kept = 0;
            for (std::size_t i = 0; i < apps.size(); ++i) {
                if (next != taken.end() && *next == i) {
                    // Each removed record keeps its old position as its place. The merge in the
                    // insertion puts each one back at that exact position, so the inverse restores
                    // the list as it was.
                    back.records.push_back({i, std::move(apps[i])});
                    ++next;
                    continue;
                }
                if (kept != i)
                    apps[kept] = std::move(apps[i]);
                ++kept;
            }
            apps.resize(kept);
            done.inverse = std::move(back);
            return done;
        }

        std::variant<Applied, Gone> operator()(const InsertPath &s)
        {
            // An insertion may go to the last of fewer equals, so the added path is kept even when
            // the exact record is gone.
            const std::optional<std::size_t> a = self.find(s.app, true);
            if (!a)
                return Gone{appGone(s.app)};
            AppRecord &app = apps[*a];
            // No place, or a place past the end, appends the path.
            const std::size_t at = std::min(s.at.value_or(app.paths().size()), app.paths().size());
            app = app.withPath(at, s.entry);
            // The inverse key is made after the insertion, so its nth counts any equal path that
            // sits before the new one.
            return Applied{{*a}, RemovePath{s.app, pathKey(app, at)}, {}};
        }

        std::variant<Applied, Gone> operator()(const RemovePath &s)
        {
            const auto found = place(s.app, s.path, false);
            if (const auto *gone = std::get_if<Gone>(&found))
                return *gone;
            const auto [a, at] = std::get<Place>(found);
            AppRecord &app = apps[a];
            // The entry is copied out before the record is rebuilt without it, and the inverse
            // puts it back at the same index.
            PathEntry removed = app.paths()[at].value();
            app = app.withoutPath(at);
            return Applied{{a}, InsertPath{s.app, at, std::move(removed)}, {}};
        }

        std::variant<Applied, Gone> operator()(const InsertExtension &s)
        {
            // The record may be the last of fewer equals, but the path must exist exactly.
            const auto found = place(s.app, s.path, true);
            if (const auto *gone = std::get_if<Gone>(&found))
                return *gone;
            const auto [a, path] = std::get<Place>(found);
            AppRecord &app = apps[a];
            const std::size_t count = app.paths()[path].extensions.size();
            const std::size_t at = std::min(s.at.value_or(count), count);
            app = app.withExtension(path, at, s.extension);
            return Applied{{a}, RemoveExtension{s.app, s.path, extensionKey(app.paths()[path], at)}, {}};
        }

        std::variant<Applied, Gone> operator()(const RemoveExtension &s)
        {
            const auto found = place(s.app, s.path, false);
            if (const auto *gone = std::get_if<Gone>(&found))
                return *gone;
            const auto [a, path] = std::get<Place>(found);
            AppRecord &app = apps[a];
            // The extension must be exactly the nth of its text; the inverse puts it back at the
            // index it had.
            const std::optional<std::size_t> e = findExtension(app.paths()[path], s.extension);
            if (!e)
                return Gone{extensionGone(s.app, s.path, s.extension)};
            std::string removed(app.paths()[path].extensions[*e]);
            app = app.withoutExtension(path, *e);
            return Applied{{a}, InsertExtension{s.app, s.path, *e, std::move(removed)}, {}};
        }
    };
    // Path and extension steps leave the index as it is, because they move no record.
    return std::visit(Visitor{*this, apps_}, step);
}

// Each call makes a fresh Applier that does at most one lookup, so a single step scans the list
// and never builds an index.
std::variant<Applied, Gone> apply(Apps &apps, const Step &step) { return Applier(apps).apply(step); }

namespace {

// What a step does: whether it adds or removes, and what, so that the step to come and the
// step done are said in the same words.
struct Phrase {
    bool adds;
    std::string what;
};

// A single record is named, while several are only counted, so a batch is never listed.
Phrase phraseOf(const Step &step)
{
    struct Visitor {
        Phrase operator()(const InsertApps &s)
        {
            if (s.records.size() == 1)
                return {true, "the application " + q(s.records.front().record.name())};
            return {true, std::to_string(s.records.size()) + " applications"};
        }
        Phrase operator()(const RemoveApps &s)
        {
            if (s.apps.size() == 1)
                return {false, "the application " + q(s.apps.front().name())};
            return {false, std::to_string(s.apps.size()) + " applications"};
        }
        Phrase operator()(const InsertPath &s)
        {
            return {true, "the path " + q(s.entry.path) + " to " + q(s.app.name())};
        }
        Phrase operator()(const RemovePath &s)
        {
            return {false, "the path " + q(s.path.text) + " of " + q(s.app.name())};
        }
        Phrase operator()(const InsertExtension &s)
        {
            // The record and path are joined with a slash and quoted as one.
            return {true,
                    "the extension " + q(s.extension) + " to " + q(std::string(s.app.name()) + "/" + s.path.text)};
        }
        Phrase operator()(const RemoveExtension &s)
        {
            return {false,
                    "the extension " + q(s.extension.text) + " of " + q(std::string(s.app.name()) + "/" + s.path.text)};
        }
    };
    return std::visit(Visitor{}, step);
}

} // namespace

std::string describe(const Step &step)
{
    const Phrase p = phraseOf(step);
    return (p.adds ? "add " : "remove ") + p.what;
}

// Uses the same phrase as describe, capitalised and in the past tense, as Change::what holds it.
std::string did(const Step &step)
{
    const Phrase p = phraseOf(step);
    return (p.adds ? "Added " : "Removed ") + p.what;
}

Change changeOf(Step step)
{
    Change change;
    // The words are taken from the step before it is moved into the change.
    change.what = did(step);
    change.steps.push_back(std::move(step));
    return change;
}

std::string noPath(std::string_view app, std::string_view path)
{
    return "the application " + q(app) + " has no path " + q(path);
}

std::string noExtension(std::string_view app, std::string_view path, std::string_view extension)
{
    return "the path " + q(path) + " of " + q(app) + " has no extension " + q(extension);
}

} // namespace Edit
