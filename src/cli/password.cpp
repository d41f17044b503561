#include "password.h"

#include "fileio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace Cli {

namespace {

// Enough for any password a person types or a tool generates; a longer line (or an endless
// stream such as /dev/zero) is refused instead of being read without end.
constexpr std::size_t maxPasswordBytes = 4096;

// The terminal's settings before and while echo is off, for the signal handlers.
termios savedTerminal;
termios quietTerminal;
// Echo is to be off (a prompt is running), and whether it is off right now.
volatile sig_atomic_t quietWanted = 0;
volatile sig_atomic_t terminalQuiet = 0;
// The prompt to show again after a stop, and how many times the program was continued.
const char *volatile currentPrompt = nullptr;
volatile sig_atomic_t continuedCount = 0;

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int stoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void say(std::string_view text) { FileIo::writeAll(STDERR_FILENO, text); }

// Only the foreground job may change the terminal. A terminal that is not the controlling
// one (no job control) counts as ours.
bool inForeground()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

extern "C" void restoreAndDie(int signal)
{
    if (terminalQuiet && inForeground())
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Ctrl-Z at the prompt: give the shell its terminal back as it was, stop, and on continuing
// in the foreground turn echo off again and ask again. Continued in the background, the
// terminal is left alone; the next read stops the program again until it is brought back.
extern "C" void stopQuietly(int signal)
{
    const int savedErrno = errno;
    if (terminalQuiet && inForeground()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalQuiet = 0;
    }
    struct sigaction stop {};
    struct sigaction mine {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(signal, &stop, &mine);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    std::raise(signal);
    // The signal is blocked in its handler: unblocking delivers it, and the program stops here.
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    sigprocmask(SIG_BLOCK, &just, nullptr);
    sigaction(signal, &mine, nullptr);
    if (quietWanted && inForeground()) {
        // Flushing drops what was typed while stopped: it was shown on the screen.
        terminalQuiet = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietTerminal);
        continuedCount = continuedCount + 1;
        if (const char *prompt = currentPrompt)
            say(prompt);
    }
    errno = savedErrno;
}

enum class LineError { Empty, TooLong };

// One line of standard input without its line end ("\n" or "\r\n"), read a byte at a time
// so that nothing after it is taken. Nothing at all before the end of input is Empty. On a
// terminal, a line begun before a stop is dropped: the terminal forgot the rest of it.
std::variant<std::string, LineError> readLine()
{
    std::string line;
    line.reserve(256);
    bool any = false;
    sig_atomic_t seen = continuedCount;
    for (;;) {
        char c;
        const ssize_t n = FileIo::readSome(STDIN_FILENO, &c, 1);
        if (n <= 0)
            break;
        if (seen != continuedCount) {
            seen = continuedCount;
            line.clear();
        }
        any = true;
        if (c == '\n')
            break;
        // Room for the "\r" of a "\r\n" line end.
        if (line.size() > maxPasswordBytes) {
            explicit_bzero(line.data(), line.size());
            return LineError::TooLong;
        }
        line.push_back(c);
    }
    if (line.ends_with('\r'))
        line.pop_back();
    if (line.size() > maxPasswordBytes) {
        explicit_bzero(line.data(), line.size());
        return LineError::TooLong;
    }
    if (!any)
        return LineError::Empty;
    return line;
}

PasswordError tooLong()
{
    return PasswordError{"the password line is longer than " + std::to_string(maxPasswordBytes) + " bytes"};
}

// Turns the terminal's echo off for its lifetime: back on if a signal ends the program, and
// for the time the program is stopped.
class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        quietTerminal = savedTerminal;
        quietTerminal.c_lflag &= ~tcflag_t(ECHO | ECHONL);
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        for (int s : endingSignals)
            sigaddset(&action.sa_mask, s);
        for (int s : stoppingSignals)
            sigaddset(&action.sa_mask, s);
        action.sa_flags = SA_RESTART;
        std::size_t i = 0;
        action.sa_handler = restoreAndDie;
        for (int s : endingSignals)
            sigaction(s, &action, &previous_[i++]);
        action.sa_handler = stopQuietly;
        for (int s : stoppingSignals)
            sigaction(s, &action, &previous_[i++]);
        handlersSet_ = true;
        quietWanted = 1;
        terminalQuiet = 1;
        // Flushing drops what was typed before the prompt: it was shown on the screen.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietTerminal) != 0)
            error_ = std::strerror(errno);
    }

