#pragma once
// What quorndale-cli does once its command line is read.

#include "arguments.h"

#include <string_view>

namespace Cli {

enum Exit : int {
    Done = 0,
    NotTaken = 1, // the file can't be taken in the form asked for
    Failed = 2,   // can't read or write, malformed text, no password
    NotFound = 3, // link: no such application, path or extension
    BadUsage = 64,
};

// A line on standard error, after the program's name.
void complain(std::string_view message);

// Reports a usage error with the usage lines; gives the exit status.
int usageError(std::string_view message);

int run(const Invocation &invocation);

} // namespace Cli
