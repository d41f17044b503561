#pragma once
// What the program keeps for one user on one computer, beside the list files: files in
// $XDG_STATE_HOME/quorndale (by default ~/.local/state/quorndale), a folder only its owner
// may enter. Each file is private to its owner, read only when it is a regular file, and
// changed whole in one step, under the folder's lock, so that two copies of the program
// changing one at once lose nothing.

#include "records.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace StateFolder {

// The folder's path, from the environment; or why there is none (no home folder known).
std::variant<std::string, ListError> path();

// A file of the folder, read whole: its text, nothing when it is not there yet, or the
// error ("Cannot read <path>: ...").
std::variant<std::optional<std::string>, ListError> read(std::string_view name);

// Gives what a file of the folder should hold, from what it holds now (nothing when it is
// not there): a new text, or nothing to leave it as it is.
using Change = std::function<std::optional<std::string>(const std::optional<std::string> &now)>;

// Changes a file of the folder, making the folder (0700) when it is missing: reads it, asks
// `change`, and replaces it with the answer, all while no other copy of the program can
// change it. Waits a moment for another copy's change; gives the error when it can't.
std::optional<ListError> update(std::string_view name, const Change &change);

} // namespace StateFolder
