#pragma once
// What quorndale-cli does once its command line is read.

#include "arguments.h"
#include "fileio.h"
#include "form.h"
#include "records.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Cli {

enum Exit : int {
    Done = 0,
    NotTaken = 1,  // the file can't be taken in the form asked for
    NoMatch = 1,   // ls: TEXT matches nothing, as grep says it
    Failed = 2,    // can't read or write, malformed text, a refused value, no password
    NotInList = 3, // no such application, path or extension
    Unclean = 4,   // merge: done, but something removed on one side and changed on the other was kept
    BadUsage = 64,
};

// A line on standard error, after the program's name; control characters are escaped, so
// that it stays one line and a value can't steer the terminal.
void complain(std::string_view message);

// Reports a usage error and where help is; gives the exit status.
int usageError(std::string_view message);

int run(const Invocation &invocation);

// Shared by the commands. Those that give a variant with an int have said what went wrong
// when they give the exit status.

// The password of `file`, from an askpass program, the terminal or standard input; or the
// exit status after saying what went wrong.
std::variant<std::string, int> askPassword(bool confirm, const std::string &file = {});

// A list as it was opened: its records, the key of its form, and what the file was.
struct Listed {
    Apps apps;
    ListKey key;
    FileIo::Identity identity;
};

// Opens `file` in the plain form for Form::Plain, else with `password` in its own form.
std::variant<Listed, int> openList(const std::string &file, Form form, std::string_view password);

// Says why `file` can't be read before anything is asked: it is missing, or no regular
// file. Gives the exit status then.
std::optional<int> unreadable(const std::string &file);

// Whether `file` is a list known sealed that is not sealed now, which the command line
// accepts (--accept-unsealed); or, when it doesn't, the exit status after saying so.
std::variant<bool, int> replaced(const Invocation &inv, const std::string &file);

// Gives a list opened in another form than the sealed one a sealed key made from the
// password, for its next save (SealedLists::resealKey).
std::optional<int> reseal(Listed &listed, std::string_view password);

// Opens FILE as the command line asks, asking its password unless it is plain; a FILE that
// can't be read is said before the password is asked; a list known sealed that is not
// sealed now is refused unless accepted, and then, with `sealAgain`, gets a sealed key from
// the password for its next save.
std::variant<Listed, int> readList(const Invocation &inv, bool sealAgain = false);

// Says why FILE could not be taken in the form asked for.
std::string wrongForm(const std::string &file, Form form);

// The whole of INPUT: standard input for "-", else a regular file, read without blocking.
std::variant<std::string, int> readWhole(const std::string &input);

// How INPUT is named in messages.
std::string inputName(const std::string &input);

// Text on standard output, whole, or false after saying why not.
bool printOut(std::string_view text);

// Said once when a command has waited a second for another program's save in the folder of
// `file`.
std::function<void()> waitingNote(const std::string &file);

// Says that another program kept the folder of `file` locked; gives the exit status.
int lockStayedBusy(const std::string &file);

// Warns of the conflict copies that sync tools left beside `file`, all but those of `except`, and
// names the command that takes in their changes.
void warnConflictCopies(const std::string &file, const std::vector<std::string> &except = {});

// The edits, which save through the list's owner.
int add(const Invocation &inv);
int remove(const Invocation &inv);
int import(const Invocation &inv);
int merge(const Invocation &inv);

} // namespace Cli
