#pragma once
// Taking the password of a list file: from the program that QUORNDALE_ASKPASS names, else
// from the terminal without echo, else from the first line of standard input. Never from the
// command line, and the environment names at most the program that gives it.

#include <string>
#include <variant>

namespace Cli {

struct PasswordError {
    std::string message;
};

bool inputIsTerminal();

// The environment variable that names an askpass program: run without a shell, with the
// prompt as its one argument, as ssh runs SSH_ASKPASS and git GIT_ASKPASS; the first line it
// prints is the password. Those two are not taken: they answer for other passwords.
inline constexpr const char *askpassVariable = "QUORNDALE_ASKPASS";

// With `confirm`, a terminal asks twice and the two must match (an askpass program is asked
// once). `prompt` is what an askpass program shows.
std::variant<std::string, PasswordError> readPassword(bool confirm, const std::string &prompt = "Password: ");

// Overwrites a password that is no longer needed.
void wipe(std::string &password);

} // namespace Cli
