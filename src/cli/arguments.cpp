#include "arguments.h"

#include <vector>

namespace Cli {

const std::string_view usageText = R"(Usage: quorndale-cli show [--plain] FILE
       quorndale-cli write [--plain] INPUT OUTPUT
       quorndale-cli link [--plain] [--scheme none|http|https] [--port PORT]
                          FILE NAME [PATH [EXTENSION]]
       quorndale-cli --help
)";

const std::string helpText = std::string(usageText) + R"(
Reads and writes Quorndale list files and composes links from them.

Commands:
  show FILE      Print the records of the list file FILE in the plain form, in
                 the order they are stored.
  write INPUT OUTPUT
                 Read records in the plain form from the file INPUT ("-" for
                 standard input) and save them as the list file OUTPUT, which
                 must be a file, not "-". OUTPUT is replaced in one step; if
                 saving fails it stays as it was. An empty INPUT is the empty
                 list.
  link FILE NAME [PATH [EXTENSION]]
                 Print the link that the main window shows for the first
                 application called NAME in FILE, with the first path of that
                 application whose text is PATH, and EXTENSION, which must be
                 one of that path's extensions. Texts must match exactly.

Options:
  --plain        FILE (for write: OUTPUT) is in the plain form and no password
                 is asked. Without it, it is in the encrypted form.
  --scheme none|http|https
                 link: the scheme put before the URL (default: https).
  --port PORT    link: the port, a whole number, put after the URL in place of
                 one "/" it ends with. Digits of any script count; single
                 underscores between digits are ignored. A PORT that is not a
                 whole number is left out, as the main window does when it
                 empties its port entry: a warning says so, and the link is
                 printed as the window then shows it.
  -h, --help     Print this help and exit.

Options may stand anywhere among the arguments; "--" ends them.

Password:
  Asked on the terminal without echo (for write: twice). When standard input
  is not a terminal, the password is its first line, without the line end;
  write then takes INPUT from a file, not "-". An empty line is the empty
  password; a line longer than 4096 bytes is an error. The password is never
  taken from the command line or the environment.

Files:
  FILE, INPUT and OUTPUT must be regular files or symbolic links to them; a
  FIFO, a device or a socket is an error, and is never written over.

Exit status:
  0   done
  1   FILE or INPUT can't be taken in the form asked for: a wrong password,
      or a file in the other form
  2   an error: a file that can't be read or written, malformed list text,
      no password, or passwords that do not match
  3   link: NAME, PATH or EXTENSION is not in the list
  64  wrong usage
)";

namespace {

struct Scheme {
    std::string_view option;
    std::string_view prefix;
};

// The values of the window's scheme choice; "none" is a blank, which trims to nothing.
constexpr Scheme schemes[] = {{"none", " "}, {"http", "http://"}, {"https", "https://"}};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

} // namespace

std::variant<Invocation, UsageError> parseArguments(std::span<const std::string_view> args)
{
    Invocation inv;
    std::vector<std::string_view> operands;
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> port;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help")
            return Invocation{};
        if (arg == "--plain") {
            inv.plain = true;
            continue;
        }
        // Options with a value: "--name value" or "--name=value"; the value may begin with "-".
        bool matched = false;
        for (auto [optionName, slot] : {std::pair{std::string_view("--scheme"), &scheme},
                                        std::pair{std::string_view("--port"), &port}}) {
            std::optional<std::string_view> value;
            if (arg == optionName) {
                if (i + 1 == args.size())
                    return UsageError{std::string(optionName) + " needs a value"};
                value = args[++i];
            } else if (arg.starts_with(optionName) && arg.size() > optionName.size()
                       && arg[optionName.size()] == '=') {
                value = arg.substr(optionName.size() + 1);
            } else {
                continue;
            }
            if (*slot)
                return UsageError{std::string(optionName) + " given twice"};
            *slot = value;
            matched = true;
            break;
        }
        if (!matched)
            return UsageError{"unknown option " + quoted(arg)};
    }

    if (operands.empty())
        return UsageError{"no command given"};
    const std::string_view command = operands.front();
    const std::span<const std::string_view> rest = std::span(operands).subspan(1);
    auto count = [&](std::size_t least, std::size_t most) -> std::optional<UsageError> {
        if (rest.size() < least)
            return UsageError{std::string(command) + ": too few arguments"};
        if (rest.size() > most)
            return UsageError{std::string(command) + ": too many arguments"};
        return std::nullopt;
    };

    if (command == "show") {
        if (auto error = count(1, 1))
            return *error;
        inv.command = Command::Show;
        inv.file = rest[0];
    } else if (command == "write") {
        if (auto error = count(2, 2))
            return *error;
        inv.command = Command::Write;
        inv.input = rest[0];
        inv.file = rest[1];
    } else if (command == "link") {
        if (auto error = count(2, 4))
            return *error;
        inv.command = Command::Link;
        inv.file = rest[0];
        inv.name = rest[1];
        if (rest.size() > 2)
            inv.path = std::string(rest[2]);
        if (rest.size() > 3)
            inv.extension = std::string(rest[3]);
    } else {
        return UsageError{"unknown command " + quoted(command)};
    }

    if (inv.command != Command::Link && (scheme || port))
        return UsageError{std::string(command) + ": " + (scheme ? "--scheme" : "--port") + " is only for link"};
    if (scheme) {
        const Scheme *found = nullptr;
        for (const Scheme &s : schemes)
            if (s.option == *scheme)
                found = &s;
        if (!found)
            return UsageError{"--scheme must be none, http or https, not " + quoted(*scheme)};
        inv.prefix = found->prefix;
    }
    if (port)
        inv.port = *port;
    if (inv.command == Command::Write && inv.file == "-")
        return UsageError{"write: OUTPUT must be a file, not \"-\""};
    return inv;
}

} // namespace Cli
