#include "openlist.h"

#include "decode.h"
#include "encode.h"

#include <QString>

#include <algorithm>

namespace {

const AppRecord *appAt(const Apps &apps, const Selection &s)
{
    if (!s.app || *s.app < 0 || std::size_t(*s.app) >= apps.size())
        return nullptr;
    return &apps[std::size_t(*s.app)];
}

const PathEntry *pathAt(const Apps &apps, const Selection &s)
{
    const AppRecord *app = appAt(apps, s);
    if (!app || !s.path || *s.path < 0 || std::size_t(*s.path) >= app->paths.size())
        return nullptr;
    return &app->paths[std::size_t(*s.path)];
}

const std::string *extensionAt(const Apps &apps, const Selection &s)
{
    const PathEntry *entry = pathAt(apps, s);
    if (!entry || !s.extension || *s.extension < 0 || std::size_t(*s.extension) >= entry->extensions.size())
        return nullptr;
    return &entry->extensions[std::size_t(*s.extension)];
}

bool always(const Apps &, const Selection &) { return true; }
bool needsApp(const Apps &apps, const Selection &s) { return appAt(apps, s); }
bool needsPath(const Apps &apps, const Selection &s) { return pathAt(apps, s); }
bool needsExtension(const Apps &apps, const Selection &s) { return extensionAt(apps, s); }

// A choice survives a reload when what it points at reads the same: the application's name
// and URL, the path's text, the extension's text. Whatever hangs below may have changed.
Selection keptAfterReload(const Apps &before, const Apps &after, Selection s)
{
    const AppRecord *was = appAt(before, s);
    const AppRecord *is = appAt(after, s);
    if (!was || !is || was->name != is->name || was->url != is->url)
        return {};
    const PathEntry *wasPath = pathAt(before, s);
    const PathEntry *isPath = pathAt(after, s);
    if (!wasPath || !isPath || wasPath->path != isPath->path)
        return {s.app, {}, {}};
    const std::string *wasExtension = extensionAt(before, s);
    const std::string *isExtension = extensionAt(after, s);
    if (!wasExtension || !isExtension || *wasExtension != *isExtension)
        return {s.app, s.path, {}};
    return s;
}

std::size_t at(const std::optional<int> &index) { return std::size_t(*index); }

} // namespace

bool isBlank(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().isEmpty();
}

OpenList::OpenList(Apps apps, std::string path, std::string digest, std::optional<FileIo::Identity> identity)
    : apps_(std::move(apps)), path_(std::move(path)), digest_(std::move(digest)), known_(identity)
{
}

std::variant<OpenList, WrongForm, ListError> OpenList::open(const std::string &path, const std::string &digest)
{
    Decode::Opened opened = Decode::openfile(path, digest);
    if (auto *apps = std::get_if<Apps>(&opened.result))
        return OpenList(std::move(*apps), path, digest, opened.identity);
    if (auto *error = std::get_if<ListError>(&opened.result))
        return std::move(*error);
    return WrongForm{};
}

OpenList::OpenList(FileAndPass signedIn)
    : OpenList(std::move(signedIn.apps), std::move(signedIn.file), std::move(signedIn.passtry), signedIn.identity)
{
}

void OpenList::sortRecords() { std::stable_sort(apps_.begin(), apps_.end()); }

EditResult OpenList::refresh(const Selection &selection)
{
    EditResult result{EditResult::Status::Done, false, EditResult::Refusal::None, selection, {}};
    if (!isOpen())
        return result;
    auto refuse = [&](EditResult::Refusal why, std::string message, std::optional<FileIo::Identity> at) {
        refusal_ = why;
        refused_ = std::move(message);
        refusedAt_ = at;
        result.refused = refusal_;
        result.message = refused_ + "; nothing will be saved over it.";
        return result;
    };
    auto now = FileIo::identify(path_);
    if (std::holds_alternative<FileIo::Missing>(now)) {
        refusal_ = EditResult::Refusal::None;
        if (known_) {
            known_.reset();
            refusedAt_.reset();
            result.message = path_ + " was deleted elsewhere; the next change writes it again.";
        }
        return result;
    }
    if (auto *error = std::get_if<ListError>(&now))
        return refuse(EditResult::Refusal::Unreadable, error->message, std::nullopt);
    const FileIo::Identity identity = std::get<FileIo::Identity>(now);
    if (identity == known_) {
        refusal_ = EditResult::Refusal::None;
        refusedAt_.reset();
        return result;
    }
    // The same change that was refused before: no need to read it again.
    if (identity == refusedAt_) {
        result.refused = refusal_;
        result.message = refused_ + "; nothing will be saved over it.";
        return result;
    }
    if (unsaved_) {
        // Taking the file in would drop the unsaved change here; saving would drop theirs.
        return refuse(EditResult::Refusal::Conflict,
                      path_ + " was changed elsewhere while the last change here was not saved", identity);
    }
    Decode::Opened opened = Decode::openfile(path_, digest_);
    if (auto *apps = std::get_if<Apps>(&opened.result)) {
        result.selection = keptAfterReload(apps_, *apps, selection);
        apps_ = std::move(*apps);
        known_ = opened.identity;
        refusal_ = EditResult::Refusal::None;
        refusedAt_.reset();
        result.reloaded = true;
        result.message = path_ + " was changed elsewhere: reloaded.";
        return result;
    }
    if (std::holds_alternative<WrongForm>(opened.result))
        return refuse(EditResult::Refusal::Unreadable,
                      path_ + " was changed elsewhere and no longer opens with this list's password", identity);
    return refuse(EditResult::Refusal::Unreadable,
                  std::get<ListError>(opened.result).message + ". It was changed elsewhere", identity);
}

