#include "arguments.h"

#include <vector>

namespace Cli {

const std::string_view usageText = R"(Usage: quorndale-cli show [--plain] FILE
       quorndale-cli write [--plain] INPUT OUTPUT
       quorndale-cli link [--plain] [--scheme none|http|https] [--port PORT]
                          FILE NAME [PATH [EXTENSION]]
       quorndale-cli open [--plain] [--scheme none|http|https] [--port PORT]
                          FILE NAME [PATH [EXTENSION]]
       quorndale-cli ls [--plain] FILE [TEXT]
       quorndale-cli add FILE NAME URL [PATH [EXTENSION]]
       quorndale-cli remove FILE NAME [PATH [EXTENSION]]
       quorndale-cli export [--plain] --format json|csv FILE
       quorndale-cli import --format json|csv FILE INPUT
       quorndale-cli --help
)";

const std::string helpText = std::string(usageText) + R"(
Reads, edits and writes Quorndale list files, and composes and opens links
from them.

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
  open FILE NAME [PATH [EXTENSION]]
                 Compose the link as link does and open it with xdg-open, as
                 one argument and without a shell, waiting for xdg-open to
                 end. A link that begins with "-" is refused.
  ls FILE [TEXT] Print one line per application, its name, a tab and its URL,
                 in the order they are stored; with TEXT, only those whose
                 name or URL contains TEXT, ignoring case.
  add FILE NAME URL [PATH [EXTENSION]]
                 Add the application NAME with URL at the end of the list,
                 with PATH and EXTENSION under it. When an application called
                 NAME is in the list already, its URL must be URL; then PATH is
                 added to the first such application, or, when it has PATH
                 already, EXTENSION to its first path PATH. When all of it is
                 there already, nothing is changed and a note says so. Blank
                 values are refused, and so are values that the list file
                 can't keep as written (see Values).
  remove FILE NAME [PATH [EXTENSION]]
                 Remove the first application called NAME; with PATH only its
                 first path PATH, and with EXTENSION only that path's first
                 extension EXTENSION.
  export --format json|csv FILE
                 Print the records of FILE as JSON or as CSV (see Formats).
  import --format json|csv FILE INPUT
                 Add the records in INPUT ("-" for standard input) at the end
                 of FILE, in their order. An INPUT that is malformed or holds
                 a value that add would refuse changes nothing, and the
                 message names its line.

  add, remove and import save FILE at once, in the encrypted form. A window
  that has the list open takes the change in, and a change that someone else
  saved to FILE meanwhile is kept.

Options:
  --plain        FILE (for write: OUTPUT) is in the plain form and no password
                 is asked. Without it, it is in the encrypted form. Not for
                 add, remove and import.
  --scheme none|http|https
                 link, open: the scheme put before the URL (default: https).
  --port PORT    link, open: the port, a whole number, put after the URL in
                 place of one "/" it ends with. Digits of any script count;
                 single underscores between digits are ignored. A PORT that
                 is not a whole number is left out, as the main window does
                 when it empties its port entry: a warning says so, and the
                 link is the one the window then shows.
  --format json|csv
                 export, import: the form of the records.
  -h, --help     Print this help and exit.

Options may stand anywhere among the arguments; "--" ends them.

Formats:
  json  An array of applications:
          [{"name": "...", "url": "...",
            "paths": [{"path": "...", "extensions": ["...", ...]}, ...]}, ...]
        On import, "paths" and "extensions" may be left out; other keys are
        refused.
  csv   RFC 4180, with the header name,url,path,extension: one row per
        extension, one per path without extensions, and one per application
        without paths, whose path and extension are empty. Export ends lines
        with CR LF; import takes CR LF or LF. On import, the rows of one name
        and URL, in any order, make one application, and its rows of one
        path make one path.

Values:
  Names, URLs, paths and extensions are stored as given. A value is blank
  when nothing is left of it once white space is trimmed. The list file has
  no escaping, so some values would read back changed, or make the file
  unreadable: values that hold its closing tags ("[/Name]", "[/URI]" and
  the like); names, URLs and extensions that begin with a tab or end with a
  blank, a tab or a line break; paths with ">" or ","; extensions with ",",
  ">" or a leading "<". Such values are refused, and the message says how
  the value would read back.

