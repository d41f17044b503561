#pragma once
// Changes to a record list as values: kept while they are not saved, applied again to the
// file as it is when the save is tried again, and undone by their inverses. A change takes
// time in proportion to the list and the change, however many records it moves: records
// come and go as batches, found in one pass over the list.

#include "fields.h"
#include "records.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Edit {

// What tells records apart: their identifying fields (Fields::table), the others empty.
using Ident = std::array<std::string_view, Fields::count>;
Ident identOf(const AppRecord &app);
std::size_t hashOf(const Ident &ident);

// Which record, path entry or extension a step means: by what it reads (a record by its
// identifying fields), the nth of those that read the same, so that it is found again after
// changes made elsewhere moved it.
struct AppKey {
    std::array<std::string, Fields::count> fields;
    int nth = 0;

    Ident ident() const;
    std::string_view name() const { return fields[Fields::name]; }
    friend bool operator==(const AppKey &, const AppKey &) = default;
};
struct TextKey {
    std::string text;
    int nth = 0;
    friend bool operator==(const TextKey &, const TextKey &) = default;
};

// Records put into the list, each at its place in the list this makes (ascending), or at
// the end, in order, when it has none (as every add does).
struct InsertApps {
    struct Placed {
        std::optional<std::size_t> at;
        AppRecord record;
    };
    std::vector<Placed> records;
};
// Records taken out, each key naming the nth of its equals in the list as it is before the
// step: all of them at once.
struct RemoveApps {
    std::vector<AppKey> apps;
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

using Step = std::variant<InsertApps, RemoveApps, InsertPath, RemovePath, InsertExtension, RemoveExtension>;

// One record added at the end, and one taken out.
Step insertApp(AppRecord record);
Step removeApp(AppKey app);

// A change as the user made it: its steps, and what it did in words ("Removed the path "doku"
// of "wiki"").
struct Change {
    std::vector<Step> steps;
    std::string what;
    // What it makes was judged against the list file's rule already (off the caller's
    // thread, for a large import): it need not be again.
    bool judged = false;
};

AppKey appKey(const Apps &apps, std::size_t app);
TextKey pathKey(const AppRecord &app, std::size_t path);
TextKey extensionKey(PathRef entry, std::size_t extension);

// Where a key points in a list now: exactly the nth of its equals, or nothing when there are
// fewer. A choice and a removal follow this one rule: the last of fewer equals may be one
// they never meant. (An addition goes to the last of fewer equals instead: they read the
// same, and the addition is kept.)
std::optional<std::size_t> findApp(const Apps &apps, const AppKey &key);
std::optional<std::size_t> findPath(const AppRecord &app, const TextKey &key);
std::optional<std::size_t> findExtension(PathRef entry, const TextKey &key);

// A step applied: the records it put in or changed (where they are now), the step that
// undoes it, and what of it found nothing to act on (a batch of removals goes on without
// those).
struct Applied {
    std::vector<std::size_t> touched;
    Step inverse;
    std::vector<std::string> missed;
};
// A step that finds nothing to act on; says what is missing ("wiki is not in the list").
struct Gone {
    std::string what;
};

// Applies steps to one list, one after another. Steps that find a record by its key look it
// up in an index of the list made once and kept while records stay where they are, so that
// many steps cost one pass over the list and not one each.
class Applier {
public:
    explicit Applier(Apps &apps);
    ~Applier();
    Applier(const Applier &) = delete;
    Applier &operator=(const Applier &) = delete;

    std::variant<Applied, Gone> apply(const Step &step);

private:
    struct Index;
    // The nth of the key's equals; with `orLast`, else the last of fewer.
    std::optional<std::size_t> find(const AppKey &key, bool orLast);

    Apps &apps_;
    std::unique_ptr<Index> index_;
    int lookups_ = 0;
};

// One step on its own.
std::variant<Applied, Gone> apply(Apps &apps, const Step &step);

// What a step does, for messages: "add the path "doku" to "wiki"".
std::string describe(const Step &step);
// What it did, as a change says it: "Added the path "doku" to "wiki"".
std::string did(const Step &step);
// A change of one step, said as it did.
Change changeOf(Step step);

// What is missing when a step, or a look-up, finds nothing: "the application "wiki" has no
// path "doku"", "the path "doku" of "wiki" has no extension "php"".
std::string noPath(std::string_view app, std::string_view path);
std::string noExtension(std::string_view app, std::string_view path, std::string_view extension);

} // namespace Edit
