#pragma once
// The command line of quorndale-cli.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace Cli {

enum class Command { Help, Show, Write, Link, List, Open, Add, Remove, Export, Import };

// The text form of records for export and import.
enum class Format { Json, Csv };

struct Invocation {
    Command command = Command::Help;
    bool plain = false;            // the list file is (or is written) in the plain form
    std::string file;              // the list file; write: OUTPUT
    std::string input;             // write, import: INPUT, "-" for standard input
    std::string name;              // link, open, add, remove
    std::string url;               // add
    std::optional<std::string> path;
    std::optional<std::string> extension;
    std::optional<std::string> text; // ls: what names or URLs must contain
    Format format = Format::Json;    // export, import
    std::string prefix = "https://"; // link, open: the scheme choice's value
    std::string port;                // link, open: the port entry's text
};

struct UsageError {
    std::string message;
};

std::variant<Invocation, UsageError> parseArguments(std::span<const std::string_view> args);

// The short usage lines that follow a usage error, and the full help.
extern const std::string_view usageText;
extern const std::string helpText;

} // namespace Cli
