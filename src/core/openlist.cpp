#include "openlist.h"

#include "decode.h"
#include "encode.h"
#include "history.h"
#include "merge.h"
#include "sealed.h"

#include <QCryptographicHash>
#include <QString>

#include <algorithm>

namespace {

bool always(const Apps &, const Selection &) { return true; }
bool needsApp(const Apps &apps, const Selection &s) { return resolve(apps, s).app; }
bool needsPath(const Apps &apps, const Selection &s) { return resolve(apps, s).path.has_value(); }
bool needsExtension(const Apps &apps, const Selection &s) { return resolve(apps, s).extension.has_value(); }

std::size_t at(const std::optional<int> &index) { return std::size_t(*index); }

// What a selection points at, by what it reads, so that it can be found again after the
// list changed around it.
struct Pointed {
    std::optional<Edit::AppKey> app;
    std::optional<Edit::TextKey> path;
    std::optional<Edit::TextKey> extension;
};

Pointed pointed(const Apps &apps, const Selection &s)
{
    Pointed p;
    const Chosen c = resolve(apps, s);
    if (!c.app)
        return p;
    p.app = Edit::appKey(apps, at(s.app));
    if (!c.path)
        return p;
    p.path = Edit::pathKey(*c.app, at(s.path));
    if (c.extension)
        p.extension = Edit::extensionKey(*c.path, at(s.extension));
    return p;
}

// The same choices in a changed list: each follows its record, path and extension by the
// one rule of Edit's keys, and is forgotten (with those below it) when what it pointed at is
// gone.
Selection follow(const Apps &apps, const Pointed &p)
{
    Selection s;
    if (!p.app)
        return s;
    const std::optional<std::size_t> a = Edit::findApp(apps, *p.app);
    if (!a)
        return s;
    s.app = int(*a);
    if (!p.path)
        return s;
    const std::optional<std::size_t> path = Edit::findPath(apps[*a], *p.path);
    if (!path)
        return s;
    s.path = int(*path);
    if (!p.extension)
        return s;
    if (const auto e = Edit::findExtension(apps[*a].paths()[*path], *p.extension))
        s.extension = int(*e);
    return s;
}

// What a list holds, in a few bytes: told apart from another list's reliably enough to say
// whether a file still holds what it held. Every field counts, and where each path's
// extensions end.
std::string digestOf(const Apps &apps)
{
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    auto add = [&](std::string_view s) {
        const quint64 size = s.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(QByteArrayView(s.data(), qsizetype(s.size())));
    };
    for (const AppRecord &app : apps) {
        for (std::size_t i = 0; i < Fields::count; ++i)
            add(app.field(i));
        for (const PathRef entry : app.paths()) {
            add(entry.path);
            for (const std::string_view extension : entry.extensions)
                add(extension);
            add({});
        }
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result().toStdString();
}

std::string sentence(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

std::string lowerFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

} // namespace

Chosen resolve(const Apps &apps, const Selection &s)
{
    Chosen c;
    if (!s.app || *s.app < 0 || at(s.app) >= apps.size())
        return c;
    c.app = &apps[at(s.app)];
    const AppRecord::Paths paths = c.app->paths();
    if (!s.path || *s.path < 0 || at(s.path) >= paths.size())
        return c;
    c.path = paths[at(s.path)];
    if (s.extension && *s.extension >= 0 && at(s.extension) < c.path->extensions.size())
        c.extension = c.path->extensions[at(s.extension)];
    return c;
}

std::variant<Selection, NotFound> find(const Apps &apps, const std::string &file, std::string_view name,
                                       const std::optional<std::string> &path,
                                       const std::optional<std::string> &extension)
{
    const auto app = std::ranges::find_if(apps, [&](const AppRecord &r) { return r.name() == name; });
    if (app == apps.end())
        return NotFound{"no application " + Layout::quote(name) + " in " + file};
    Selection s{int(app - apps.begin()), {}, {}};
    if (!path)
        return s;
    const AppRecord::Paths paths = app->paths();
    const auto entry = std::ranges::find_if(paths, [&](PathRef e) { return e.path == *path; });
    if (entry == paths.end())
        return NotFound{"the application " + Layout::quote(name) + " has no path " + Layout::quote(*path)};
    s.path = int(entry - paths.begin());
    if (!extension)
        return s;
    const Records::Texts extensions = (*entry).extensions;
    const auto ext = std::ranges::find(extensions, std::string_view(*extension));
    if (ext == extensions.end())
        return NotFound{"the path " + Layout::quote(*path) + " of " + Layout::quote(name) + " has no extension "
                        + Layout::quote(*extension)};
    s.extension = int(ext - extensions.begin());
    return s;
}

bool isBlank(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().isEmpty();
}

bool passwordOpens(const ListKey &key, std::string_view password)
{
    switch (key.form()) {
    case Form::Plain:
        return true;
    case Form::Encrypted:
        return Encode::passdigest(password) == key.digest();
    case Form::Sealed: {
        auto derived = Sealed::derive(password, key.sealedKey()->header());
        const auto *made = std::get_if<Sealed::KeyPtr>(&derived);
        return made && ListKey::sealed(*made).sameAs(key);
    }
    }
    return false;
}

OpenList::OpenList(Apps apps, std::string path, ListKey key, std::optional<FileIo::Identity> identity)
    : apps_(std::move(apps)), path_(std::move(path)), key_(key), fileKey_(std::move(key)), known_(identity)
{
}

std::variant<OpenList, WrongForm, ListError> OpenList::open(const std::string &path, const ListKey &key)
{
    Decode::Opened opened = Decode::openfile(path, key);
    if (auto *apps = std::get_if<Apps>(&opened.result)) {
        // A history that can't be written says so at the first save.
        History::remember(path, key, *apps, History::Source::Read);
        return OpenList(std::move(*apps), path, key, opened.identity);
    }
    if (auto *error = std::get_if<ListError>(&opened.result))
        return std::move(*error);
    return WrongForm{};
}

OpenList::OpenList(FileAndPass signedIn)
    : OpenList(std::move(signedIn.apps), std::move(signedIn.file), std::move(signedIn.passtry), signedIn.identity)
{
}

void OpenList::waitForLock(std::function<void()> waiting) { waiting_ = std::move(waiting); }

void OpenList::sortRecords() { std::stable_sort(apps_.begin(), apps_.end()); }

FileIo::FolderLock::Outcome OpenList::lock() const
{
    if (waiting_)
        return FileIo::FolderLock::wait(path_, Encode::lockPatience, std::chrono::seconds(1), *waiting_);
    return FileIo::FolderLock::take(path_);
}

EditResult OpenList::refuse(EditResult result, EditResult::Refusal why, std::string message,
                            std::optional<FileIo::Identity> at)
{
    refusal_ = why;
    refused_ = std::move(message);
    refusedAt_ = at;
    result.refused = refusal_;
    result.message = refused_ + "; nothing will be saved over it.";
    return result;
}

const std::string &OpenList::baseDigest()
{
    if (baseDigest_.empty()) {
        Apps base = apps_;
        Edit::Applier undo(base);
        for (auto it = pendingUndo_.rbegin(); it != pendingUndo_.rend(); ++it)
            undo.apply(*it);
        baseDigest_ = digestOf(base);
    }
    return baseDigest_;
}

EditResult OpenList::refresh(const Selection &selection)
{
    EditResult result;
    result.selection = selection;
    if (!isOpen())
        return result;
    auto now = FileIo::identify(path_);
    if (std::holds_alternative<FileIo::Missing>(now)) {
        refusal_ = EditResult::Refusal::None;
        refusedAt_.reset();
        if (known_) {
            known_.reset();
            result.message = path_ + " was deleted elsewhere; the next change writes it again.";
        }
        return result;
    }
    if (auto *error = std::get_if<ListError>(&now))
        return refuse(result, EditResult::Refusal::Unreadable, error->message, std::nullopt);
    const FileIo::Identity identity = std::get<FileIo::Identity>(now);
    if (identity == known_) {
        refusal_ = EditResult::Refusal::None;
        refusedAt_.reset();
        return result;
    }
    // The same file that was refused before: no need to read it again.
    if (identity == refusedAt_) {
        result.refused = refusal_;
        result.message = refused_ + "; nothing will be saved over it.";
        return result;
    }
    Decode::Opened opened = Decode::openfile(path_, fileKey_);
    if (std::holds_alternative<WrongForm>(opened.result))
        return refuse(result, EditResult::Refusal::OtherKey,
                      path_ + " was changed elsewhere and no longer opens with this list's password", identity);
    if (auto *error = std::get_if<ListError>(&opened.result))
        return refuse(result, EditResult::Refusal::Unreadable, error->message + ". It was changed elsewhere", identity);
    Apps &theirs = std::get<Apps>(opened.result);
    refusal_ = EditResult::Refusal::None;
    refusedAt_.reset();
    known_ = opened.identity;
    // A change of content, not of the file alone: a file that went away and came back, or
    // was written again as it was, is no change.
    if (unsaved() ? digestOf(theirs) == baseDigest() : theirs == apps_)
        return result;
    const std::optional<ListError> unremembered
            = remembers_ ? History::remember(path_, fileKey_, theirs, History::Source::Read) : std::nullopt;

    // Their list, with the changes made here and not saved yet applied to it again.
    const Pointed chosen = pointed(apps_, selection);
    std::vector<Edit::Step> kept;
    std::vector<Edit::Step> keptUndo;
    std::vector<std::string> lost;
    baseDigest_ = pending_.empty() ? std::string() : digestOf(theirs);
    Edit::Applier applier(theirs);
    for (const Edit::Step &step : pending_) {
        auto applied = applier.apply(step);
        if (auto *gone = std::get_if<Edit::Gone>(&applied)) {
            lost.push_back(Edit::describe(step) + " (" + gone->what + ")");
            continue;
        }
        auto &done = std::get<Edit::Applied>(applied);
        for (const std::string &missed : done.missed)
            lost.push_back(Edit::describe(step) + " (" + missed + ")");
        const bool refused = std::any_of(done.touched.begin(), done.touched.end(), [&](std::size_t a) {
            return Layout::refusal(theirs[a], blanks_).has_value();
        });
        if (refused) {
            applier.apply(done.inverse);
            lost.push_back(Edit::describe(step) + " (the list file can't keep what it makes there)");
            continue;
        }
        kept.push_back(step);
        keptUndo.push_back(std::move(done.inverse));
    }
    const bool hadChanges = !pending_.empty();
    apps_ = std::move(theirs);
    pending_ = std::move(kept);
    pendingUndo_ = std::move(keptUndo);
    // What the history would undo may not be there any more.
    undo_.clear();
    result.reloaded = true;
    result.selection = follow(apps_, chosen);
    result.message = path_ + " was changed elsewhere: reloaded.";
    if (hadChanges && !pending_.empty())
        result.message += " The changes made here that were not saved yet are applied to it again.";
    if (!lost.empty()) {
        result.message += " Could not apply here:";
        for (std::size_t i = 0; i < lost.size(); ++i)
            result.message += (i ? "; " : " ") + lost[i];
        result.message += ".";
    }
    if (unremembered)
        result.message += " " + unremembered->message + ".";
    return result;
}

std::optional<std::string> OpenList::apply(const Edit::Change &change, bool undoable)
{
    std::vector<Edit::Step> inverses;
    std::optional<std::string> refused;
    Edit::Applier applier(apps_);
    for (const Edit::Step &step : change.steps) {
        auto applied = applier.apply(step);
        if (auto *gone = std::get_if<Edit::Gone>(&applied)) {
            refused = "cannot " + Edit::describe(step) + ": " + gone->what;
            break;
        }
        auto &done = std::get<Edit::Applied>(applied);
        inverses.push_back(std::move(done.inverse));
        // An undo puts back what the list held, which the file may hold though the rule
        // would not take it now (a line break an older save wrote): only new changes are judged.
        if (undoable)
            for (std::size_t a : done.touched)
                if (std::optional<Layout::Refusal> why = Layout::refusal(apps_[a], blanks_)) {
                    refused = std::move(why->message);
                    break;
                }
        if (refused)
            break;
    }
    if (refused) {
        // Nothing of a refused change stays.
        for (auto it = inverses.rbegin(); it != inverses.rend(); ++it)
            applier.apply(*it);
        return refused;
    }
    if (change.steps.empty())
        return std::nullopt;
    pending_.insert(pending_.end(), change.steps.begin(), change.steps.end());
    pendingUndo_.insert(pendingUndo_.end(), inverses.begin(), inverses.end());
    if (undoable) {
        std::reverse(inverses.begin(), inverses.end());
        undo_.push_back({std::move(inverses), change.what});
        if (undo_.size() > undoSteps)
            undo_.erase(undo_.begin());
    }
    return std::nullopt;
}

void OpenList::flush(FileIo::FolderLock::Outcome &lock, EditResult &result)
{
    if (refusal_ != EditResult::Refusal::None) {
        result.refused = refusal_;
        result.message = "Not saved: " + refused_ + ".";
        return;
    }
    if (auto *error = std::get_if<ListError>(&lock)) {
        result.message = error->message;
        return;
    }
    if (std::holds_alternative<FileIo::FolderLock::Busy>(lock)) {
        result.busy = true;
        result.message = path_ + " is being saved by another program; this change will be saved with the next one.";
        return;
    }
    auto saved = Encode::save(apps_, path_, key_, std::get<FileIo::FolderLock>(lock));
    if (auto *error = std::get_if<ListError>(&saved)) {
        // The change stays here, as edits; the next save that works writes it.
        result.message = error->message;
        return;
    }
    known_ = std::get<FileIo::Identity>(saved);
    fileKey_ = key_;
    pending_.clear();
    pendingUndo_.clear();
    baseDigest_.clear();
    keyUnsaved_ = false;
    if (std::optional<ListError> error
        = remembers_ ? History::remember(path_, key_, apps_, History::Source::Saved) : std::nullopt)
        result.message += (result.message.empty() ? "" : " ") + error->message + ".";
}

template <typename Make>
EditResult OpenList::edit(const Selection &selection, bool (*needs)(const Apps &, const Selection &), Make &&make)
{
    if (!isOpen() || !needs(apps_, selection)) {
        EditResult none;
        none.status = EditResult::Status::NoTarget;
        none.selection = selection;
        return none;
    }
    // Nobody else's save can come between this look at the file and this save.
    auto held = lock();
    const bool wasThere = known_.has_value();
    EditResult result = refresh(selection);
    const bool deleted = wasThere && !known_ && refusal_ == EditResult::Refusal::None;
    if (result.reloaded && !needs(apps_, result.selection)) {
        result.status = EditResult::Status::ChooseAgain;
        result.message = "The list changed on disk; choose again.";
        return result;
    }
    Edit::Change change = make(result.selection);
    if (std::optional<std::string> refused = apply(change, true)) {
        result.status = EditResult::Status::Refused;
        result.message = sentence(*refused) + "; nothing was changed.";
        return result;
    }
    if (!change.what.empty())
        result.did = change.what + ".";
    flush(held, result);
    if (deleted && !unsaved())
        result.message = path_ + " was deleted elsewhere and is saved again.";
    return result;
}

EditResult OpenList::retry(const Selection &selection)
{
    if (!isOpen() || !unsaved()) {
        EditResult none;
        none.selection = selection;
        return none;
    }
    auto held = lock();
    EditResult result = refresh(selection);
    flush(held, result);
    return result;
}

namespace {

std::string q(std::string_view s) { return Layout::quote(s); }

} // namespace

EditResult OpenList::addApp(const Selection &selection, const std::string &name, const std::string &url)
{
    return edit(selection, always, [&](Selection &) {
        Edit::Change change;
        if (!isBlank(name) && !isBlank(url)) {
            change.steps.push_back(Edit::insertApp(AppRecord(name, url)));
            change.what = "Added the application " + q(name);
        }
        return change;
    });
}

EditResult OpenList::addPath(const Selection &selection, const std::string &path,
                             const std::vector<std::string> &extensions)
{
    return edit(selection, needsApp, [&](Selection &s) {
        Edit::Change change;
        if (!isBlank(path)) {
            change.steps.push_back(Edit::InsertPath{Edit::appKey(apps_, at(s.app)), std::nullopt, {path, extensions}});
            change.what = "Added the path " + q(path) + " to " + q(apps_[at(s.app)].name());
        }
        return change;
    });
}

EditResult OpenList::addExtension(const Selection &selection, const std::string &extension)
{
    return edit(selection, needsPath, [&](Selection &s) {
        Edit::Change change;
        if (!isBlank(extension)) {
            const AppRecord &app = apps_[at(s.app)];
            change.steps.push_back(Edit::InsertExtension{Edit::appKey(apps_, at(s.app)), Edit::pathKey(app, at(s.path)),
                                                         std::nullopt, extension});
            change.what = "Added the extension " + q(extension) + " to "
                    + q(std::string(app.name()) + "/" + std::string(app.paths()[at(s.path)].path));
        }
        return change;
    });
}

EditResult OpenList::removeApp(const Selection &selection)
{
    return edit(selection, needsApp, [&](Selection &s) {
        Edit::Change change{{Edit::removeApp(Edit::appKey(apps_, at(s.app)))},
                            "Removed the application " + q(apps_[at(s.app)].name())};
        s.app.reset();
        return change;
    });
}

EditResult OpenList::removePath(const Selection &selection)
{
    return edit(selection, needsPath, [&](Selection &s) {
        const AppRecord &app = apps_[at(s.app)];
        Edit::Change change{{Edit::RemovePath{Edit::appKey(apps_, at(s.app)), Edit::pathKey(app, at(s.path))}},
                            "Removed the path " + q(app.paths()[at(s.path)].path) + " of " + q(app.name())};
        s.path.reset();
        return change;
    });
}

EditResult OpenList::removeExtension(const Selection &selection)
{
    return edit(selection, needsExtension, [&](Selection &s) {
        const AppRecord &app = apps_[at(s.app)];
        const PathRef entry = app.paths()[at(s.path)];
        Edit::Change change{{Edit::RemoveExtension{Edit::appKey(apps_, at(s.app)), Edit::pathKey(app, at(s.path)),
                                                   Edit::extensionKey(entry, at(s.extension))}},
                            "Removed the extension " + q(entry.extensions[at(s.extension)]) + " of "
                                    + q(std::string(app.name()) + "/" + std::string(entry.path))};
        s.extension.reset();
        return change;
    });
}

EditResult OpenList::append(const Selection &selection, const Apps &records)
{
    return edit(selection, always, [&](Selection &) {
        Edit::Change change;
        Edit::InsertApps insert;
        insert.records.reserve(records.size());
        for (const AppRecord &record : records)
            insert.records.push_back({std::nullopt, record});
        if (!records.empty())
            change.steps.push_back(std::move(insert));
        if (!records.empty())
            change.what = "Added " + std::to_string(records.size())
                    + (records.size() == 1 ? " application" : " applications");
        return change;
    });
}

EditResult OpenList::merge(const Selection &selection, const Apps &copy, const std::string &from)
{
    // Only appends: the remembered indices keep pointing where they did.
    return edit(selection, always, [&](Selection &) {
        Merge::Missing missing = Merge::missing(apps_, copy);
        Edit::Change change{std::move(missing.steps), {}};
        if (!change.steps.empty())
            change.what = "Merged " + Merge::counted(missing) + " from " + from;
        return change;
    });
}

EditResult OpenList::change(const std::function<Decision(const Apps &)> &decide)
{
    if (!isOpen()) {
        EditResult none;
        none.status = EditResult::Status::NoTarget;
        return none;
    }
    auto held = lock();
    EditResult result = refresh({});
    if (result.refused != EditResult::Refusal::None) {
        result.message = "Not saved: " + refused_ + ".";
        return result;
    }
    Decision decision = decide(apps_);
    if (auto *declined = std::get_if<Declined>(&decision)) {
        result.status = declined->status;
        result.message = std::move(declined->message);
        return result;
    }
    const Edit::Change &change = std::get<Edit::Change>(decision);
    if (change.steps.empty())
        return result;
    if (std::optional<std::string> refused = apply(change, true)) {
        result.status = EditResult::Status::Refused;
        result.message = *refused;
        return result;
    }
    result.did = change.what;
    flush(held, result);
    return result;
}

std::optional<std::string> OpenList::nextUndo() const
{
    if (undo_.empty())
        return std::nullopt;
    return undo_.back().what;
}

EditResult OpenList::undo(const Selection &selection)
{
    if (!isOpen() || undo_.empty()) {
        EditResult none;
        none.status = EditResult::Status::NoTarget;
        none.selection = selection;
        return none;
    }
    auto held = lock();
    EditResult result = refresh(selection);
    if (undo_.empty()) {
        result.status = EditResult::Status::NoTarget;
        return result;
    }
    Edit::Change back = std::move(undo_.back());
    undo_.pop_back();
    const Pointed chosen = pointed(apps_, result.selection);
    if (std::optional<std::string> refused = apply(back, false)) {
        result.status = EditResult::Status::Refused;
        result.message = "Cannot undo: " + *refused + ".";
        return result;
    }
    result.selection = follow(apps_, chosen);
    result.did = "Undone: " + lowerFirst(back.what) + ".";
    flush(held, result);
    return result;
}

EditResult OpenList::setKey(const Selection &selection, ListKey key)
{
    return edit(selection, always, [&](Selection &) {
        key_ = key;
        keyUnsaved_ = true;
        return Edit::Change{};
    });
}

EditResult OpenList::takeKey(const Selection &selection, ListKey key)
{
    fileKey_ = key;
    if (!keyUnsaved_)
        key_ = std::move(key);
    // Read again under the new key: what it holds decides whether anything changed.
    refusal_ = EditResult::Refusal::None;
    refusedAt_.reset();
    known_.reset();
    auto held = lock();
    EditResult result = refresh(selection);
    if (result.refused == EditResult::Refusal::None)
        flush(held, result);
    return result;
}
