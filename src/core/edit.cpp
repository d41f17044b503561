#include "edit.h"

#include "layout.h"

#include <algorithm>

namespace Edit {

namespace {

template <typename Range, typename Same>
int nthOf(const Range &range, std::size_t index, Same same)
{
    int nth = 0;
    for (std::size_t i = 0; i < index; ++i)
        if (same(range[i]))
            ++nth;
    return nth;
}

// A removal wants exactly the nth: the last of fewer equals may be one it never meant.
enum class Fallback { Last, None };

template <typename Range, typename Same>
std::optional<std::size_t> findNth(const Range &range, int nth, Same same, Fallback fallback = Fallback::Last)
{
    std::optional<std::size_t> last;
    int seen = 0;
    for (std::size_t i = 0; i < range.size(); ++i) {
        if (!same(range[i]))
            continue;
        if (seen++ == nth)
            return i;
        last = i;
    }
    return fallback == Fallback::Last ? last : std::nullopt;
}

std::optional<std::size_t> findApp(const Apps &apps, const AppKey &key, Fallback fallback)
{
    return findNth(
            apps, key.nth, [&](const AppRecord &r) { return r.name == key.name && r.url == key.url; }, fallback);
}

std::optional<std::size_t> findPath(const AppRecord &app, const TextKey &key, Fallback fallback)
{
    return findNth(app.paths, key.nth, [&](const PathEntry &e) { return e.path == key.text; }, fallback);
}

std::optional<std::size_t> findExtension(const PathEntry &entry, const TextKey &key)
{
    return findNth(entry.extensions, key.nth, [&](const std::string &e) { return e == key.text; }, Fallback::None);
}

template <typename Vector, typename Value>
std::size_t insertAt(Vector &v, const std::optional<std::size_t> &at, Value value)
{
    const std::size_t where = at ? std::min(*at, v.size()) : v.size();
    v.insert(v.begin() + std::ptrdiff_t(where), std::move(value));
    return where;
}

std::string q(const std::string &s) { return Layout::quote(s); }

std::string appGone(const AppKey &key) { return "the application " + q(key.name) + " is not in the list"; }

std::string pathGone(const AppKey &app, const TextKey &path)
{
    return "the application " + q(app.name) + " has no path " + q(path.text);
}

// Finds the application, path and extension of a step, or says which is missing.
struct Found {
    std::size_t app = 0;
    std::size_t path = 0;
};

std::variant<Found, Gone> locate(const Apps &apps, const AppKey &app, const TextKey *path,
                                 Fallback fallback = Fallback::Last)
{
    const std::optional<std::size_t> a = findApp(apps, app, fallback);
    if (!a)
        return Gone{appGone(app)};
    if (!path)
        return Found{*a, 0};
    const std::optional<std::size_t> p = findPath(apps[*a], *path, fallback);
    if (!p)
        return Gone{pathGone(app, *path)};
    return Found{*a, *p};
}

} // namespace

AppKey appKey(const Apps &apps, std::size_t app)
{
    const AppRecord &r = apps[app];
    return {r.name, r.url, nthOf(apps, app, [&](const AppRecord &x) { return x.name == r.name && x.url == r.url; })};
}

TextKey pathKey(const AppRecord &app, std::size_t path)
{
    const std::string &text = app.paths[path].path;
    return {text, nthOf(app.paths, path, [&](const PathEntry &e) { return e.path == text; })};
}

TextKey extensionKey(const PathEntry &entry, std::size_t extension)
{
    const std::string &text = entry.extensions[extension];
    return {text, nthOf(entry.extensions, extension, [&](const std::string &e) { return e == text; })};
}

std::optional<std::size_t> findApp(const Apps &apps, const AppKey &key) { return findApp(apps, key, Fallback::Last); }

std::variant<Applied, Gone> apply(Apps &apps, const Step &step)
{
    struct Visitor {
        Apps &apps;

        std::variant<Applied, Gone> operator()(const InsertApp &s)
        {
            const std::size_t at = insertAt(apps, s.at, s.record);
            return Applied{at, RemoveApp{appKey(apps, at)}};
        }
        std::variant<Applied, Gone> operator()(const RemoveApp &s)
        {
            const std::optional<std::size_t> at = findApp(apps, s.app, Fallback::None);
            if (!at)
                return Gone{appGone(s.app)};
            AppRecord removed = std::move(apps[*at]);
            apps.erase(apps.begin() + std::ptrdiff_t(*at));
            return Applied{std::nullopt, InsertApp{*at, std::move(removed)}};
        }
        std::variant<Applied, Gone> operator()(const InsertPath &s)
        {
            auto found = locate(apps, s.app, nullptr);
            if (auto *gone = std::get_if<Gone>(&found))
                return *gone;
            AppRecord &app = apps[std::get<Found>(found).app];
            const std::size_t at = insertAt(app.paths, s.at, s.entry);
            return Applied{std::get<Found>(found).app, RemovePath{s.app, pathKey(app, at)}};
        }
        std::variant<Applied, Gone> operator()(const RemovePath &s)
        {
            auto found = locate(apps, s.app, &s.path, Fallback::None);
            if (auto *gone = std::get_if<Gone>(&found))
                return *gone;
            const auto [a, p] = std::get<Found>(found);
            auto &paths = apps[a].paths;
            PathEntry removed = std::move(paths[p]);
            paths.erase(paths.begin() + std::ptrdiff_t(p));
            return Applied{a, InsertPath{s.app, p, std::move(removed)}};
        }
        std::variant<Applied, Gone> operator()(const InsertExtension &s)
        {
            auto found = locate(apps, s.app, &s.path);
            if (auto *gone = std::get_if<Gone>(&found))
                return *gone;
            const auto [a, p] = std::get<Found>(found);
            PathEntry &entry = apps[a].paths[p];
            const std::size_t at = insertAt(entry.extensions, s.at, s.extension);
            return Applied{a, RemoveExtension{s.app, s.path, extensionKey(entry, at)}};
        }
        std::variant<Applied, Gone> operator()(const RemoveExtension &s)
        {
            auto found = locate(apps, s.app, &s.path, Fallback::None);
            if (auto *gone = std::get_if<Gone>(&found))
                return *gone;
            const auto [a, p] = std::get<Found>(found);
            auto &extensions = apps[a].paths[p].extensions;
            const std::optional<std::size_t> e = findExtension(apps[a].paths[p], s.extension);
            if (!e)
                return Gone{"the path " + q(s.path.text) + " of " + q(s.app.name) + " has no extension "
                            + q(s.extension.text)};
            std::string removed = std::move(extensions[*e]);
            extensions.erase(extensions.begin() + std::ptrdiff_t(*e));
            return Applied{a, InsertExtension{s.app, s.path, *e, std::move(removed)}};
        }
    };
    return std::visit(Visitor{apps}, step);
}

std::string describe(const Step &step)
{
    struct Visitor {
        std::string operator()(const InsertApp &s) { return "add the application " + q(s.record.name); }
        std::string operator()(const RemoveApp &s) { return "remove the application " + q(s.app.name); }
        std::string operator()(const InsertPath &s) { return "add the path " + q(s.entry.path) + " to " + q(s.app.name); }
        std::string operator()(const RemovePath &s) { return "remove the path " + q(s.path.text) + " of " + q(s.app.name); }
        std::string operator()(const InsertExtension &s)
        {
            return "add the extension " + q(s.extension) + " to " + q(s.app.name + "/" + s.path.text);
        }
        std::string operator()(const RemoveExtension &s)
        {
            return "remove the extension " + q(s.extension.text) + " of " + q(s.app.name + "/" + s.path.text);
        }
    };
    return std::visit(Visitor{}, step);
}

} // namespace Edit
