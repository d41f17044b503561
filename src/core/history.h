#pragma once
// The versions of a list that this computer had: what its windows and companion read or
// saved, remembered per user and list, so that a conflict copy made elsewhere can be merged
// against the version both sides started from.
//
// Kept in $XDG_STATE_HOME/quorndale/history/<the list's path, hashed>/, a folder for its
// owner alone: "index" (one line per version, oldest first: its name, whether it was saved
// here, its bytes) and one file per version, named by a digest of its records keyed by the
// list's key, so that a version read or saved again is stored once. A version file is
//
//   "Quorndale list history v1\n"
//   u8  the list's form               1 encrypted, 2 sealed
//   24  stream header                 of crypto_secretstream_xchacha20poly1305
//   pieces                            the plain form in pieces of 64 KiB, each pushed to the
//                                     stream (17 bytes more), the last tagged FINAL; the
//                                     first piece's additional data is every byte before it
//
// under a key derived (crypto_kdf) from the list's own key: a sealed list's key from its
// password, so its history is as sealed as it is; for the encrypted form, from its digest,
// which makes the history stronger than the list, whose digest stands in the file. A
// history in the list's own form would not be affordable: the encrypted form is about 40
// times its plain text. Lists in the plain form have no history (no command edits them).
// After a change of password the old versions no longer open and age out.
//
// At most 50 versions and 64 MiB per list, the oldest going first, but always the newest
// two: a bigger list keeps fewer versions.

#include "form.h"
#include "records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace History {

inline constexpr std::size_t maxVersions = 50;
inline constexpr std::size_t maxBytes = std::size_t{64} << 20;
inline constexpr std::size_t keptAlways = 2;

enum class Source { Read, Saved };

// Remembers a version of the list at `listPath`: what was read from it or saved to it under
// `key`. Gives the error when it can't (the state folder can't be written): the list itself
// is not touched either way.
std::optional<ListError> remember(const std::string &listPath, const ListKey &key, const Apps &apps, Source source);

// The remembered version of the list that a conflict copy and the list most likely both
// started from: of the versions that differ from both (both sides changed since) and were
// remembered before this computer's own side (the side saved here, the earlier when both
// were), the one fewest records from the other side; among equals, the farthest from this
// side, so that every change made here while apart counts, then the older. Only when none
// was before, one remembered after. A removal there of what this side's last shared save
// added can't be told from an addition made here: it is kept. Nothing when no version is
// remembered under this key; the error when the history can't be read.
std::variant<std::optional<Apps>, ListError> baseFor(const std::string &listPath, const ListKey &key, const Apps &list,
                                                     const Apps &copy);

// What the history of a list takes on disk, in bytes, and how many versions it holds.
struct Size {
    std::size_t versions = 0;
    std::size_t bytes = 0;
};
Size sizeOf(const std::string &listPath);

} // namespace History
