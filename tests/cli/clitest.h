#pragma once
// What the companion's tests share: lists to run it on, a scratch folder, and ways to run
// the built program (on a pipe, or as a terminal's foreground job).
#include "decode.h"
#include "encode.h"
#include "testprint.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace CliTest {

inline const Apps printerList{{"printer01 web", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}}}};

// Not in name order, with values the plain form keeps as they are.
inline const Apps mixedList{
        {"zeta", "https://zeta.example/", {}},
        {"Drucker \u00fc", "drucker\u00e9", {{"\u00fcbersicht", {"\u6587", "txt"}}, {"leer", {}}}},
        {"alpha", "alpha", {{"a", {}}, {"b", {"c"}}}},
};

// Values that CSV must quote.
inline const Apps specialList{
        {"core, router", "http://r/", {}},
        {"say \"hi\"", "u", {{"p", {}}}},
        {"two\nlines", "u2", {{"p", {"a", "b"}}, {"q", {}}}},
};

// Two applications of one name, two paths of one text, and a path that may hold "," only
// because it has an extension.
inline Apps editList()
{
    return {
            {"printer01 web", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}, {"status", {"xml"}}}},
            {"nas", "https://nas.local/", {}},
            {"nas", "https://second.local/", {{"files", {}}}},
            {"sheet", "https://sheet/", {{"a,b", {"csv"}}}},
    };
}

// The shared list with a change made to its values.
template <typename Change>
Apps editedList(Change change)
{
    AppValues apps = toValues(editList());
    change(apps);
    return toRecords(apps);
}

// The columns of an edit's table, for checkEdit.
inline void editColumns()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<Apps>("after"); // empty: the file is as it was, byte for byte
    QTest::addColumn<QString>("message");
}

// Standard error is one line of the companion's own that holds `message`, or nothing when
// `message` is empty.
inline bool saidOnly(const QByteArray &err, const QString &message)
{
    if (message.isEmpty())
        return err.isEmpty();
    return err.startsWith("quorndale-cli: ") && err.count('\n') == 1 && QString::fromUtf8(err).contains(message);
}

// A name that would retitle the terminal and turn its text red if shown as it is.
namespace Evil {
inline const QString name = QStringLiteral("evil \x1b]0;pwned\x07\x1b[31m");
}

// A list and a copy of it that has an application, a path and an extension more.
inline Apps mergeList() { return {{"wiki", "https://wiki/", {{"doku", {"php"}}}}, {"nas", "https://nas/", {}}}; }

inline Apps mergeCopy()
{
    return {
            {"wiki", "https://wiki/", {{"doku", {"php", "html"}}, {"admin", {}}}},
            {"nas", "https://nas/", {}},
            {"router", "http://r/", {{"cgi", {"cgi"}}}},
    };
}

// Waits up to 5 s until another process holds a lock on `path` (a folder or a file).
inline bool heldElsewhere(const QString &path)
{
    for (int i = 0; i < 500; ++i) {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            return true;
        ::usleep(10000);
    }
    return false;
}

struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline QByteArray bytes(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }

inline std::string readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll().toStdString();
}

inline bool writeAll(const QString &path, const std::string &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes(content)) == qint64(content.size());
}

inline std::string encrypted(const Apps &apps, const std::string &password)
{
    return Encode::enc(Encode::plainform(apps), Encode::passdigest(password));
}

// What a name is, without following a symbolic link: "fifo", "socket", "file", "->target".
inline QString kindOf(const QString &path)
{
    struct stat st {};
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0)
        return "missing";
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.toLocal8Bit().constData(), target, sizeof target);
        return "->" + QString::fromLocal8Bit(target, n < 0 ? 0 : n);
    }
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    if (S_ISSOCK(st.st_mode))
        return "socket";
    if (S_ISCHR(st.st_mode))
        return "character device";
    return S_ISREG(st.st_mode) ? "file" : "other";
}

// Waits up to `ms` for `fd` to be readable.
inline bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {}
    return n > 0;
}

// Reads what a terminal shows until `text` appears after `from`; false after 20 s without it.
inline bool readUntil(int master, QByteArray &seen, const QByteArray &text, qsizetype from = 0)
{
    while (seen.indexOf(text, from) < 0) {
        if (!readable(master, 20000))
            return false;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, n);
    }
    return true;
}

// A job-control shell in miniature on a pseudo-terminal of its own: it runs the program as
// the terminal's foreground job, says when the job stops, brings it back to the foreground
// on request as `fg` does, and says how it ended. A real foreground job matters: the kernel
// discards the terminal's stop signals for a job whose process group is orphaned.
class TerminalJob {
public:
    ~TerminalJob()
    {
        if (shell_ > 0) {
            ::kill(shell_, SIGKILL);
            ::waitpid(shell_, nullptr, 0);
        }
        for (int fd : {master_, control_, status_})
            if (fd >= 0)
                ::close(fd);
    }