std::string OpenList::save()
{
    if (refusal_ != EditResult::Refusal::None) {
        unsaved_ = true;
        return "Not saved: " + refused_ + ".";
    }
    auto saved = Encode::save(apps_, path_, digest_);
    if (auto *error = std::get_if<ListError>(&saved)) {
        // The change stays in memory; the next save that works writes it all.
        unsaved_ = true;
        return error->message;
    }
    known_ = std::get<FileIo::Identity>(saved);
    unsaved_ = false;
    return {};
}

template <typename Edit>
EditResult OpenList::edit(const Selection &selection, bool (*needs)(const Apps &, const Selection &), Edit &&apply)
{
    if (!isOpen() || !needs(apps_, selection))
        return {EditResult::Status::NoTarget, false, EditResult::Refusal::None, selection, {}};
    // Another copy of the program can't save between this look at the file and this save.
    FileIo::FolderLock lock(path_);
    const bool wasThere = known_.has_value();
    EditResult result = refresh(selection);
    const bool deleted = wasThere && !known_ && refusal_ == EditResult::Refusal::None;
    if (result.reloaded && !needs(apps_, result.selection)) {
        result.status = EditResult::Status::ChooseAgain;
        result.message = "The list changed on disk; choose again.";
        return result;
    }
    apply(result.selection);
    if (std::string problem = save(); !problem.empty())
        result.message = std::move(problem);
    else if (deleted)
        result.message = path_ + " was deleted elsewhere and is saved again.";
    return result;
}

EditResult OpenList::addApp(const Selection &selection, const std::string &name, const std::string &url)
{
    return edit(selection, always, [&](Selection &) {
        if (!isBlank(name) && !isBlank(url))
            apps_.push_back({name, url, {}});
    });
}

EditResult OpenList::addPath(const Selection &selection, const std::string &path,
                             const std::vector<std::string> &extensions)
{
    return edit(selection, needsApp, [&](Selection &s) {
        if (!isBlank(path))
            apps_[at(s.app)].paths.push_back({path, extensions});
    });
}

EditResult OpenList::addExtension(const Selection &selection, const std::string &extension)
{
    return edit(selection, needsPath, [&](Selection &s) {
        if (!isBlank(extension))
            apps_[at(s.app)].paths[at(s.path)].extensions.push_back(extension);
    });
}

EditResult OpenList::removeApp(const Selection &selection)
{
    return edit(selection, needsApp, [&](Selection &s) {
        apps_.erase(apps_.begin() + std::ptrdiff_t(at(s.app)));
        s.app.reset();
    });
}

EditResult OpenList::removePath(const Selection &selection)
{
    return edit(selection, needsPath, [&](Selection &s) {
        auto &paths = apps_[at(s.app)].paths;
        paths.erase(paths.begin() + std::ptrdiff_t(at(s.path)));
        s.path.reset();
    });
}

EditResult OpenList::removeExtension(const Selection &selection)
{
    return edit(selection, needsExtension, [&](Selection &s) {
        auto &extensions = apps_[at(s.app)].paths[at(s.path)].extensions;
        extensions.erase(extensions.begin() + std::ptrdiff_t(at(s.extension)));
        s.extension.reset();
    });
}

EditResult OpenList::append(const Selection &selection, const Apps &records)
{
    return edit(selection, always, [&](Selection &) { apps_.insert(apps_.end(), records.begin(), records.end()); });
}

EditResult OpenList::setDigest(const Selection &selection, const std::string &digest)
{
    return edit(selection, always, [&](Selection &) { digest_ = digest; });
}
