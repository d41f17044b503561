// quorndale-cli: shows, writes and composes links from list files without the window.
#include "arguments.h"
#include "commands.h"

#include <string_view>
#include <vector>

int main(int argc, char **argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = Cli::parseArguments(args);
    if (const auto *error = std::get_if<Cli::UsageError>(&parsed))
        return Cli::usageError(error->message);
    return Cli::run(std::get<Cli::Invocation>(parsed));
}
