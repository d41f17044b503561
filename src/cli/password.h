#pragma once
// Taking the password of a list file: from the terminal without echo, or else from the
// first line of standard input. Never from the command line or the environment.

#include <string>
#include <variant>

namespace Cli {

struct PasswordError {
    std::string message;
};

bool inputIsTerminal();

// With `confirm`, a terminal asks twice and the two must match.
std::variant<std::string, PasswordError> readPassword(bool confirm);

// Overwrites a password that is no longer needed.
void wipe(std::string &password);

} // namespace Cli
