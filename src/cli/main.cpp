// quorndale-cli: shows, writes and composes links from list files without the window.
#include "arguments.h"
#include "commands.h"

#include <csignal>
#include <string_view>
#include <vector>

int main(int argc, char **argv)
{
    // A file-size limit then fails the write with "file too large" instead of ending the
    // program, and the save says so.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = Cli::parseArguments(args);
    if (const auto *error = std::get_if<Cli::UsageError>(&parsed))
        return Cli::usageError(error->message);
    return Cli::run(std::get<Cli::Invocation>(parsed));
}
