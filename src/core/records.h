#pragma once
// The record model of a list file. Text is UTF-8 in std::string, so that
// comparing bytes compares code points.

#include <compare>
#include <string>
#include <variant>
#include <vector>

struct PathEntry {
    std::string path;
    std::vector<std::string> extensions;

    friend bool operator==(const PathEntry &, const PathEntry &) = default;
    friend auto operator<=>(const PathEntry &, const PathEntry &) = default;
};

struct AppRecord {
    std::string name;
    std::string url;
    std::vector<PathEntry> paths;

    // Name, then URL, then path entries, element by element; a prefix comes first.
    friend bool operator==(const AppRecord &, const AppRecord &) = default;
    friend auto operator<=>(const AppRecord &, const AppRecord &) = default;
};

using Apps = std::vector<AppRecord>;

// The file can't be taken in the form asked for: a wrong password, or the other form.
// An expected outcome, not an error.
struct WrongForm {
    friend bool operator==(WrongForm, WrongForm) = default;
};

// Something the user has to act on: a file that can't be read or written, or malformed text.
struct ListError {
    std::string message;
};

using OpenResult = std::variant<Apps, WrongForm, ListError>;
