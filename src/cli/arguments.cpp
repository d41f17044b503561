/*
 * Holds the help text and turns the command line's words into an Invocation or a UsageError.
 * parseArguments makes one pass over the words: options go into local optionals or into the
 * Invocation's flags, and everything else is kept as an operand. It then looks up the first
 * operand in a table of commands that gives each command its operand counts and the options it
 * takes. It fills the Invocation from the operands and checks the options against that table.
 * Value checks for --format, --scheme and --port follow, and last it refuses "-" where a file is
 * needed. The first failed check is the error reported.
 */
#include "arguments.h"

#include "layout.h"
#include "link.h"

#include <algorithm>
#include <vector>

namespace Cli {

// The text printed for --help and the user's account of the whole program; the operand counts and
// option rules it gives for parsing match the shapes table and checks in parseArguments below, so
// a change to one needs the same change in the other.
const std::string helpText = R"(Usage: quorndale-cli show [--plain] FILE
       quorndale-cli write [--plain | --sealed] [--unseal] INPUT OUTPUT
       quorndale-cli link [--plain] [--scheme none|http|https] [--port PORT]
                          FILE NAME [PATH [EXTENSION]]
       quorndale-cli open [--plain] [--scheme none|http|https] [--port PORT]
                          FILE NAME [PATH [EXTENSION]]
       quorndale-cli ls [--plain] FILE [TEXT]
       quorndale-cli add FILE NAME URL [PATH [EXTENSION]]
       quorndale-cli remove FILE NAME [PATH [EXTENSION]]
       quorndale-cli export [--plain] --format json|csv FILE
       quorndale-cli import --format json|csv FILE INPUT
       quorndale-cli merge [--dry-run] [--base BASE] FILE COPY...
       quorndale-cli --help | --version

Reads, edits and writes Quorndale list files, and composes and opens links
from them.

Commands:
  show FILE      Print the records of the list file FILE in the plain form, in
                 the order they are stored.
  write INPUT OUTPUT
                 Read records in the plain form from the file INPUT ("-" for
                 standard input) and save them as the list file OUTPUT, which
                 must be a file, not "-": in the encrypted form, with --sealed
                 in the sealed form, with --plain in the plain form. OUTPUT is
                 replaced in one step; if saving fails it stays as it was. An
                 empty INPUT is the empty list. The encrypted form of the
                 empty list is an empty file, which carries no password until
                 the list's first change: a note says so. The sealed form
                 keeps the password. A sealed OUTPUT, or one known sealed (see
                 Sealed lists), is written in another form only with --unseal.
  link FILE NAME [PATH [EXTENSION]]
                 Print the link that the main window shows for the first
                 application called NAME in FILE, with the first path of that
                 application whose text is PATH, and EXTENSION, which must be
                 one of that path's extensions. Texts must match exactly.
  open FILE NAME [PATH [EXTENSION]]
                 Compose the link as link does and hand it to xdg-open, as one
                 argument and without a shell, in a session of its own, so
                 that a Ctrl+C here doesn't reach the browser. A failure that
                 xdg-open reports within about 2 seconds is shown; if it still
                 runs then, it has the link, and open ends without waiting for
                 it. An empty link, and one that begins with "-", are refused.
  ls FILE [TEXT] Print one line per application, its name, a tab and its URL,
                 in the order they are stored; with TEXT, only those whose
                 name or URL contains TEXT, ignoring case. When TEXT matches
                 none, the exit status is 1, as grep has it.
  add FILE NAME URL [PATH [EXTENSION]]
                 Add the application NAME with URL at the end of the list,
                 with PATH and EXTENSION under it. When an application called
                 NAME is in the list already, its URL must be URL; then PATH is
                 added to the first such application, or, when it has PATH
                 already, EXTENSION to its first path PATH. When all of it is
                 there already, nothing is changed and a note says so. Blank
                 values are refused, and so are records that the list file
                 can't keep as written (see Values).
  remove FILE NAME [PATH [EXTENSION]]
                 Remove the first application called NAME; with PATH only its
                 first path PATH, and with EXTENSION only that path's first
                 extension EXTENSION.
  export --format json|csv FILE
                 Print the records of FILE as JSON or as CSV (see Formats).
  import --format json|csv FILE INPUT
                 Add the records in INPUT ("-" for standard input) at the end
                 of FILE, in their order. INPUT is checked whole before the
                 password is asked: one that is malformed, or holds a record
                 that add would refuse, changes nothing, and the message names
                 its line. CSV import names each row that joins an application
                 or a path begun further up, not on the row just before it.
                 Either import warns of each application whose name and URL
                 FILE had already, and says how much it added.
  merge FILE COPY...
                 Merge each COPY, another copy of the list (one that a sync
                 tool left beside it in a conflict, a backup), into FILE. With
                 the version both started from, each side's additions and
                 removals stand: the changes from that version to COPY are
                 made in FILE, and what one side removed and the other changed
                 (a path added under it) is kept, and said. That version is
                 BASE when given; for a conflict copy of FILE, the version of
                 it that this computer remembers reading or saving before its
                 own side's changes that lies nearest the other side (see
                 History). Without one, merge adds what COPY has and FILE
                 lacks: applications at the end, paths and extensions under
                 the first application of the same name and URL; a removal
                 here can't be told from an addition there, so what comes
                 back may be what was removed on purpose. COPY and
                 BASE must open with FILE's password, in FILE's form (an empty
                 BASE in any form). Prints a line for each thing done, and the
                 counts. A conflict copy of FILE in its folder is moved into
                 ".merged" beside it afterwards, and kept there; one that is
                 gone already (another program took it in) is passed over with
                 a note.

  add, remove, import and merge save FILE at once, in its own form, while they
  hold the lock of its folder: they decide on the list as it is then, so that
  a change that a window or another quorndale-cli saved meanwhile is kept.
  While another program is saving a list of that folder they wait, and say so;
  after 60 seconds they give up and change nothing. write waits the same way.
  They, and a write over an existing list, warn when a sync tool left conflict
  copies of FILE beside it, and name the merge command that takes them in.

