#include "password.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <termios.h>
#include <unistd.h>

namespace Cli {

namespace {

// The terminal's settings while echo is off, for the signal handler to put back.
termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

constexpr int restoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreAndDie(int signal)
{
    if (echoIsOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void say(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(std::size_t(n));
    }
}

// One line of standard input without its line end, read a byte at a time so that nothing
// after it is taken. Nothing at all before the end of input gives nothing.
std::optional<std::string> readLine()
{
    std::string line;
    line.reserve(256);
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (!any)
        return std::nullopt;
    if (line.ends_with('\r'))
        line.pop_back();
    return line;
}

// Turns the terminal's echo off for its lifetime, and back on if a signal ends the program.
class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHONL);
        struct sigaction action {};
        action.sa_handler = restoreAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(restoringSignals); ++i)
            sigaction(restoringSignals[i], &action, &previous_[i]);
        handlersSet_ = true;
        echoIsOff = 1;
        // Flushing drops what was typed before the prompt: it was shown on the screen.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
            error_ = std::strerror(errno);
    }

    ~EchoOff()
    {
        if (echoIsOff)
            tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoIsOff = 0;
        if (handlersSet_)
            for (std::size_t i = 0; i < std::size(restoringSignals); ++i)
                sigaction(restoringSignals[i], &previous_[i], nullptr);
    }

    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    const std::string &error() const { return error_; }

private:
    std::string error_;
    bool handlersSet_ = false;
    struct sigaction previous_[std::size(restoringSignals)] {};
};

std::variant<std::string, PasswordError> askTerminal(bool confirm)
{
    EchoOff quiet;
    if (!quiet.error().empty())
        return PasswordError{"cannot turn off the terminal's echo: " + quiet.error()};
    auto ask = [](std::string_view prompt) {
        say(prompt);
        std::optional<std::string> line = readLine();
        // The Return key wasn't echoed either.
        say("\n");
        return line;
    };
    std::optional<std::string> password = ask("Password: ");
    if (!password)
        return PasswordError{"no password given"};
    if (confirm) {
        std::optional<std::string> again = ask("Repeat the password: ");
        const bool same = again && *again == *password;
        if (again)
            wipe(*again);
        if (!same) {
            wipe(*password);
            return PasswordError{"the passwords do not match"};
        }
    }
    return std::move(*password);
}

} // namespace

bool inputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::variant<std::string, PasswordError> readPassword(bool confirm)
{
    if (inputIsTerminal())
        return askTerminal(confirm);
    std::optional<std::string> line = readLine();
    if (!line)
        return PasswordError{"no password: standard input is empty"};
    return std::move(*line);
}

void wipe(std::string &password)
{
    explicit_bzero(password.data(), password.size());
    password.clear();
}

} // namespace Cli
