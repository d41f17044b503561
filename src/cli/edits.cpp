// add, remove and import: every edit goes through the list's owner, which takes in a change
// saved meanwhile by someone else (a window, another companion) before it saves.
#include "commands.h"

#include "openlist.h"
#include "password.h"
#include "records_csv.h"
#include "records_json.h"
#include "values.h"

#include <algorithm>
#include <optional>

namespace Cli {

namespace {

// How often an edit is tried again when its target moved in a change made elsewhere.
constexpr int attempts = 5;

// Asks the password and opens FILE through its owner, which waits for another program's
// save, saying so once.
std::variant<OpenList, int> openForEdit(const Invocation &inv)
{
    auto listed = readList(inv);
    if (auto *status = std::get_if<int>(&listed))
        return *status;
    Listed &l = std::get<Listed>(listed);
    OpenList list(std::move(l.apps), inv.file, l.key, l.identity);
    list.setBlanks(Layout::Blanks::Count);
    list.waitForLock([file = inv.file] { complain("waiting for another program that is saving a list of the folder of " + file); });
    return list;
}

// What became of one edit: nothing (saved), "try again", or the exit status.
std::optional<int> outcome(const OpenList &list, const EditResult &result)
{
    if (result.status != EditResult::Status::Done)
        return std::nullopt;
    if (list.unsaved()) {
        complain(result.message);
        return Failed;
    }
    return Done;
}

int keptChanging(const std::string &file)
{
    complain(file + " kept changing while this edit was tried; nothing was changed");
    return Failed;
}

template <typename Range, typename Value, typename Projection = std::identity>
std::optional<int> indexOf(const Range &range, const Value &value, Projection projection = {})
{
    const auto found = std::ranges::find(range, value, projection);
    if (found == std::ranges::end(range))
        return std::nullopt;
    return int(found - std::ranges::begin(range));
}

} // namespace

int add(const Invocation &inv)
{
    // Refused values are refused before the password is asked.
    std::optional<std::string> refused = refusal(Field::Name, inv.name);
    if (!refused)
        refused = refusal(Field::Url, inv.url);
    if (!refused && inv.path)
        refused = refusal(Field::Path, *inv.path);
    if (!refused && inv.extension)
        refused = refusal(Field::Extension, *inv.extension);
    AppRecord wanted{inv.name, inv.url, {}};
    if (inv.path)
        wanted.paths.push_back({*inv.path, inv.extension ? std::vector{*inv.extension} : std::vector<std::string>{}});
    if (!refused && !keptAsWritten({wanted}))
        refused = "the list file can't hold these values together as written";
    if (refused) {
        complain("add: " + *refused);
        return Failed;
    }

    auto opened = openForEdit(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    OpenList &list = std::get<OpenList>(opened);

    for (int attempt = 0; attempt < attempts; ++attempt) {
        const Apps &apps = list.apps();
        const std::optional<int> app = indexOf(apps, inv.name, &AppRecord::name);
        if (!app) {
            if (auto status = outcome(list, list.append({}, {wanted})))
                return *status;
            continue;
        }
        const AppRecord &found = apps[std::size_t(*app)];
        if (found.url != inv.url) {
            complain("add: the application " + quote(inv.name) + " in " + inv.file + " has the URL "
                     + quote(found.url) + ", not " + quote(inv.url) + "; nothing was changed");
            return Failed;
        }
        const std::optional<int> path = inv.path ? indexOf(found.paths, *inv.path, &PathEntry::path) : std::nullopt;
        if (!inv.path || (path && !inv.extension)
            || (path && std::ranges::find(found.paths[std::size_t(*path)].extensions, *inv.extension)
                                != found.paths[std::size_t(*path)].extensions.end())) {
            std::string what = "the application " + quote(inv.name);
            if (inv.path)
                what = "the path " + quote(*inv.path) + " of " + what;
            if (inv.extension)
                what = "the extension " + quote(*inv.extension) + " of " + what;
            complain(what + " is in " + inv.file + " already; nothing to add");
            return Done;
        }
        if (path) {
            if (auto status = outcome(list, list.addExtension({app, path, {}}, *inv.extension)))
                return *status;
            continue;
        }
        // The path comes with its extension in one save.
        if (auto status = outcome(list, list.addPath({app, {}, {}}, *inv.path, wanted.paths.front().extensions)))
            return *status;
    }
    return keptChanging(inv.file);
}

int remove(const Invocation &inv)
{
    auto opened = openForEdit(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    OpenList &list = std::get<OpenList>(opened);

    for (int attempt = 0; attempt < attempts; ++attempt) {
        const Apps &apps = list.apps();
        const std::optional<int> app = indexOf(apps, inv.name, &AppRecord::name);
        if (!app) {
            complain("no application \"" + inv.name + "\" in " + inv.file);
            return NotFound;
        }
        EditResult result;
        if (!inv.path) {
            result = list.removeApp({app, {}, {}});
        } else {
            const AppRecord &found = apps[std::size_t(*app)];
            const std::optional<int> path = indexOf(found.paths, *inv.path, &PathEntry::path);
            if (!path) {
                complain("application \"" + inv.name + "\" has no path \"" + *inv.path + "\"");
                return NotFound;
            }
            if (!inv.extension) {
                result = list.removePath({app, path, {}});
            } else {
                const std::optional<int> extension
                        = indexOf(found.paths[std::size_t(*path)].extensions, *inv.extension);
                if (!extension) {
                    complain("path \"" + *inv.path + "\" of application \"" + inv.name + "\" has no extension \""
                             + *inv.extension + "\"");
                    return NotFound;
                }
                result = list.removeExtension({app, path, extension});
            }
        }
        if (auto status = outcome(list, result))
            return *status;
    }
    return keptChanging(inv.file);
}

int import(const Invocation &inv)
{
    if (inv.input == "-" && !inputIsTerminal())
        return usageError("import: INPUT must be a file when the password comes from standard input");
    // INPUT is read and checked whole before the password is asked: a malformed one changes nothing.
    auto read = readWhole(inv.input);
    if (auto *status = std::get_if<int>(&read))
        return *status;
    const std::string &text = std::get<std::string>(read);
    auto parsed = inv.format == Format::Json ? RecordsJson::read(text) : RecordsCsv::read(text);
    if (auto *error = std::get_if<InputError>(&parsed)) {
        complain(inputName(inv.input) + ":" + std::to_string(error->line) + ": " + error->message);
        return Failed;
    }
    const Apps &records = std::get<Apps>(parsed);
    if (!keptAsWritten(records)) {
        complain(inputName(inv.input) + ": the list file can't hold these records as written; nothing was changed");
        return Failed;
    }

    auto opened = openForEdit(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    OpenList &list = std::get<OpenList>(opened);
    if (records.empty())
        return Done;
    if (auto status = outcome(list, list.append({}, records)))
        return *status;
    return keptChanging(inv.file);
}

} // namespace Cli
