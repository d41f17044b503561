#pragma once
// What quorndale-cli does once its command line is read.

#include "arguments.h"
#include "fileio.h"
#include "form.h"
#include "records.h"

#include <string>
#include <string_view>
#include <variant>

namespace Cli {

enum Exit : int {
    Done = 0,
    NotTaken = 1, // the file can't be taken in the form asked for
    Failed = 2,   // can't read or write, malformed text, a refused value, no password
    NotFound = 3, // no such application, path or extension
    BadUsage = 64,
};

// A line on standard error, after the program's name.
void complain(std::string_view message);

// Reports a usage error with the usage lines; gives the exit status.
int usageError(std::string_view message);

int run(const Invocation &invocation);

// Shared by the commands. Those that give a variant with an int have said what went wrong
// when they give the exit status.

// The password, asked on the terminal or read from standard input; or the exit status
// after saying what went wrong.
std::variant<std::string, int> askPassword(bool confirm);

// What opening FILE as the command line asks gives: in the plain form with --plain, else
// with its password, in its own form.
struct Listed {
    Apps apps;
    ListKey key;
    FileIo::Identity identity;
};
std::variant<Listed, int> readList(const Invocation &inv);

// Says why FILE could not be taken in the form asked for.
std::string wrongForm(const std::string &file, Form form);

// The whole of INPUT: standard input for "-", else a regular file, read without blocking.
std::variant<std::string, int> readWhole(const std::string &input);

// How INPUT is named in messages.
std::string inputName(const std::string &input);

bool printOut(std::string_view text);

// The edits, which save through the list's owner.
int add(const Invocation &inv);
int remove(const Invocation &inv);
int import(const Invocation &inv);

} // namespace Cli
