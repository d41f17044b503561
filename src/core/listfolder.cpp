#include "listfolder.h"

#include "fileio.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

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

std::optional<std::string> conflictOf(std::string_view name)
{
    // NAME and its ending are the two groups of each.
    static const QRegularExpression namings[] = {
            QRegularExpression(QStringLiteral("^(.+)\\.sync-conflict-\\d{8}-\\d{6}-[A-Z0-9]+(\\.[^.]*)?$")),
            QRegularExpression(QStringLiteral("^(.+) \\(conflicted copy [^()]*\\)(\\.[^.]*)?$")),
            QRegularExpression(QStringLiteral("^(.+) \\(.+'s conflicted copy .*\\)(\\.[^.]*)?$")),
    };
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    for (const QRegularExpression &naming : namings) {
        const QRegularExpressionMatch match = naming.match(text);
        if (match.hasMatch())
            return (match.captured(1) + match.captured(2)).toStdString();
    }
    return std::nullopt;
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
