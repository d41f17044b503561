/*
 * Starts a program with one argument through posix_spawnp, and polls it without blocking. Its
 * standard error goes to an anonymous memory file, which is read only after the program has ended.
 * start sets up the child's files, signals and session. poll reaps the child with waitpid and
 * WNOHANG, and keeps the Exited result in the Child. failure turns that result into words, taken
 * from the first line of standard error, the signal, or the opener's exit code.
 */
#include "handover.h"

#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Handover {

namespace {

// Enough of what it wrote for a first line.
constexpr std::size_t firstLineBytes = 1024;

// Reads by position from the start, because the child's writes have moved the shared file offset
// to the end. It stops at end of file, at an error, or after 1024 bytes.
std::string firstLineOf(int file)
{
    std::string start(firstLineBytes, '\0');
    std::size_t got = 0;
    while (got < start.size()) {
        const ssize_t n = FileIo::readSomeAt(file, start.data() + got, start.size() - got, off_t(got));
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    start.resize(got);
    // find gives npos when there is no newline, so min then keeps all that was read.
    start.resize(std::min(start.find('\n'), start.size()));
    if (start.ends_with('\r'))
        start.pop_back();
    return start;
}

// What xdg-open's exit statuses mean.
std::string meaning(const std::string &program, int code)
{
    switch (code) {
    case 1:
        return program + " found a mistake in its command line";
    case 2:
        return "no such file (a link without a scheme names a file)";
    case 3:
        return "a program that " + program + " needs is missing";
    case 4:
        return program + " tried, and the opening failed";
    default:
        return {};
    }
}

} // namespace

std::variant<Child, std::string> start(const std::string &program, const std::string &argument)
{
    auto cannot = [&](int error) { return "could not start " + program + ": " + FileIo::describe(error); };
    // MFD_CLOEXEC keeps the memory file out of anything else this process starts; the dup2 below
    // gives the child a copy as standard error without that flag.
    FileIo::Fd errors(::memfd_create("standard error", MFD_CLOEXEC));
    if (errors.get() < 0)
        return cannot(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors.get(), STDERR_FILENO);
    // Nothing else of ours reaches the browser: not a folder's lock, not a window's files.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever the caller ignores or blocks (a file-size limit's signal, say), the opener
    // and the browser get the defaults.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags, the default-signal set and the empty mask above would be ignored;
    // SETSID also starts the new session.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    char *const argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(argument.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, so that number goes straight
    // to cannot.
    const int error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return cannot(error);
    return Child(pid, std::move(errors), program);
}

std::variant<Running, Exited, Lost> poll(Child &child)
{
    if (child.exited_)
        return *child.exited_;
    if (child.pid_ < 0)
        return Lost{"no program was started"};
    int status = 0;
    pid_t got;
    // The call is retried only when a signal interrupts it; 0 means the child is still running.
    while ((got = ::waitpid(child.pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (got == 0)
        return Running{};
    if (got < 0)
        return Lost{"lost sight of " + child.program_ + ": " + FileIo::describe(errno)};
    // The cached result answers every later poll; a second waitpid on a reaped child would fail
    // and report it as lost.
    child.exited_ = Exited{child.program_, status, firstLineOf(child.errors_.get())};
    return *child.exited_;
}

bool succeeded(const Exited &exited) { return WIFEXITED(exited.status) && WEXITSTATUS(exited.status) == 0; }

std::string failure(const Exited &exited)
{
    // A first line made only of spaces and tabs counts as no line.
    if (exited.firstLine.find_first_not_of(" \t") != std::string::npos)
        return exited.firstLine;
    if (WIFSIGNALED(exited.status)) {
        const int signal = WTERMSIG(exited.status);
        return exited.program + " ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    const int code = WEXITSTATUS(exited.status);
    // Exit codes get words only for the opener; a code meaning() doesn't know falls through to the
    // bare status.
    if (exited.program == opener)
        if (std::string words = meaning(exited.program, code); !words.empty())
            return words;
    return exited.program + " ended with status " + std::to_string(code);
}

} // namespace Handover
