#pragma once
// Handing a link to the desktop's opener and letting go of it. The opener runs in a session
// of its own, so that a Ctrl+C in the terminal it was started from doesn't reach the browser
// it starts; what it writes to standard error goes to an anonymous memory file, read once it
// has ended, never to a pipe: the browser keeps that standard error, and its writes would
// fail once nobody reads a pipe. Nothing here waits: callers poll.

#include "fileio.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <sys/types.h>

namespace Handover {

// The desktop's opener.
inline constexpr const char *opener = "xdg-open";

// How long a caller looks for a failure of the opener before it counts the link as handed
// over: an opener that fails does so at once, one that works may run as long as the browser.
inline constexpr std::chrono::milliseconds grace{2000};

// The first line a program wrote to standard error, and how it ended (as waitpid says).
struct Exited {
    std::string program;
    int status = 0;
    std::string firstLine;
};

// Still running.
struct Running {
    friend bool operator==(Running, Running) = default;
};

// Lost sight of it: it was reaped elsewhere.
struct Lost {
    std::string message;
};

// A started program. Dropping it while the program runs leaves the program running; a
// long-lived caller keeps polling until it has ended, so that it doesn't stay a zombie.
class Child {
public:
    pid_t pid() const { return pid_; }

private:
    Child(pid_t pid, FileIo::Fd errors, std::string program)
        : pid_(pid), errors_(std::move(errors)), program_(std::move(program))
    {
    }
    friend std::variant<Child, std::string> start(const std::string &program, const std::string &argument);
    friend std::variant<Running, Exited, Lost> poll(Child &child);

    pid_t pid_ = -1;
    FileIo::Fd errors_; // the memory file that is its standard error
    std::string program_;
    std::optional<Exited> exited_;
};

// Starts `program`, found in PATH, with `argument` as its only argument and without a shell:
// in a session of its own, standard input and output /dev/null, standard error a memory
// file, no other open file, signals as they are by default. The child, or why it could not
// start ("could not start xdg-open: no such file or directory").
std::variant<Child, std::string> start(const std::string &program, const std::string &argument);

// Whether the child has ended, without waiting; once it has, the same Exited every time.
std::variant<Running, Exited, Lost> poll(Child &child);

bool succeeded(const Exited &exited);

// A failure in words: the first line the program wrote, else what the opener's exit status
// means, else the status or the signal that ended it.
std::string failure(const Exited &exited);

} // namespace Handover
