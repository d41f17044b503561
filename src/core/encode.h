#pragma once
// Writing list files in each form, and the password digest.

#include "fileio.h"
#include "form.h"
#include "records.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Encode {

// SHA3-512 of the password's UTF-8 bytes, as 128 lowercase hex digits.
std::string passdigest(std::string_view password);

// The plain form of a record list; an empty list gives the empty text.
std::string plainform(const Apps &apps);

// The encrypted form: the plain text as lowercase hex, every "0" digit replaced by passwd.
std::string enc(std::string_view writecontent, std::string_view passwd);

// Writes the list whole in the form `key` is for, replacing the file in one step while
// `lock` holds its folder (FileIo::replace): a failure leaves the old file as it was. Gives
// the identity of the file written, or the error.
[[nodiscard]] std::variant<FileIo::Identity, ListError> save(const Apps &apps, const std::string &filename,
                                                             const ListKey &key, const FileIo::FolderLock &lock);

// Saves a copy of a list in another file, in the form `key` is for (an export), taking the
// folder's lock at once: another program's save in that folder is said, not waited for.
// A copy saved sealed is remembered as sealed. Takes as long as a save: a window calls it
// off its thread.
[[nodiscard]] std::optional<ListError> saveCopy(const Apps &apps, const std::string &filename, const ListKey &key);

// How long a save that isn't run from a window waits for another program's save.
inline constexpr std::chrono::seconds lockPatience{60};

// The same, taking the folder's lock first and waiting for it as long as lockPatience,
// calling `waiting` once if that takes over a second; for callers that may wait, never for
// a window.
[[nodiscard]] std::optional<ListError> writeout(const Apps &apps, const std::string &filename, const ListKey &key,
                                                const std::function<void()> &waiting = {});

} // namespace Encode
