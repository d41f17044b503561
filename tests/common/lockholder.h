#pragma once
// Another program holding a lock, as flock(1) holds it: a folder's lock, as a save in another
// copy of the program holds it, or a temporary file's lock, as a live save holds it.

#include <QProcess>
#include <QThread>

#include <chrono>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class LockHolder {
public:
    // Locks `path` (a folder or a file) in another process, which lives until end().
    explicit LockHolder(const std::string &path) : path_(path)
    {
        // Without forking, the process that holds the lock is the one started here.
        process_.start(QStringLiteral("flock"),
                       {QStringLiteral("-x"), QStringLiteral("--no-fork"), QString::fromStdString(path),
                        QStringLiteral("sleep"), QStringLiteral("120")});
    }
    ~LockHolder() { end(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // Whether the other process holds the lock now, waiting a few seconds for it to take it.
    bool holding()
    {
        if (!process_.waitForStarted(5000))
            return false;
        pid_ = pid_t(process_.processId());
        for (int tries = 0; tries < 500; ++tries) {
            if (lockedElsewhere())
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    // Stops the process where it is, as a frozen program would be: it still holds the lock.
    bool stop() { return ::kill(pid_, SIGSTOP) == 0; }

    // Ends it from any thread, as a save that finishes ends; end() then waits for it.
    bool endNow() const { return pid_ > 0 && ::kill(pid_, SIGKILL) == 0; }

    // Ends it; the lock is free once it has ended.
    void end()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    bool lockedElsewhere() const
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return false;
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return busy;
    }

    std::string path_;
    QProcess process_;
    pid_t pid_ = 0;
};