Options:
  --plain        FILE (for write: OUTPUT) is in the plain form and no password
                 is asked. Without it, FILE opens with its password in its own
                 form, encrypted or sealed. Not for add, remove, import and
                 merge.
  --sealed       write: OUTPUT is written in the sealed form. Not with --plain.
  --unseal       write: OUTPUT may be a sealed list, or one known sealed, and
                 is written all the same in the encrypted form (with --plain,
                 in the plain form); it is no longer known sealed. Without it,
                 such an OUTPUT is refused.
  --accept-unsealed
                 FILE (and merge's COPY) may be a list known sealed that is
                 empty, cut short or in another form now (see Sealed lists):
                 it is taken all the same, and an edit saves it sealed again,
                 under the password typed. Not for write.
  --scheme none|http|https
                 link, open: the scheme put before the URL (default: https).
  --port PORT    link, open: the port, a whole number, put after the URL in
                 place of one "/" it ends with. Digits of any script count;
                 single underscores between digits are ignored. A blank PORT is
                 no port; any other that is not a whole number is a usage
                 error.
  --format json|csv
                 export, import: the form of the records.
  --dry-run      merge: print what would be merged, and change nothing.
  --base BASE    merge: the version FILE and COPY started from; git's %O.
  -h, --help     Print this help and exit.
  --version      Print the version and exit.

Options may stand anywhere among the arguments; "--" ends them.

Forms:
  encrypted  What the window writes: the plain text in hex, under a digest of
             the password.
  sealed     The plain text encrypted under a key made from the password
             (Argon2id, XChaCha20-Poly1305); any change to the file is
             noticed.
  plain      Tagged text that anyone can read.
  Every command opens encrypted and sealed lists alike, and every edit keeps
  the list's form. A file that starts as a sealed list cut short or with its
  first line changed is damaged (status 2), not a wrong password.

Sealed lists:
  The list files you open or save sealed are remembered, per user and
  computer, in $XDG_STATE_HOME/quorndale (by default ~/.local/state/quorndale):
  the path of the file and the salt of its key. A list remembered so that is
  empty, cut short or in another form now may have been replaced by someone
  who could write it; every command refuses it (status 2), unless given
  --accept-unsealed, so that the password's digest never lands in its place.
  An older copy of the same sealed list put back is not noticed, nor is
  anything on another computer or after the state folder was deleted.

Formats:
  json  An array of applications:
          [{"name": "...", "url": "...",
            "paths": [{"path": "...", "extensions": ["...", ...]}, ...]}, ...]
        Export writes the keys in this order. On import, "paths" and
        "extensions" may be left out; other keys, a key twice in one object,
        a lone surrogate ("\ud800") and a control character written raw
        inside a string are refused.
  csv   RFC 4180, with the header name,url,path,extension: one row per
        extension, one per path without extensions, and one per application
        without paths, whose path and extension are empty. Export ends lines
        with CR LF; import takes CR LF or LF. On import, the rows of one name
        and URL, in any order, make one application, and its rows of one
        path make one path.

Values:
  Names, URLs, paths and extensions are stored as given. A value is blank
  when nothing is left of it once white space is trimmed; blank values are
  refused. The list file has no escaping, so some records would read back
  changed, or make the file unreadable: values that hold its tags ("[/Name]",
  "[/URI]" and the like); names, URLs and extensions that begin with a tab or
  end with a blank, a tab or a line break; paths with ">", and paths with ","
  that have no extensions; extensions with ",", ">" or a leading "<". Such
  records are refused whole, and the message names the value and why.

Output:
  ls, link and the messages show each value on one line, with its control
  characters escaped as in C ("\t", "\x1b"). show and export print values as
  they are, except to a terminal, where control characters other than tab and
  line feed are escaped.

Password:
  Asked on the terminal without echo (for write: twice). When standard input
  is not a terminal, the password is its first line, without the line end,
  of at most 4096 bytes; write and import then take INPUT from a file, not
  "-". An empty line is the empty password. When QUORNDALE_ASKPASS names a
  program, it is run instead, without a shell, with the prompt ("Password for
  FILE: ") as its one argument, as ssh runs SSH_ASKPASS; the first line it
  prints is the password. The password is never taken from the command line
  or the environment.

History:
  The versions of a list that add, remove, import, merge and the window read
  or save are remembered in $XDG_STATE_HOME/quorndale/history (by default
  ~/.local/state), a folder for its owner alone, sealed under a key made from
  the list's own key: at most 50 versions and 64 MiB per list, fewer for
  large lists. Nothing is remembered of a merge with --base.

git:
  In .gitattributes:
    *.cfg merge=quorndale diff=quorndale
  In the git config:
    merge.quorndale.driver = quorndale-cli merge --base %O %A %B
    diff.quorndale.textconv = quorndale-cli show
  with QUORNDALE_ASKPASS set. The merge writes the result into %A in its
  form; git counts it clean when the exit status is 0.

Files:
  FILE, INPUT, OUTPUT, COPY and BASE must be regular files or symbolic links
  to them; a FIFO, a device or a socket is an error, and is never written
  over.

Exit status:
  0   done
  1   FILE, INPUT, COPY or BASE can't be taken in the form asked for: a wrong
      password, a file in another form, a sealed list damaged where a
      wrong password looks the same; ls: TEXT matches no application
  2   an error: a file that can't be read or written, malformed list text or
      INPUT, a damaged list file, a value that is refused, an application
      called NAME with another URL (add), an opener that fails (open), no
      password, passwords that do not match, another program that kept the
      folder locked, a list known sealed that is not sealed now (without
      --accept-unsealed), write over a sealed list (without --unseal)
  3   link, open, remove: NAME, PATH or EXTENSION is not in the list
  4   merge: merged and saved, but something that one side removed and the
      other changed was kept; look at it (git takes this for a conflict)
  64  wrong usage
)";

namespace {

// Pairs the word accepted after --scheme with the text stored in Invocation::prefix.
struct Scheme {
    std::string_view option;
    std::string_view prefix;
};

// The values of the window's scheme choice; "none" is a blank, which trims to nothing.
constexpr Scheme schemes[] = {{"none", " "}, {"http", "http://"}, {"https", "https://"}};

// Puts text the user typed into a usage message through Layout::quote, for unknown options,
// commands and bad option values.
std::string quoted(std::string_view s) { return Layout::quote(s); }

} // namespace

// args must not hold the program name, since the first operand is taken as the command. Options
// are only collected while scanning; whether the command takes them is checked after the command
// is known, so an option may stand before the command word.
std::variant<Invocation, UsageError> parseArguments(std::span<const std::string_view> args)
{
    // Receives the flag options as they are met; the operand fields are filled once the command is
    // known.
    Invocation inv;
    // The non-option words in their order, including "-" and all words after "--"; the first is
    // the command, the rest follow it.
    std::vector<std::string_view> operands;
    // The four value options are held as optionals so that a second occurrence is noticed and
    // their checks can wait until the command is known.
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> port;
    std::optional<std::string_view> format;
    std::optional<std::string_view> base;
    // The form an option names; the other form option, if any, is refused below.
    std::optional<Form> form;
    std::optional<Form> otherForm;
    // After "--", every word is an operand even if it begins with "-".
    bool optionsEnded = false;

    // i is also advanced inside the loop when an option takes the next word as its value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" is an operand (standard input for INPUT), as is any word not starting with
        // "-".
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            operands.push_back(arg);
            continue;
        }
        // "--" itself is dropped and becomes no operand.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Returns at once with command Help and leaves the remaining words unread. So a later bad
        // option is never reported, but an unknown option before "--help" has already returned an
        // error.
        if (arg == "-h" || arg == "--help")
            return Invocation{};
        // Like help, this ends the scan at once, so operands and other options are ignored.
        if (arg == "--version") {
            Invocation version;
            version.command = Command::Version;
            return version;
        }
        // The first form option is kept. Repeating it is accepted, and a differing one sets
        // otherForm: for "--plain --sealed", form is Plain and otherForm is Sealed.
        if (arg == "--plain" || arg == "--sealed") {
            const Form named = arg == "--plain" ? Form::Plain : Form::Sealed;
            if (form && *form != named)
                otherForm = named;
            form = form.value_or(named);
            continue;
        }
        // The flags below are only recorded here; the commands that may carry them are checked
        // after the scan.
        if (arg == "--dry-run") {
            inv.dryRun = true;
            continue;
        }
        if (arg == "--unseal") {
            inv.unseal = true;
            continue;
        }
        if (arg == "--accept-unsealed") {
            inv.acceptUnsealed = true;
            continue;
        }
        // Options with a value: "--name value" or "--name=value"; the value may begin with "-".
        bool matched = false;
        // Tries each value option in turn; slot points at the local optional that receives the
        // value.
        for (auto [optionName, slot] :
             {std::pair{std::string_view("--scheme"), &scheme}, std::pair{std::string_view("--port"), &port},
              std::pair{std::string_view("--format"), &format}, std::pair{std::string_view("--base"), &base}}) {
            std::optional<std::string_view> value;
            if (arg == optionName) {
                // "--port" as the last word has no value to take.
                if (i + 1 == args.size())
                    return UsageError{std::string(optionName) + " needs a value"};
                // The next word is taken even if it starts with "-", so "--port -1" yields "-1"
                // and that word is not seen as an option.
                value = args[++i];
            } else if (arg.starts_with(optionName) && arg.size() > optionName.size() && arg[optionName.size()] == '=') {
                value = arg.substr(optionName.size() + 1);
            } else {
                // Not this option; try the next name.
                continue;
            }
            // Refuses a second occurrence in either spelling, e.g. "--port 80 --port=81".
            if (*slot)
                return UsageError{std::string(optionName) + " given twice"};
            *slot = value;
            // Stops the name loop once one option has taken the word.
            matched = true;
            break;
        }
        // Any other word starting with "-", such as "-x" or "--plan", ends parsing with an error.
        if (!matched)
            return UsageError{"unknown option " + quoted(arg)};
    }

    // Reached with only options, e.g. "--plain" alone, since help and version returned earlier.
    if (operands.empty())
        return UsageError{"no command given"};
    const std::string_view command = operands.front();
    // rest excludes the command word, so rest[0] is FILE (INPUT for write).
    const std::span<const std::string_view> rest = std::span(operands).subspan(1);
    // FILE NAME [PATH [EXTENSION]], from operand `at` on.
    auto target = [&](std::size_t at) {
        inv.name = rest[at];
        if (rest.size() > at + 1)
            inv.path = std::string(rest[at + 1]);
        if (rest.size() > at + 2)
            inv.extension = std::string(rest[at + 2]);
    };

    // Which options each command takes.
    enum Takes { PlainForm = 1, SealedForm = 2, LinkOptions = 4, FormatOption = 8, DryRun = 16, Base = 32 };
    // least and most bound the operands after the command word; takes is an OR of Takes bits.
    struct Shape {
        std::string_view name;
        Command command;
        std::size_t least, most;
        int takes;
    };
    // Help and Version are absent, so they are reached only through their options; "help" as a
    // word is an unknown command. merge's most is the largest size_t, so any number of COPY
    // operands is taken.
    static constexpr Shape shapes[] = {
            {"show", Command::Show, 1, 1, PlainForm},
            {"write", Command::Write, 2, 2, PlainForm | SealedForm},
            {"link", Command::Link, 2, 4, PlainForm | LinkOptions},
            {"open", Command::Open, 2, 4, PlainForm | LinkOptions},
            {"ls", Command::List, 1, 2, PlainForm},
            {"add", Command::Add, 3, 5, 0},
            {"remove", Command::Remove, 2, 4, 0},
            {"export", Command::Export, 1, 1, PlainForm | FormatOption},
            {"import", Command::Import, 2, 2, FormatOption},
            {"merge", Command::Merge, 2, std::size_t(-1), DryRun | Base},
    };
    // The names are distinct, so at most one entry matches.
    const Shape *shape = nullptr;
    for (const Shape &candidate : shapes)
        if (candidate.name == command)
            shape = &candidate;
    if (!shape)
        return UsageError{"unknown command " + quoted(command)};
    // Usage errors about one command start with its name, e.g. "link: too few arguments".
    const std::string prefix = std::string(command) + ": ";
    // For example, "link a.cfg" leaves rest with one operand, fewer than link's least of 2.
    if (rest.size() < shape->least)
        return UsageError{prefix + "too few arguments"};
    if (rest.size() > shape->most)
        return UsageError{prefix + "too many arguments"};
    inv.command = shape->command;
    // Every command needs at least one operand, so rest[0] exists here.
    inv.file = rest[0];
    switch (inv.command) {
    // write's operands are INPUT then OUTPUT, and OUTPUT is the list file written.
    case Command::Write:
        inv.input = rest[0];
        inv.file = rest[1];
        break;
    // These three share the FILE NAME [PATH [EXTENSION]] layout, with NAME at rest[1].
    case Command::Link:
    case Command::Open:
    case Command::Remove:
        target(1);
        break;
    // ls's optional TEXT; without it text stays empty and every application is listed.
    case Command::List:
        if (rest.size() > 1)
            inv.text = std::string(rest[1]);
        break;
    // The target layout shifted by one for URL: FILE NAME URL [PATH [EXTENSION]].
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
    // Everything after FILE is a COPY; least of 2 ensures there is at least one.
    case Command::Merge:
        inv.copies.assign(rest.begin() + 1, rest.end());
        if (base)
            inv.base = std::string(*base);
        break;
    default:
        break;
    }

    // The checks that follow run in a fixed order, and the first that fails is the one reported;
    // for example, "show --format xml" reports that --format is only for export and import, not
    // that xml is invalid.
    if (!(shape->takes & LinkOptions) && (scheme || port))
        return UsageError{prefix + (scheme ? "--scheme" : "--port") + " is only for link and open"};
    if (!(shape->takes & FormatOption) && format)
        return UsageError{prefix + "--format is only for export and import"};
    if (!(shape->takes & DryRun) && inv.dryRun)
        return UsageError{prefix + "--dry-run is only for merge"};
    // Tested by command rather than by a Takes bit, since only write takes it.
    if (inv.unseal && inv.command != Command::Write)
        return UsageError{prefix + "--unseal is only for write"};
    if (inv.acceptUnsealed && inv.command == Command::Write)
        return UsageError{prefix + "--accept-unsealed is not for write, which replaces OUTPUT; --unseal is"};
    if (!(shape->takes & Base) && base)
        return UsageError{prefix + "--base is only for merge"};
    // Reported only after the "only for" checks above have passed.
    if (otherForm)
        return UsageError{prefix + "--plain and --sealed exclude each other"};
    // --unseal writes a sealed OUTPUT in another form, which --sealed contradicts.
    if (inv.unseal && form == Form::Sealed)
        return UsageError{prefix + "--unseal and --sealed exclude each other"};
    // Only write has SealedForm; reading commands open a list in whatever form it has.
    if (form == Form::Sealed && !(shape->takes & SealedForm))
        return UsageError{prefix + "--sealed is only for write; a list opens in its own form"};
    // Commands that edit a list with a password lack PlainForm.
    if (form == Form::Plain && !(shape->takes & PlainForm))
        return UsageError{prefix
                          + "--plain is not for add, remove, import and merge, which edit lists with a password"};
    // Without a form option the form is Encrypted, which for reading stands for any form with a
    // password.
    inv.form = form.value_or(Form::Encrypted);
    // export and import need a format; json is never assumed for them.
    if ((shape->takes & FormatOption) && !format)
        return UsageError{prefix + "--format json or --format csv is needed"};
    // Reached only for export and import, since --format elsewhere was refused above.
    if (format) {
        if (*format == "json")
            inv.format = Format::Json;
        else if (*format == "csv")
            inv.format = Format::Csv;
        else
            return UsageError{"--format must be json or csv, not " + quoted(*format)};
    }
    if (scheme) {
        // Options are distinct, so at most one entry matches.
        const Scheme *found = nullptr;
        for (const Scheme &s : schemes)
            if (s.option == *scheme)
                found = &s;
        if (!found)
            return UsageError{"--scheme must be none, http or https, not " + quoted(*scheme)};
        inv.prefix = found->prefix;
    }
    // A blank port is an empty port entry: no port.
    if (port && !Link::strip(*port).empty() && !Link::readport(*port))
        return UsageError{"--port must be a whole number, not " + quoted(*port)};
    // The port is kept as typed, blank or not, for link and open to handle; it was checked to be
    // blank or a whole number on the line above.
    if (port)
        inv.port = *port;
    // write's INPUT may be "-", but its OUTPUT may not.
    if (inv.command == Command::Write && inv.file == "-")
        return UsageError{"write: OUTPUT must be a file, not \"-\""};
    // Any one "-" among the copies refuses the whole merge.
    if (inv.command == Command::Merge && std::find(inv.copies.begin(), inv.copies.end(), "-") != inv.copies.end())
        return UsageError{"merge: COPY must be a file, not \"-\""};
    // inv.base is set only for merge, so this test only ever applies to merge.
    if (inv.base == "-")
        return UsageError{"merge: BASE must be a file, not \"-\""};
    // For the commands other than write, "-" reaches here as an ordinary operand and would be
    // taken for FILE.
    if (inv.command != Command::Write && inv.file == "-")
        return UsageError{prefix + "FILE must be a file, not \"-\""};
    // Every check passed; the Invocation holds copies of the values it needs, not views into args.
    return inv;
}

} // namespace Cli
