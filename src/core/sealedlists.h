#pragma once
// The list files this user opened or saved sealed on this computer, remembered in the state
// folder, so that one of them found empty, cut short or in another form is never taken
// silently: someone who can write the file could otherwise empty it, and the next save
// would put the typed password's fast digest in its place. Each is remembered by the path
// of the file a save writes (the end of its links, made absolute) and the salt of its key.
//
// What remembering can't see: an older copy of the same sealed list put back, another
// computer, or a state folder that was deleted.

#include "form.h"
#include "records.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace SealedLists {

// What a list file known sealed is now.
enum class Now { Empty, CutShort, Damaged, OtherForm };

struct Downgrade {
    Now now;
    // "AppFile/Apps.cfg was a sealed list when last opened here; it is now empty. It may
    // have been replaced."
    std::string message;
};

// Whether `path` names a list file known sealed that is not sealed now. Nothing when it is
// sealed still, was never known sealed, is not there, or nothing is remembered yet.
std::optional<Downgrade> downgrade(const std::string &path);

// Why writing `path` in `form` would weaken a sealed list, in sentences: it is sealed (or a
// sealed list damaged) now, or it is known sealed and was replaced or removed since.
// Nothing for the sealed form, or when there is no sealed list to weaken.
std::optional<std::string> unsealing(const std::string &path, Form form);

// Remembers that the list file at `path` is sealed under `key`; nothing for another form.
std::optional<ListError> remember(const std::string &path, const ListKey &key);

// Forgets that the list file at `path` was sealed: it was unsealed on purpose.
std::optional<ListError> forget(const std::string &path);

// The key that a list known sealed, found in another form and taken on the user's word, is
// saved under from now on: a sealed key made from its password, so that the typed password's
// digest is never saved. Nothing for a list that opened sealed. Takes as long as deriving a
// sealed key: a window calls it off its thread.
std::optional<std::variant<ListKey, ListError>> resealKey(const ListKey &opened, std::string_view password);

// After a save under `written` over a file that was under `before`: a list saved sealed is
// remembered, one saved in another form where it was sealed is forgotten.
std::optional<ListError> saved(const std::string &path, const ListKey &written, const ListKey &before);

} // namespace SealedLists
