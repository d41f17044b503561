#pragma once
// Composing the link that the main window shows for the remembered selections.

#include <optional>
#include <string>
#include <string_view>

namespace Link {

struct Composed {
    std::string link;
    // The port text wasn't blank and didn't read as a whole number: the window empties it.
    bool portFailed = false;

    friend bool operator==(const Composed &, const Composed &) = default;
};

// `prefix` is the scheme choice's value (" " for none, "http://", "https://"), `port` the
// port entry's text. The extension counts only together with a path. All text is UTF-8.
Composed compose(std::string_view prefix, std::string_view url, std::string_view port,
                 const std::optional<std::string> &path, const std::optional<std::string> &extension);

// The port text as a whole number in plain decimal: white space around, an optional sign,
// Unicode decimal digits with single underscores between them. Any size; nothing when it
// doesn't read.
std::optional<std::string> readport(std::string_view text);

// Why a link may not be handed to the desktop's opener, or nothing: an empty link opens
// nothing, and one that begins with "-" would reach the opener as an option (it takes no "--").
std::optional<std::string> refusal(std::string_view link);

// Whether a link begins with its scheme ("https://…", "mailto:…"), which tells the desktop
// what opens it: without one the opener takes it for a file name. A host and port
// ("printer01:81/status") is no scheme.
bool namesScheme(std::string_view link);

// The text without Unicode white space at either end.
std::string_view strip(std::string_view text);

} // namespace Link