Password:
  Asked on the terminal without echo (for write: twice). When standard input
  is not a terminal, the password is its first line, without the line end,
  of at most 4096 bytes; write and import then take INPUT from a file, not
  "-". An empty line is the empty password. The password is never taken from
  the command line or the environment.

Files:
  FILE, INPUT and OUTPUT must be regular files or symbolic links to them; a
  FIFO, a device or a socket is an error, and is never written over.

Exit status:
  0   done
  1   FILE or INPUT can't be taken in the form asked for: a wrong password,
      or a file in the other form
  2   an error: a file that can't be read or written, malformed list text or
      INPUT, a value that is refused, an application called NAME with
      another URL (add), an opener that fails (open), no password, or
      passwords that do not match
  3   link, open, remove: NAME, PATH or EXTENSION is not in the list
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
    std::optional<std::string_view> format;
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
                                        std::pair{std::string_view("--port"), &port},
                                        std::pair{std::string_view("--format"), &format}}) {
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
    // FILE NAME [PATH [EXTENSION]], from operand `at` on.
    auto target = [&](std::size_t at) {
        inv.name = rest[at];
        if (rest.size() > at + 1)
            inv.path = std::string(rest[at + 1]);
        if (rest.size() > at + 2)
            inv.extension = std::string(rest[at + 2]);
    };

    struct Shape {
        std::string_view name;
        Command command;
        std::size_t least, most;
        bool plain, link, format;
    };
    static constexpr Shape shapes[] = {
            {"show", Command::Show, 1, 1, true, false, false},
            {"write", Command::Write, 2, 2, true, false, false},
            {"link", Command::Link, 2, 4, true, true, false},
            {"open", Command::Open, 2, 4, true, true, false},
            {"ls", Command::List, 1, 2, true, false, false},
            {"add", Command::Add, 3, 5, false, false, false},
            {"remove", Command::Remove, 2, 4, false, false, false},
            {"export", Command::Export, 1, 1, true, false, true},
            {"import", Command::Import, 2, 2, false, false, true},
    };
    const Shape *shape = nullptr;
    for (const Shape &candidate : shapes)
        if (candidate.name == command)
            shape = &candidate;
    if (!shape)
        return UsageError{"unknown command " + quoted(command)};
    if (auto error = count(shape->least, shape->most))
        return *error;
    inv.command = shape->command;
    inv.file = rest[0];
    switch (inv.command) {
    case Command::Write:
        inv.input = rest[0];
        inv.file = rest[1];
        break;
    case Command::Link:
    case Command::Open:
    case Command::Remove:
        target(1);
        break;
    case Command::List:
        if (rest.size() > 1)
            inv.text = std::string(rest[1]);
        break;
    case Command::Add:
        inv.name = rest[1];
        inv.url = rest[2];
        if (rest.size() > 3)
            inv.path = std::string(rest[3]);
        if (rest.size() > 4)
            inv.extension = std::string(rest[4]);
        break;
    case Command::Import:
        inv.input = rest[1];
        break;
    default:
        break;
    }

    const std::string prefix = std::string(command) + ": ";
    if (!shape->link && (scheme || port))
        return UsageError{prefix + (scheme ? "--scheme" : "--port") + " is only for link and open"};
    if (!shape->format && format)
        return UsageError{prefix + "--format is only for export and import"};
    if (!shape->plain && inv.plain)
        return UsageError{prefix + "--plain is not for add, remove and import, which save the encrypted form"};
    if (shape->format && !format)
        return UsageError{prefix + "--format json or --format csv is needed"};
    if (format) {
        if (*format == "json")
            inv.format = Format::Json;
        else if (*format == "csv")
            inv.format = Format::Csv;
        else
            return UsageError{"--format must be json or csv, not " + quoted(*format)};
    }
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
    if (inv.command != Command::Write && inv.file == "-")
        return UsageError{prefix + "FILE must be a file, not \"-\""};
    return inv;
}

} // namespace Cli
