#pragma once
// Changes to a record list as values: kept while they are not saved, applied again to the
// file as it is when the save is tried again, and undone by their inverses.

#include "records.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Edit {

// Which record, path entry or extension a step means: by what it reads (an application by
// its name and URL), the nth of those that read the same, so that it is found again after
// changes made elsewhere moved it.
struct AppKey {
    std::string name;
    std::string url;
    int nth = 0;
    friend bool operator==(const AppKey &, const AppKey &) = default;
};
struct TextKey {
    std::string text;
    int nth = 0;
    friend bool operator==(const TextKey &, const TextKey &) = default;
};

// Inserts go to a position, or to the end when there is none (as every add does).
struct InsertApp {
    std::optional<std::size_t> at;
    AppRecord record;
};
struct RemoveApp {
    AppKey app;
};
struct InsertPath {
    AppKey app;
    std::optional<std::size_t> at;
    PathEntry entry;
};
struct RemovePath {
    AppKey app;
    TextKey path;
};
struct InsertExtension {
    AppKey app;
    TextKey path;
    std::optional<std::size_t> at;
    std::string extension;
};
struct RemoveExtension {
    AppKey app;
    TextKey path;
    TextKey extension;
};

using Step = std::variant<InsertApp, RemoveApp, InsertPath, RemovePath, InsertExtension, RemoveExtension>;

// A change as the user made it: its steps, and what it did in words ("Removed path doku
// from wiki").
struct Change {
    std::vector<Step> steps;
    std::string what;
};

AppKey appKey(const Apps &apps, std::size_t app);
TextKey pathKey(const AppRecord &app, std::size_t path);
TextKey extensionKey(const PathEntry &entry, std::size_t extension);

// Where a key points in a list now: the nth of its equals, else the last of them. (A removal
// takes only the nth: the last of fewer equals may be one it never meant.)
std::optional<std::size_t> findApp(const Apps &apps, const AppKey &key);

// A step applied: the record it acted on (where it is now, if it is still there) and the
// step that undoes it.
struct Applied {
    std::optional<std::size_t> app;
    Step inverse;
};
// A step that finds nothing to act on; says what is missing ("wiki is not in the list").
struct Gone {
    std::string what;
};

std::variant<Applied, Gone> apply(Apps &apps, const Step &step);

// What a step does, for messages: "add the path doku to wiki".
std::string describe(const Step &step);

} // namespace Edit
