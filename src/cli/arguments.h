#pragma once
// The command line of quorndale-cli.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace Cli {

enum class Command { Help, Show, Write, Link };

struct Invocation {
    Command command = Command::Help;
    bool plain = false;            // the list file is (or is written) in the plain form
    std::string file;              // show, link: the list file; write: OUTPUT
    std::string input;             // write: INPUT, "-" for standard input
    std::string name;              // link
    std::optional<std::string> path;
    std::optional<std::string> extension;
    std::string prefix = "https://"; // link: the scheme choice's value
    std::string port;              // link: the port entry's text
};

struct UsageError {
    std::string message;
};

std::variant<Invocation, UsageError> parseArguments(std::span<const std::string_view> args);

// The short usage lines that follow a usage error, and the full help.
extern const std::string_view usageText;
extern const std::string helpText;

} // namespace Cli
