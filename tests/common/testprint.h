#pragma once
// How failed comparisons of the program's own types print both sides.

#include "openlist.h"
#include "records.h"

#include <QTest>

#include <optional>
#include <string>

// The key of a list file in the encrypted form under a digest, or of the plain form.
inline ListKey testKey(const std::string &digest, bool encrypt)
{
    return encrypt ? ListKey::encrypted(digest) : ListKey::plain();
}

inline char *toString(const Apps &apps)
{
    std::string out = "[";
    for (const AppRecord &app : apps) {
        out += out.size() > 1 ? ", {" : "{";
        for (std::size_t i = 0; i < Fields::count; ++i)
            out += (i ? ", \"" : "\"") + std::string(app.field(i)) + "\"";
        out += ", [";
        const AppRecord::Paths paths = app.paths();
        for (std::size_t p = 0; p < paths.size(); ++p) {
            out += (p ? ", \"" : "\"") + std::string(paths[p].path) + "\"";
            for (const std::string_view ext : paths[p].extensions)
                out += " ." + std::string(ext);
        }
        out += "]}";
    }
    return qstrdup((out + "]").c_str());
}

inline char *toString(const std::optional<AppRecord> &record)
{
    return record ? toString(Apps{*record}) : qstrdup("<none>");
}

inline char *toString(const Selection &s)
{
    auto one = [](const std::optional<int> &i) { return i ? std::to_string(*i) : std::string("none"); };
    return qstrdup(("{app " + one(s.app) + ", path " + one(s.path) + ", extension " + one(s.extension) + "}").c_str());
}

// Only std types in it: found as QTest's own, not by argument-dependent lookup.
namespace QTest {
template <>
inline char *toString(const std::optional<std::string> &text)
{
    return qstrdup(text ? ("\"" + *text + "\"").c_str() : "<none>");
}
} // namespace QTest