    // False when this machine has no pseudo-terminals.
    bool start(const QString &workDir, const QStringList &args)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return false;
        // All the shell needs is made now: after fork it makes only async-signal-safe calls.
        const QByteArray terminal = ptsname(master_);
        const QByteArray folder = workDir.toLocal8Bit();
        QList<QByteArray> words{QByteArray(QUORNDALE_CLI)};
        for (const QString &arg : args)
            words << arg.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int toShell[2];
        int fromShell[2];
        if (::pipe2(toShell, O_CLOEXEC) != 0 || ::pipe2(fromShell, O_CLOEXEC) != 0)
            return false;

        shell_ = ::fork();
        if (shell_ == 0) {
            std::signal(SIGCHLD, SIG_DFL);
            std::signal(SIGTTOU, SIG_IGN); // a shell takes its terminal back from the background
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // A session leader without a terminal gets the first one it opens.
            if (::setsid() < 0)
                ::_exit(120);
            const int tty = ::open(terminal.constData(), O_RDWR);
            if (tty < 0)
                ::_exit(121);
            ::ioctl(tty, TIOCSCTTY, 0);
            const pid_t job = ::fork();
            if (job == 0) {
                ::setpgid(0, 0);
                ::tcsetpgrp(tty, ::getpid());
                std::signal(SIGTTOU, SIG_DFL);
                ::dup2(tty, 0);
                ::dup2(tty, 1);
                ::dup2(tty, 2);
                if (::chdir(folder.constData()) != 0)
                    ::_exit(122);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            ::setpgid(job, job);
            ::tcsetpgrp(tty, job);
            for (;;) {
                int st = 0;
                if (::waitpid(job, &st, WUNTRACED) < 0) {
                    if (errno == EINTR)
                        continue;
                    ::_exit(123);
                }
                if (WIFSTOPPED(st)) {
                    ::tcsetpgrp(tty, ::getpgrp());
                    char c = 'S';
                    if (::write(fromShell[1], &c, 1) != 1 || ::read(toShell[0], &c, 1) != 1)
                        ::_exit(124);
                    ::tcsetpgrp(tty, job);
                    ::kill(-job, SIGCONT);
                    continue;
                }
                const char report[2] = {'X', char(WIFEXITED(st) ? WEXITSTATUS(st) : 200)};
                ::_exit(::write(fromShell[1], report, 2) == 2 ? 0 : 125);
            }
        }
        ::close(toShell[0]);
        ::close(fromShell[1]);
        control_ = toShell[1];
        status_ = fromShell[0];
        return shell_ > 0;
    }

    int master() const { return master_; }

    // 'S' when the job stopped, 'X' when it ended; 0 when the shell said nothing in 20 s.
    char event()
    {
        char c = 0;
        return readable(status_, 20000) && ::read(status_, &c, 1) == 1 ? c : 0;
    }
    int exitStatus()
    {
        char c = 0;
        return readable(status_, 20000) && ::read(status_, &c, 1) == 1 ? int(static_cast<unsigned char>(c)) : -1;
    }
    void foreground() { QCOMPARE(::write(control_, "f", 1), ssize_t(1)); }

private:
    int master_ = -1;
    int control_ = -1;
    int status_ = -1;
    pid_t shell_ = -1;
};

} // namespace CliTest

using namespace CliTest;

// A scratch folder for one test program, and the built companion run in it.
class CliFixture : public QObject {
protected:
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // The records of an encrypted list file in the scratch folder.
    Apps recordsOf(const QString &name, const std::string &password = "pw") const
    {
        const OpenResult result = Decode::fileopen(QDir(dir.path()).filePath(name).toStdString(),
                                                   ListKey::encrypted(Encode::passdigest(password)));
        if (const Apps *apps = std::get_if<Apps>(&result))
            return *apps;
        return {{"<not readable>", "", {}}};
    }

    // Runs the program in the scratch folder with `input` on a pipe as standard input.
    Result run(const QStringList &args, const QByteArray &input = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        return runIn(dir.path(), args, input, environment);
    }

    Result runIn(const QString &folder, const QStringList &args, const QByteArray &input = {},
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessEnvironment(environment);
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

    // A file that holds a password line, for standard input.
    QString passwordFile(const std::string &password)
    {
        const QString file = path(QString::fromStdString("password " + password));
        return writeAll(file, password + "\n") ? file : QString();
    }

    // Runs an edit of the row's arguments on a fresh copy of the shared list: its status, its
    // one-line message, and the file after it (byte for byte as it was, when `after` is empty).
    void checkEdit(const QString &command)
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(Apps, after);
        QFETCH(QString, message);

        const std::string before = encrypted(editList(), "pw");
        QVERIFY(writeAll(path("list.cfg"), before));
        const Result r = run(QStringList{command, "list.cfg"} + args, "pw\n");
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(saidOnly(r.err, message), r.err);
        if (after.empty())
            QCOMPARE(readAll(path("list.cfg")), before);
        else
            QCOMPARE(recordsOf("list.cfg"), after);
    }
};