    ~EchoOff()
    {
        quietWanted = 0;
        currentPrompt = nullptr;
        if (terminalQuiet)
            tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalQuiet = 0;
        if (handlersSet_) {
            std::size_t i = 0;
            for (int s : endingSignals)
                sigaction(s, &previous_[i++], nullptr);
            for (int s : stoppingSignals)
                sigaction(s, &previous_[i++], nullptr);
        }
    }

    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    const std::string &error() const { return error_; }

private:
    std::string error_;
    bool handlersSet_ = false;
    struct sigaction previous_[std::size(endingSignals) + std::size(stoppingSignals)]{};
};

std::variant<std::string, PasswordError> askTerminal(bool confirm)
{
    EchoOff quiet;
    if (!quiet.error().empty())
        return PasswordError{"cannot turn off the terminal's echo: " + quiet.error()};
    auto ask = [](const char *prompt) {
        currentPrompt = prompt;
        say(prompt);
        auto line = readLine();
        currentPrompt = nullptr;
        // The Return key wasn't echoed either.
        say("\n");
        return line;
    };
    auto password = ask("Password: ");
    if (auto *error = std::get_if<LineError>(&password))
        return *error == LineError::TooLong ? tooLong() : PasswordError{"no password given"};
    std::string &first = std::get<std::string>(password);
    if (confirm) {
        auto again = ask("Repeat the password: ");
        std::string *second = std::get_if<std::string>(&again);
        const bool same = second && *second == first;
        if (second)
            wipe(*second);
        if (!same) {
            wipe(first);
            if (auto *error = std::get_if<LineError>(&again); error && *error == LineError::TooLong)
                return tooLong();
            return PasswordError{"the passwords do not match"};
        }
    }
    return std::move(first);
}

// The first line an askpass program prints, read from a pipe; what follows is read and
// dropped, so that the program is not stopped by a full pipe, up to a bound.
std::variant<std::string, PasswordError> askProgram(const char *program, const std::string &prompt)
{
    auto failed = [&](const std::string &why) {
        return PasswordError{std::string("the askpass program ") + program + " " + why};
    };
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return failed(std::string("could not be started: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string name = program;
    std::string shown = prompt;
    char *argv[] = {name.data(), shown.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (error != 0) {
        ::close(out[0]);
        return failed(std::string("could not be started: ") + std::strerror(error));
    }
    std::string line;
    bool ended = false;
    std::size_t seen = 0;
    for (;;) {
        char buffer[512];
        const ssize_t n = FileIo::readSome(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen += std::size_t(n);
        for (ssize_t i = 0; i < n && !ended; ++i) {
            if (buffer[i] == '\n')
                ended = true;
            else if (line.size() <= maxPasswordBytes)
                line.push_back(buffer[i]);
        }
        explicit_bzero(buffer, sizeof buffer);
        if (seen > (std::size_t{1} << 20))
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (line.ends_with('\r'))
        line.pop_back();
    std::optional<PasswordError> wrong;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        wrong = failed(WIFEXITED(status) ? "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                         : "was ended by signal " + std::to_string(WTERMSIG(status)));
    else if (seen == 0)
        wrong = failed("printed no password");
    else if (line.size() > maxPasswordBytes)
        wrong = tooLong();
    if (wrong) {
        wipe(line);
        return *wrong;
    }
    return line;
}

} // namespace

bool inputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::variant<std::string, PasswordError> readPassword(bool confirm, const std::string &prompt)
{
    if (const char *program = std::getenv(askpassVariable); program && *program)
        return askProgram(program, prompt);
    if (inputIsTerminal())
        return askTerminal(confirm);
    auto line = readLine();
    if (auto *error = std::get_if<LineError>(&line))
        return *error == LineError::TooLong ? tooLong() : PasswordError{"no password: standard input is empty"};
    return std::move(std::get<std::string>(line));
}

void wipe(std::string &password)
{
    explicit_bzero(password.data(), password.size());
    password.clear();
}

} // namespace Cli
