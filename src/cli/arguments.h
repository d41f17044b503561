#pragma once
// The command line of quorndale-cli.

#include "form.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Cli {

enum class Command { Help, Version, Show, Write, Link, List, Open, Add, Remove, Export, Import, Merge };

// The text form of records for export and import.
enum class Format { Json, Csv };

struct Invocation {
    Command command = Command::Help;
    // The form of the list file. For reading, Encrypted stands for any form with a password:
    // a list opens in its own form, encrypted or sealed. For write, the form of OUTPUT.
    Form form = Form::Encrypted;
    std::string file;  // the list file; write: OUTPUT
    std::string input; // write, import: INPUT, "-" for standard input
    std::vector<std::string> copies; // merge: COPY...
    std::optional<std::string> base; // merge: --base BASE
    std::string name;  // link, open, add, remove
    std::string url;   // add
    std::optional<std::string> path;
    std::optional<std::string> extension;
    std::optional<std::string> text; // ls: what names or URLs must contain
    Format format = Format::Json;    // export, import
    std::string prefix = "https://"; // link, open: the scheme choice's value
    std::string port;                // link, open: the port entry's text, blank or a whole number
    bool dryRun = false;             // merge: print what it would do, change nothing
    bool unseal = false;             // write: OUTPUT may be a sealed list, written in another form
    bool acceptUnsealed = false;     // FILE (or COPY) may be a list known sealed that is not sealed now
};

struct UsageError {
    std::string message;
};

std::variant<Invocation, UsageError> parseArguments(std::span<const std::string_view> args);

// The full help.
extern const std::string helpText;

} // namespace Cli
