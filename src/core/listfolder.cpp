#include "listfolder.h"

#include "fileio.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace ListFolder {

std::string pathOf(std::string_view fileName) { return std::string(name) + "/" + std::string(fileName); }

std::string importPath(const std::string &typed)
{
    if (typed.empty() || FileIo::nameTaken(typed))
        return typed;
    for (const std::string &candidate : {pathOf(typed), pathOf(typed + ".cfg")})
        if (FileIo::nameTaken(candidate))
            return candidate;
    return typed;
}

std::string fileName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<Offered> offered(const std::vector<std::string> &names)
{
    std::vector<Offered> lists;
    std::vector<Offered> copies;
    for (const std::string &n : names) {
        if (n.starts_with('.'))
            continue;
        if (conflictOf(n))
            copies.push_back({n, true});
        else
            lists.push_back({n, false});
    }
    lists.insert(lists.end(), copies.begin(), copies.end());
    return lists;
}

namespace {

// A name with one sync tool's conflict mark taken off, or nothing when it has none. Each
// naming's first group is the name before the mark, its second the ending after it.
std::optional<QString> unmarked(const QString &name)
{
    using Re = QRegularExpression;
    static const Re namings[] = {
            // Syncthing: the date, the time and, since 0.14, the short ID of the device.
            Re(QStringLiteral("^(.+)\\.sync-conflict-\\d{8}-\\d{6}(?:-[A-Z0-9]+)?(\\.[^.]*)?$")),
            // Nextcloud's and ownCloud's clients, with the user's name in newer ones.
            Re(QStringLiteral("^(.+) \\(conflicted copy [^()]+\\)(\\.[^.]*)?$"), Re::CaseInsensitiveOption),
            // Dropbox, with the day's count after the first copy of a day.
            Re(QStringLiteral("^(.+) \\([^()]+'s conflicted copy [^()]+(?: \\(\\d+\\))?\\)(\\.[^.]*)?$"),
               Re::CaseInsensitiveOption),
            // Seafile: the user's address and the time.
            Re(QStringLiteral("^(.+) \\(SFConflict [^()]+\\)(\\.[^.]*)?$")),
            // Older Nextcloud and ownCloud clients, the user's name in some.
            Re(QStringLiteral("^(.+)_conflict-(?:.+-)?\\d{8}-\\d{6}(\\.[^.]*)?$")),
    };
    for (const Re &naming : namings) {
        const QRegularExpressionMatch match = naming.match(name);
        if (match.hasMatch())
            return match.captured(1) + match.captured(2);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> conflictOf(std::string_view name)
{
    // A number that a tool or a person added to a copy's name (" (1)") counts only after a
    // conflict mark: "Apps (1).cfg" is a list of its own.
    static const QRegularExpression numbered(QStringLiteral("^(.+) \\(\\d+\\)(\\.[^.]*)?$"));
    QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    bool marked = false;
    // A copy of a copy carries a mark for each: take them off until the list's name is left.
    for (;;) {
        if (std::optional<QString> list = unmarked(text)) {
            text = *list;
            marked = true;
            continue;
        }
        const QRegularExpressionMatch match = numbered.match(text);
        if (!match.hasMatch())
            break;
        std::optional<QString> list = unmarked(match.captured(1) + match.captured(2));
        if (!list)
            break;
        text = *list;
        marked = true;
    }
    if (!marked)
        return std::nullopt;
    return text.toStdString();
}

namespace {

// A sync tool's temporary file for the list called `list`.
bool isSyncTemporary(std::string_view name, std::string_view list)
{
    const auto around = [&](std::string_view before, std::string_view after) {
        return name.size() == before.size() + list.size() + after.size() && name.starts_with(before)
                && name.substr(before.size(), list.size()) == list && name.ends_with(after);
    };
    if (around(".syncthing.", ".tmp") || around("~syncthing~", ".tmp"))
        return true;
    // "." list ".~" and hex digits.
    if (!name.starts_with('.') || !name.substr(1).starts_with(list) || !name.substr(1 + list.size()).starts_with(".~"))
        return false;
    const std::string_view digits = name.substr(list.size() + 3);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// A rename a moment ago: a conflict copy made while the list is being replaced.
constexpr std::int64_t renamedWithinNs = 5'000'000'000;

} // namespace

bool beingReplaced(const std::string &listPath)
{
    const std::string folder = FileIo::folderOf(listPath);
    const std::string list = fileName(listPath);
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    bool replacing = false;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (isSyncTemporary(name, list)) {
            replacing = true;
            break;
        }
        struct stat st {};
        if (conflictOf(name) == list && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0
            && nowNs - (std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec) < renamedWithinNs) {
            replacing = true;
            break;
        }
    }
    ::closedir(dir);
    return replacing;
}

void awaitList(const std::string &listPath)
{
    auto missing = [&] { return std::holds_alternative<FileIo::Missing>(FileIo::identify(listPath)); };
    if (!missing() || !beingReplaced(listPath))
        return;
    const auto until = std::chrono::steady_clock::now() + replacingTime;
    while (missing() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<std::string> conflictCopies(const std::string &listPath)
{
    const std::string folder = FileIo::folderOf(listPath);
    const std::string list = fileName(listPath);
    std::vector<std::string> copies;
    const QDir dir(QString::fromStdString(folder));
    for (const QString &entry : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const std::string n = entry.toStdString();
        if (!n.starts_with('.') && conflictOf(n) == list)
            copies.push_back(folder + "/" + n);
    }
    return copies;
}

std::variant<std::string, ListError> putAside(const std::string &copyPath)
{
    const std::string folder = FileIo::folderOf(copyPath) + "/" + std::string(mergedFolder);
    auto fail = [&](const std::string &cause) {
        return ListError{"Cannot move " + copyPath + " to " + folder + ": " + cause};
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(FileIo::describe(errno));
    const std::string base = fileName(copyPath);
    // Never over an earlier one of the same name.
    for (int n = 0; n < 1000; ++n) {
        const std::string target = folder + "/" + (n == 0 ? base : std::to_string(n) + "-" + base);
        if (::renameat2(AT_FDCWD, copyPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno != EEXIST)
            return fail(FileIo::describe(errno));
    }
    return fail("too many copies of that name there already");
}

} // namespace ListFolder
