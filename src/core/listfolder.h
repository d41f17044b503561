#pragma once
// The list folder: where list files live, which of its names are offered as lists, and the
// copies that sync tools leave beside a list when two computers changed it at once.

#include "records.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ListFolder {

// The list folder, relative to the working directory.
inline constexpr std::string_view name = "AppFile";

// "AppFile/" and a name: a list file's path as the sign-in, the naming window and the
// export form it.
std::string pathOf(std::string_view fileName);

// The file an import reads for what was typed: the path as typed when something is there,
// else the name in the list folder, else the name with ".cfg" in the list folder, as an
// export names it ("share" finds "AppFile/share.cfg"). When none is there, the path as
// typed, which the read then names as missing.
std::string importPath(const std::string &typed);

// The last part of a path: the name of a file in its folder.
std::string fileName(std::string_view path);

// A name as the sign-in and Change File offer it.
struct Offered {
    std::string name;
    bool conflictCopy = false;
};

// The names worth offering, from a folder's names in the file system's order: names that
// begin with "." (temporary files of sync tools and of this program) are left out, and
// conflict copies come after the other names, so that the first name offered is a list.
std::vector<Offered> offered(const std::vector<std::string> &names);

// The name of the list file that `name` is a conflict copy of, as sync tools name them:
// Syncthing's "NAME.sync-conflict-DATE-TIME-ID.cfg", Nextcloud's and ownCloud's
// "NAME (conflicted copy [USER] DATE TIME).cfg" (formerly "NAME_conflict-DATE-TIME.cfg"),
// Dropbox's "NAME (HOST's conflicted copy DATE[ (N)]).cfg", Seafile's "NAME (SFConflict USER
// TIME).cfg"; with " (N)" after the mark too, and a copy of a copy resolves to the list.
std::optional<std::string> conflictOf(std::string_view name);

// Whether a sync tool is putting another file in place of a list now, as its folder shows:
// one of its temporary files for the list lies beside it (Syncthing's ".syncthing.NAME.tmp",
// Nextcloud's and ownCloud's ".NAME.~" and hex digits), or a conflict copy of the list that
// was renamed there a moment ago.
bool beingReplaced(const std::string &listPath);

// How long a list that a sync tool is replacing may be missing: it renames the list to a
// conflict copy's name, then its temporary file to the list's, within milliseconds.
inline constexpr std::chrono::milliseconds replacingTime{400};

// Waits for a list that is missing while a sync tool is replacing it, up to replacingTime;
// gives at once when it is there, or missing with no sync tool at work.
void awaitList(const std::string &listPath);

// The conflict copies of a list file in its folder, as paths, in the order of their names.
std::vector<std::string> conflictCopies(const std::string &listPath);

// The folder beside a list where merged copies are kept.
inline constexpr std::string_view mergedFolder = ".merged";

// Moves a merged conflict copy out of the way, into ".merged" in its folder, so that it is
// never offered again but kept. Gives its new path, or the error.
std::variant<std::string, ListError> putAside(const std::string &copyPath);

} // namespace ListFolder
