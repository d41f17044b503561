// quorndale-bench-peak COMMAND [ARG...]: runs COMMAND, its output and messages to
// /dev/null, and prints its peak resident memory in KiB. A small process of its own, because
// a process's peak starts from its parent's when it is started by exec: started by the large
// bench process, the command would count the bench's peak as its own.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: quorndale-bench-peak COMMAND [ARG...]\n", stderr);
        return 64;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (const int error = posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ); error != 0) {
        std::fprintf(stderr, "quorndale-bench-peak: cannot start %s: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quorndale-bench-peak: %s failed (status %d)\n", argv[1], status);
        return 1;
    }
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
