// Runs the built quorndale-cli on list files in a scratch folder.
#include "decode.h"
#include "encode.h"
#include "testprint.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QFile>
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
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Apps)

namespace {

const Apps printerList{{"printer01 web", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}}}};

// Not in name order, with values the plain form keeps as they are.
const Apps mixedList{
        {"zeta", "https://zeta.example/", {}},
        {"Drucker \u00fc", "drucker\u00e9", {{"\u00fcbersicht", {"\u6587", "txt"}}, {"leer", {}}}},
        {"alpha", "alpha", {{"a", {}}, {"b", {"c"}}}},
};

// Values that CSV must quote.
const Apps specialList{
        {"core, router", "http://r/", {}},
        {"say \"hi\"", "u", {{"p", {}}}},
        {"two\nlines", "u2", {{"p", {"a", "b"}}, {"q", {}}}},
};

// Two applications of one name, two paths of one text, and a path that may hold "," only
// because it has an extension.
Apps editList()
{
    return {
            {"printer01 web", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}, {"status", {"xml"}}}},
            {"nas", "https://nas.local/", {}},
            {"nas", "https://second.local/", {{"files", {}}}},
            {"sheet", "https://sheet/", {{"a,b", {"csv"}}}},
    };
}

// A name that would retitle the terminal and turn its text red if shown as it is.
namespace Evil {
const QString name = QStringLiteral("evil \x1b]0;pwned\x07\x1b[31m");
}

// A list and a copy of it that has an application, a path and an extension more.
Apps mergeList()
{
    return {{"wiki", "https://wiki/", {{"doku", {"php"}}}}, {"nas", "https://nas/", {}}};
}

Apps mergeCopy()
{
    return {
            {"wiki", "https://wiki/", {{"doku", {"php", "html"}}, {"admin", {}}}},
            {"nas", "https://nas/", {}},
            {"router", "http://r/", {{"cgi", {"cgi"}}}},
    };
}

// Waits up to 5 s until another process holds a lock on `path` (a folder or a file).
bool heldElsewhere(const QString &path)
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

QByteArray bytes(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }

std::string readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll().toStdString();
}

bool writeAll(const QString &path, const std::string &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes(content)) == qint64(content.size());
}

std::string encrypted(const Apps &apps, const std::string &password)
{
    return Encode::enc(Encode::plainform(apps), Encode::passdigest(password));
}

// What a name is, without following a symbolic link: "fifo", "socket", "file", "->target".
QString kindOf(const QString &path)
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
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

// Reads what a terminal shows until `text` appears after `from`; false after 20 s without it.
bool readUntil(int master, QByteArray &seen, const QByteArray &text, qsizetype from = 0)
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

} // namespace

class TestCli : public QObject {
    Q_OBJECT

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
        if (message.isEmpty())
            QCOMPARE(r.err, QByteArray());
        else
            QVERIFY2(r.err.startsWith("quorndale-cli: ") && r.err.count('\n') == 1
                             && QString::fromUtf8(r.err).contains(message),
                     r.err);
        if (after.empty())
            QCOMPARE(readAll(path("list.cfg")), before);
        else
            QCOMPARE(recordsOf("list.cfg"), after);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void show_data()
    {
        QTest::addColumn<Apps>("apps");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<std::string>("password"); // the file's
        QTest::addColumn<QByteArray>("input");     // standard input

        QTest::newRow("plain") << printerList << true << ""s << QByteArray();
        QTest::newRow("plain, stored order") << mixedList << true << ""s << QByteArray("ignored\n");
        QTest::newRow("encrypted") << printerList << false << "pw"s << QByteArray("pw\n");
        QTest::newRow("encrypted, stored order") << mixedList << false << "pw"s << QByteArray("pw\n");
        QTest::newRow("CR LF line end") << printerList << false << "pw"s << QByteArray("pw\r\n");
        QTest::newRow("no line end") << printerList << false << "pw"s << QByteArray("pw");
        QTest::newRow("only the first line") << printerList << false << "pw"s << QByteArray("pw\nother\n");
        QTest::newRow("blanks kept") << printerList << false << " p w "s << QByteArray(" p w \n");
        QTest::newRow("non-ASCII password") << printerList << false << "p\u00e4ss\u5bc6"s
                                            << QByteArray("p\u00e4ss\u5bc6\n");
        QTest::newRow("empty password") << mixedList << false << ""s << QByteArray("\n");
        QTest::newRow("empty list") << Apps{} << false << "pw"s << QByteArray("pw\n");
    }

    void show()
    {
        QFETCH(Apps, apps);
        QFETCH(bool, plain);
        QFETCH(std::string, password);
        QFETCH(QByteArray, input);

        const std::string plainForm = Encode::plainform(apps);
        QVERIFY(writeAll(path("list.cfg"), plain ? plainForm : encrypted(apps, password)));
        const QStringList args = plain ? QStringList{"show", "--plain", "list.cfg"} : QStringList{"show", "list.cfg"};
        const Result r = run(args, input);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, bytes(plainForm));
    }

    void write_data()
    {
        QTest::addColumn<Apps>("apps");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<bool>("fromStdin");
        QTest::addColumn<std::string>("password");

        QTest::newRow("encrypted") << printerList << false << false << "pw"s;
        QTest::newRow("encrypted, several") << mixedList << false << false << "s\u00e9cret w"s;
        QTest::newRow("encrypted, empty password") << printerList << false << false << ""s;
        QTest::newRow("encrypted, empty list") << Apps{} << false << false << "pw"s;
        QTest::newRow("plain") << mixedList << true << false << ""s;
        QTest::newRow("plain from standard input") << mixedList << true << true << ""s;
        QTest::newRow("plain, empty list from standard input") << Apps{} << true << true << ""s;
    }

    void write()
    {
        QFETCH(Apps, apps);
        QFETCH(bool, plain);
        QFETCH(bool, fromStdin);
        QFETCH(std::string, password);

        const std::string plainForm = Encode::plainform(apps);
        QVERIFY(writeAll(path("in.txt"), plainForm));
        QFile::remove(path("out.cfg"));
        QStringList args{"write"};
        if (plain)
            args << "--plain";
        args << (fromStdin ? "-" : "in.txt") << "out.cfg";
        const QByteArray input = fromStdin ? bytes(plainForm) : plain ? QByteArray() : bytes(password + "\n");

        const Result r = run(args, input);
        // The encrypted form of the empty list is an empty file, which no password opens alone.
        if (apps.empty() && !plain)
            QCOMPARE(r.err, QByteArray("quorndale-cli: note: out.cfg holds the empty list, so it is empty and carries no "
                                       "password until the list's first change; --sealed keeps the password\n"));
        else
            QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray());
        const std::string digest = Encode::passdigest(password);
        QCOMPARE(readAll(path("out.cfg")), plain ? plainForm : Encode::enc(plainForm, digest));
        if (!apps.empty() || !plain) {
            const OpenResult back = Decode::fileopen(path("out.cfg").toStdString(), testKey(digest, !plain));
            QVERIFY(std::holds_alternative<Apps>(back));
            QCOMPARE(std::get<Apps>(back), apps);
        }
    }

    void writeReplacesOnlyOnSuccess()
    {
        const std::string before = encrypted(printerList, "old");
        QVERIFY(writeAll(path("keep.cfg"), before));
        QVERIFY(writeAll(path("bad.txt"), "[App]\n\t[Name]\n\t\tx\n\t[/Name]\n[/App]\n"));
        QCOMPARE(run({"write", "bad.txt", "keep.cfg"}, "pw\n").code, 2);
        QCOMPARE(readAll(path("keep.cfg")), before);

        QVERIFY(writeAll(path("in.txt"), Encode::plainform(mixedList)));
        QCOMPARE(run({"write", "in.txt", "keep.cfg"}, "new\n").code, 0);
        QCOMPARE(readAll(path("keep.cfg")), encrypted(mixedList, "new"));
    }

    // Every outcome but success: the status, a message naming the trouble, nothing on stdout.
    void failures_data()
    {
        QTest::addColumn<std::string>("file"); // content of list.cfg
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const std::string enc = encrypted(printerList, "pw");
        const std::string plain = Encode::plainform(printerList);
        const std::string malformed = "[App]\n\t[Name]\n\t\tx\n\t[/Name]\n[/App]\n";
        const QStringList show{"show", "list.cfg"};
        const QStringList showPlain{"show", "--plain", "list.cfg"};

        QTest::newRow("wrong password") << enc << show << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("password with a blank too many") << enc << show << QByteArray("pw \n") << 1 << "wrong password";
        QTest::newRow("plain file read as encrypted") << plain << show << QByteArray("pw\n") << 1 << "wrong password";
        QTest::newRow("encrypted file read as plain") << enc << showPlain << QByteArray() << 1 << "plain form";
        QTest::newRow("empty file read as plain") << ""s << showPlain << QByteArray() << 1 << "plain form";
        QTest::newRow("link, wrong password") << enc << QStringList{"link", "list.cfg", "printer01 web"}
                                              << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("write, input not plain") << enc << QStringList{"write", "list.cfg", "out.cfg"}
                                                << QByteArray("pw\n") << 1 << "plain form";
        QTest::newRow("missing file") << plain << QStringList{"show", "--plain", "none.cfg"} << QByteArray() << 2
                                      << "Cannot read none.cfg";
        QTest::newRow("missing file, encrypted") << plain << QStringList{"show", "none.cfg"} << QByteArray("pw\n")
                                                 << 2 << "Cannot read none.cfg";
        QTest::newRow("folder") << plain << QStringList{"show", "--plain", "."} << QByteArray() << 2 << "Cannot read";
        QTest::newRow("malformed") << malformed << showPlain << QByteArray() << 2 << "[URL]";
        QTest::newRow("malformed, encrypted") << Encode::enc(malformed, Encode::passdigest("pw")) << show
                                              << QByteArray("pw\n") << 2 << "[URL]";
        QTest::newRow("not UTF-8") << "[App]\xff"s << showPlain << QByteArray() << 2 << "UTF-8";
        QTest::newRow("link, malformed") << malformed << QStringList{"link", "--plain", "list.cfg", "x"}
                                         << QByteArray() << 2 << "[URL]";
        QTest::newRow("write, missing input") << plain << QStringList{"write", "none.txt", "out.cfg"}
                                              << QByteArray("pw\n") << 2 << "Cannot read none.txt";
        QTest::newRow("write, malformed input") << malformed << QStringList{"write", "--plain", "list.cfg", "out.cfg"}
                                                << QByteArray() << 2 << "[URL]";
        QTest::newRow("write, no folder") << plain << QStringList{"write", "--plain", "list.cfg", "no/out.cfg"}
                                          << QByteArray() << 2 << "Cannot save no/out.cfg";
        QTest::newRow("no password") << enc << show << QByteArray() << 2 << "no password";
        QTest::newRow("write, no password") << plain << QStringList{"write", "list.cfg", "out.cfg"} << QByteArray()
                                            << 2 << "no password";
    }

    void failures()
    {
        QFETCH(std::string, file);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, message);

        QVERIFY(writeAll(path("list.cfg"), file));
        QFile::remove(path("out.cfg"));
        const Result r = run(args, input);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("quorndale-cli: ") && r.err.endsWith("\n") && r.err.count('\n') == 1, r.err);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
        QVERIFY(!QFile::exists(path("out.cfg")));
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"rm", "list.cfg"} << "unknown command \"rm\"";
        QTest::newRow("unknown option") << QStringList{"show", "--plan", "list.cfg"} << "unknown option \"--plan\"";
        QTest::newRow("short option") << QStringList{"show", "-p", "list.cfg"} << "unknown option \"-p\"";
        QTest::newRow("show without file") << QStringList{"show", "--plain"} << "too few";
        QTest::newRow("show, two files") << QStringList{"show", "a.cfg", "b.cfg"} << "too many";
        QTest::newRow("write, one file") << QStringList{"write", "in.txt"} << "too few";
        QTest::newRow("write, three files") << QStringList{"write", "a", "b", "c"} << "too many";
        QTest::newRow("write to standard output") << QStringList{"write", "--plain", "in.txt", "-"} << "OUTPUT";
        QTest::newRow("write, password and records both on stdin") << QStringList{"write", "-", "out.cfg"} << "INPUT";
        QTest::newRow("link without name") << QStringList{"link", "list.cfg"} << "too few";
        QTest::newRow("link, five operands") << QStringList{"link", "f", "n", "p", "e", "x"} << "too many";
        QTest::newRow("bad scheme") << QStringList{"link", "--scheme", "ftp", "f", "n"} << "none, http or https";
        QTest::newRow("scheme in capitals") << QStringList{"link", "--scheme=HTTP", "f", "n"} << "none, http or https";
        QTest::newRow("scheme for show") << QStringList{"show", "--scheme", "http", "f"} << "only for link";
        QTest::newRow("port for write") << QStringList{"write", "--port=80", "a", "b"} << "only for link";
        QTest::newRow("port without value") << QStringList{"link", "f", "n", "--port"} << "--port needs a value";
        QTest::newRow("port twice") << QStringList{"link", "--port", "1", "--port=2", "f", "n"} << "twice";
        QTest::newRow("ls, three operands") << QStringList{"ls", "f", "t", "x"} << "too many";
        QTest::newRow("open without name") << QStringList{"open", "f"} << "too few";
        QTest::newRow("add without URL") << QStringList{"add", "f", "n"} << "too few";
        QTest::newRow("add, six operands") << QStringList{"add", "f", "n", "u", "p", "e", "x"} << "too many";
        QTest::newRow("remove, five operands") << QStringList{"remove", "f", "n", "p", "e", "x"} << "too many";
        QTest::newRow("export without format") << QStringList{"export", "f"} << "--format json or --format csv";
        QTest::newRow("import without format") << QStringList{"import", "f", "in.csv"} << "--format json or --format csv";
        QTest::newRow("export, unknown format") << QStringList{"export", "--format=xml", "f"} << "json or csv, not \"xml\"";
        QTest::newRow("import without input") << QStringList{"import", "--format", "csv", "f"} << "too few";
        QTest::newRow("format for ls") << QStringList{"ls", "--format", "csv", "f"} << "only for export and import";
        QTest::newRow("scheme for add") << QStringList{"add", "--scheme", "http", "f", "n", "u"} << "only for link and open";
        QTest::newRow("plain for add") << QStringList{"add", "--plain", "f", "n", "u"} << "--plain is not for add";
        QTest::newRow("plain for import") << QStringList{"import", "--plain", "--format", "csv", "f", "i"}
                                          << "--plain is not for add";
        QTest::newRow("import, password and records both on stdin") << QStringList{"import", "--format", "json", "f", "-"}
                                                                    << "INPUT";
        QTest::newRow("list file on stdin") << QStringList{"ls", "-"} << "FILE must be a file";
        QTest::newRow("port that is no number") << QStringList{"link", "--port", "80a", "f", "n"}
                                                << "--port must be a whole number, not \"80a\"";
        QTest::newRow("port of two numbers") << QStringList{"open", "--port=8 0", "f", "n"}
                                             << "--port must be a whole number";
        QTest::newRow("plain and sealed") << QStringList{"write", "--plain", "--sealed", "a", "b"}
                                          << "--plain and --sealed exclude each other";
        QTest::newRow("sealed for show") << QStringList{"show", "--sealed", "f"} << "--sealed is only for write";
        QTest::newRow("dry run for add") << QStringList{"add", "--dry-run", "f", "n", "u"} << "--dry-run is only for merge";
        QTest::newRow("merge without copy") << QStringList{"merge", "f"} << "merge: too few";
        QTest::newRow("merge, copy on stdin") << QStringList{"merge", "f", "-"} << "COPY must be a file";
        QTest::newRow("plain for merge") << QStringList{"merge", "--plain", "f", "c"} << "--plain is not for";
    }

    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);

        const Result r = run(args, "pw\n");
        QCOMPARE(r.code, 64);
        QCOMPARE(r.out, QByteArray());
        // What is wrong, and where help is: no wall of usage text.
        const QStringList lines = QString::fromUtf8(r.err).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith("quorndale-cli: ") && lines[0].contains(message), r.err);
        QCOMPARE(lines[1], "Try 'quorndale-cli --help' for more information.");
        QCOMPARE(lines[2], QString());
        QVERIFY(!QFile::exists(path("out.cfg")));
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("after a command") << QStringList{"link", "f", "--help"};
        QTest::newRow("despite other faults") << QStringList{"bogus", "--port", "1", "--help"};
    }

    void help()
    {
        QFETCH(QStringList, args);
        const Result r = run(args);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        for (const char *part : {"Usage:", "show", "write", "link", "open", "ls", "add", "remove", "export", "import",
                                 "merge", "--plain", "--sealed", "--scheme", "--port", "--format", "--dry-run",
                                 "--version", "Forms", "Formats", "Values", "Password", "Exit status", "64"})
            QVERIFY2(r.out.contains(part), part);
    }

    void version()
    {
        for (const QStringList &args : {QStringList{"--version"}, QStringList{"show", "--version", "f"}}) {
            const Result r = run(args);
            QCOMPARE(r.code, 0);
            QCOMPARE(r.err, QByteArray());
            QVERIFY2(QRegularExpression("^quorndale-cli [0-9]+\\.[0-9]+\\.[0-9]+\n$").match(r.out).hasMatch(), r.out);
        }
    }

    void link_data()
    {
        QTest::addColumn<QStringList>("args"); // after "link", before the file
        QTest::addColumn<QStringList>("operands");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("message");

        auto row = [](const char *tag, QStringList args, QStringList operands, int code, QByteArray out,
                      QString message = {}) {
            QTest::newRow(tag) << args << operands << code << out << message;
        };
        const QStringList https{"--scheme", "https"};
        const QStringList http{"--scheme=http"};
        const QStringList none{"--scheme", "none"};

        row("https, path and extension", https, {"plain", "status", "html"}, 0, "https://printer01/status.html\n");
        row("none, port, path", none + QStringList{"--port", "81"}, {"slashed", "status"}, 0,
            "printer01:81/status\n");
        row("http, path", http, {"slashed", "status"}, 0, "http://printer01/status\n");
        row("port with blanks", http + QStringList{"--port", " 080 "}, {"admin page"}, 0,
            "http://printer01/admin:80\n");
        row("one slash gives way", none + QStringList{"--port=81"}, {"double"}, 0, "printer01/:81\n");
        row("negative port", {"--port", "-5"}, {"plain"}, 0, "https://printer01:-5\n");
        row("https is the default", {}, {"plain"}, 0, "https://printer01\n");
        row("port in Devanagari digits", {"--port", "\u096e\u0966"}, {"plain", "status"}, 0,
            "https://printer01:80/status\n");
        row("blank port", {"--port", "  "}, {"slashed"}, 0, "https://printer01/\n");
        row("options after the operands", {}, {"slashed", "status", "--scheme", "http", "--port", "8_0"}, 0,
            "http://printer01:80/status\n");
        row("operands after --", {"--"}, {"-dash", "-p", "-e"}, 0, "https://dash/-p.-e\n");
        row("first application of the name", {}, {"twice", "a"}, 0, "https://first/a\n");
        row("first path of the text", {}, {"plain", "status", "html"}, 0, "https://printer01/status.html\n");
        row("extension only in a later path", {}, {"plain", "status", "xml"}, 3, {},
            "the path \"status\" of \"plain\" has no extension \"xml\"");
        row("non-ASCII", {}, {"Drucker \u00fc", "\u00fcbersicht", "\u6587"}, 0,
            "https://drucker\u00e9/\u00fcbersicht.\u6587\n");
        row("unknown name", {}, {"nobody"}, 3, {}, "no application \"nobody\"");
        row("names match exactly", {}, {"Plain"}, 3, {}, "no application \"Plain\"");
        row("unknown path", {}, {"plain", "admin"}, 3, {}, "the application \"plain\" has no path \"admin\"");
        row("unknown extension", {}, {"slashed", "status", "asp"}, 3, {}, "has no extension \"asp\"");
        row("extension of a path without any", {}, {"slashed", "admin", "html"}, 3, {}, "has no extension \"html\"");
    }

    void link()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, operands);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QString, message);

        const Apps apps{
                {"plain", "printer01", {{"status", {"html"}}, {"status", {"xml"}}}},
                {"slashed", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}}},
                {"admin page", "printer01/admin/", {}},
                {"double", "printer01//", {}},
                {"twice", "first/", {{"a", {}}}},
                {"twice", "second/", {{"a", {}}}},
                {"-dash", "dash", {{"-p", {"-e"}}}},
                {"Drucker \u00fc", "drucker\u00e9", {{"\u00fcbersicht", {"\u6587"}}}},
        };
        QVERIFY(writeAll(path("plain.cfg"), Encode::plainform(apps)));
        QVERIFY(writeAll(path("list.cfg"), encrypted(apps, "pw")));

        for (bool plain : {false, true}) {
            const QStringList fileArgs = plain ? QStringList{"--plain", "plain.cfg"} : QStringList{"list.cfg"};
            // "--" must stay right before the operands it guards.
            const Result r = args == QStringList{"--"} ? run(QStringList{"link"} + fileArgs + args + operands, "pw\n")
                                                       : run(QStringList{"link"} + args + fileArgs + operands, "pw\n");
            QCOMPARE(r.code, code);
            QCOMPARE(r.out, out);
            if (message.isEmpty()) {
                QCOMPARE(r.err, QByteArray());
            } else {
                QVERIFY2(r.err.startsWith("quorndale-cli: ") && r.err.count('\n') == 1, r.err);
                QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
            }
        }
    }

    // On a terminal the password is read without echo and the terminal is left as it was.
    void terminalPassword_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<int>("code");

        QTest::newRow("show") << QStringList{"show", "list.cfg"} << QByteArray("s3cret\n") << 1 << 0;
        QTest::newRow("show, wrong password") << QStringList{"show", "list.cfg"} << QByteArray("s3cre7\n") << 1 << 1;
        QTest::newRow("write, repeated") << QStringList{"write", "in.txt", "out.cfg"}
                                         << QByteArray("s3cret\ns3cret\n") << 2 << 0;
        QTest::newRow("write, not repeated right") << QStringList{"write", "in.txt", "out.cfg"}
                                                   << QByteArray("s3cret\ns3cre7\n") << 2 << 2;
    }

    void terminalPassword()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, typed);
        QFETCH(int, prompts);
        QFETCH(int, code);

        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            QSKIP("no pseudo-terminals here");
        const auto closeMaster = qScopeGuard([&] { ::close(master); });
        const QString terminal = QString::fromLocal8Bit(ptsname(master));
        const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        const auto closeSlave = qScopeGuard([&] { ::close(slave); });
        termios before{};
        QVERIFY(tcgetattr(slave, &before) == 0);
        QVERIFY(before.c_lflag & ECHO);

        QVERIFY(writeAll(path("list.cfg"), encrypted(printerList, "s3cret")));
        QVERIFY(writeAll(path("in.txt"), Encode::plainform(printerList)));
        QFile::remove(path("out.cfg"));

        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setStandardInputFile(terminal);
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForStarted());
        // Type only once the prompt shows: echo is off by then.
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        while (!err.contains("Password: ") && p.waitForReadyRead(20000))
            err += p.readAllStandardError();
        QVERIFY2(err.contains("Password: "), err);
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
        QVERIFY(p.waitForFinished(20000));
        err += p.readAllStandardError();

        QCOMPARE(p.exitCode(), code);
        QCOMPARE(err.count("Password: ") + err.count("Repeat the password: "), prompts);
        if (code == 0 && args.first() == "show")
            QCOMPARE(p.readAllStandardOutput(), bytes(Encode::plainform(printerList)));
        if (args.first() == "write")
            QCOMPARE(readAll(path("out.cfg")), code == 0 ? encrypted(printerList, "s3cret") : "<unreadable>"s);

        // Whatever the terminal echoed comes out at the master: not the password.
        QByteArray echoed;
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char buffer[256];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            echoed.append(buffer, n);
        QVERIFY2(!echoed.contains("s3cre"), echoed);

        termios after{};
        QVERIFY(tcgetattr(slave, &after) == 0);
        QCOMPARE(after.c_lflag, before.c_lflag);
    }

    // Only regular files are read or written: anything else is named in the message, the
    // command neither blocks nor replaces it, and no temporary file is left behind.
    void specialFiles_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        QTest::newRow("show, FIFO") << QStringList{"show", "--plain", "fifo"}
                                    << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("show, link to a FIFO") << QStringList{"show", "to-fifo"}
                                              << "Cannot read to-fifo: it is a FIFO, not a list file";
        QTest::newRow("show, socket") << QStringList{"show", "socket"}
                                      << "Cannot read socket: it is a socket, not a list file";
        QTest::newRow("show, link to a device") << QStringList{"show", "to-null"}
                                                << "Cannot read to-null: it is a character device, not a list file";
        QTest::newRow("show, dangling link") << QStringList{"show", "dangling"}
                                             << "Cannot read dangling: no such file or directory";
        QTest::newRow("link, FIFO") << QStringList{"link", "fifo", "printer01 web"}
                                    << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("write over a FIFO") << QStringList{"write", "in.txt", "fifo"}
                                           << "Cannot save fifo: it is a FIFO, not a list file";
        QTest::newRow("write through a link to a FIFO") << QStringList{"write", "--plain", "in.txt", "to-fifo"}
                                                        << "Cannot save to-fifo: it is a FIFO, not a list file";
        QTest::newRow("write over a socket") << QStringList{"write", "--plain", "in.txt", "socket"}
                                             << "Cannot save socket: it is a socket, not a list file";
        QTest::newRow("write through a link into no folder")
                << QStringList{"write", "--plain", "in.txt", "dangling-folder"}
                << "Cannot save dangling-folder: no such file or directory";
        QTest::newRow("write from a FIFO") << QStringList{"write", "--plain", "fifo", "out.cfg"}
                                           << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("write from a link to a device") << QStringList{"write", "to-null", "out.cfg"}
                                                       << "Cannot read to-null: it is a character device, not a list file";
        QTest::newRow("write from a dangling link") << QStringList{"write", "--plain", "dangling", "out.cfg"}
                                                    << "Cannot read dangling: no such file or directory";
    }

    void specialFiles()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);

        QTemporaryDir here;
        QVERIFY(here.isValid());
        auto at = [&](const char *name) { return here.filePath(name).toLocal8Bit(); };
        QVERIFY(::mkfifo(at("fifo"), 0600) == 0);
        QVERIFY(::symlink("fifo", at("to-fifo")) == 0);
        QVERIFY(::symlink("/dev/null", at("to-null")) == 0);
        QVERIFY(::symlink("nowhere.cfg", at("dangling")) == 0);
        QVERIFY(::symlink("nowhere/list.cfg", at("dangling-folder")) == 0);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        const auto closeSocket = qScopeGuard([&] { ::close(sock); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = at("socket");
        QVERIFY(std::size_t(socketPath.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
        QVERIFY(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(printerList)));
        const QDir folder(here.path());
        const QStringList before = folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        QMap<QString, QString> kinds;
        for (const QString &name : before)
            kinds[name] = kindOf(here.filePath(name));

        QProcess p;
        p.setWorkingDirectory(here.path());
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForStarted());
        p.write("pw\npw\n");
        p.closeWriteChannel();
        QVERIFY2(p.waitForFinished(20000), "the command blocked");
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QCOMPARE(err, "quorndale-cli: " + message.toUtf8() + "\n");
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), before);
        for (const QString &name : before)
            QCOMPARE(kindOf(here.filePath(name)), kinds[name]);
        QCOMPARE(kindOf("/dev/null"), QString("character device"));
    }

    // The password line is at most 4096 bytes, so that an endless input ends at once.
    void passwordLine_data()
    {
        QTest::addColumn<QString>("inputFile"); // standard input, or the bytes below
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<std::string>("password"); // of the file
        QTest::addColumn<int>("code");

        const std::string longest(4096, 'p');
        QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << "pw"s << 2;
        QTest::newRow("a byte too long") << QString() << bytes(longest + "p\n") << longest + "p" << 2;
        QTest::newRow("a byte too long, no line end") << QString() << bytes(longest + "p") << longest + "p" << 2;
        QTest::newRow("the longest") << QString() << bytes(longest + "\n") << longest << 0;
        QTest::newRow("the longest, CR LF") << QString() << bytes(longest + "\r\n") << longest << 0;
    }

    void passwordLine()
    {
        QFETCH(QString, inputFile);
        QFETCH(QByteArray, input);
        QFETCH(std::string, password);
        QFETCH(int, code);

        QVERIFY(writeAll(path("list.cfg"), encrypted(printerList, password)));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        if (!inputFile.isEmpty())
            p.setStandardInputFile(inputFile);
        p.start(QStringLiteral(QUORNDALE_CLI), {"show", "list.cfg"});
        QVERIFY(p.waitForStarted());
        if (inputFile.isEmpty()) {
            p.write(input);
            p.closeWriteChannel();
        }
        QVERIFY2(p.waitForFinished(20000), "the password line was read without end");
        QCOMPARE(p.exitCode(), code);
        if (code == 0) {
            QCOMPARE(p.readAllStandardOutput(), bytes(Encode::plainform(printerList)));
        } else {
            QCOMPARE(p.readAllStandardOutput(), QByteArray());
            QCOMPARE(p.readAllStandardError(), QByteArray("quorndale-cli: the password line is longer than 4096 bytes\n"));
        }
    }

    // A file-size limit stops the save at several points of the new file: the old file stays
    // byte for byte, the message names the cause, and no temporary file is left.
    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        const qint64 size = qint64(encrypted(mixedList, "new").size());
        QTest::newRow("no byte fits") << qint64(0);
        QTest::newRow("half fits") << size / 2;
        QTest::newRow("all but the last byte fit") << size - 1;
    }

    void fileSizeLimit()
    {
        QFETCH(qint64, limit);

        QTemporaryDir here;
        QVERIFY(here.isValid());
        const std::string before = encrypted(printerList, "old");
        QVERIFY(writeAll(here.filePath("keep.cfg"), before));
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(mixedList)));

        QProcess p;
        p.setWorkingDirectory(here.path());
        p.setChildProcessModifier([limit] {
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
        p.start(QStringLiteral(QUORNDALE_CLI), {"write", "in.txt", "keep.cfg"});
        QVERIFY(p.waitForStarted());
        p.write("new\n");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.readAllStandardError(), QByteArray("quorndale-cli: Cannot save keep.cfg: file too large\n"));
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(readAll(here.filePath("keep.cfg")), before);
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"in.txt", "keep.cfg"}));
    }

    // Ctrl-Z at a prompt gives the shell its terminal back with echo on; `fg` turns echo off
    // again and shows the prompt again, and the password typed then counts.
    void terminalStop_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("before"); // typed before the stop
        QTest::addColumn<QByteArray>("prompt"); // the prompt at the stop

        QTest::newRow("show") << QStringList{"show", "list.cfg"} << QByteArray() << QByteArray("Password: ");
        QTest::newRow("write, at the repeat") << QStringList{"write", "in.txt", "out.cfg"} << QByteArray("s3cret\n")
                                              << QByteArray("Repeat the password: ");
    }

    void terminalStop()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, prompt);

        QVERIFY(writeAll(path("list.cfg"), encrypted(printerList, "s3cret")));
        QVERIFY(writeAll(path("in.txt"), Encode::plainform(printerList)));
        QFile::remove(path("out.cfg"));

        TerminalJob job;
        if (!job.start(dir.path(), args))
            QSKIP("no pseudo-terminals here");
        const int master = job.master();
        termios initial{};
        QVERIFY(tcgetattr(master, &initial) == 0);
        QVERIFY((initial.c_lflag & (ECHO | ICANON | ISIG)) == (ECHO | ICANON | ISIG));
        QCOMPARE(initial.c_cc[VSUSP], cc_t('Z' - '@'));

        QByteArray shown;
        QVERIFY2(readUntil(master, shown, "Password: "), shown);
        if (!before.isEmpty()) {
            QCOMPARE(::write(master, before.constData(), size_t(before.size())), ssize_t(before.size()));
            QVERIFY2(readUntil(master, shown, prompt), shown);
        }
        termios t{};
        QVERIFY(tcgetattr(master, &t) == 0);
        QVERIFY(!(t.c_lflag & ECHO));

        QCOMPARE(::write(master, "\x1a", 1), ssize_t(1)); // Ctrl-Z
        QCOMPARE(job.event(), 'S');
        QVERIFY(tcgetattr(master, &t) == 0);
        QCOMPARE(t.c_lflag, initial.c_lflag);

        const qsizetype stoppedAt = shown.size();
        job.foreground();
        QVERIFY2(readUntil(master, shown, prompt, stoppedAt), shown);
        QVERIFY(tcgetattr(master, &t) == 0);
        QVERIFY(!(t.c_lflag & ECHO));

        QCOMPARE(::write(master, "s3cret\n", 7), ssize_t(7));
        QCOMPARE(job.event(), 'X');
        QCOMPARE(job.exitStatus(), 0);
        QVERIFY(tcgetattr(master, &t) == 0);
        QCOMPARE(t.c_lflag, initial.c_lflag);
        readUntil(master, shown, "\xff"); // whatever is left to show
        QVERIFY2(!shown.contains("s3cret"), shown);
        if (args.first() == "show")
            QVERIFY2(shown.contains("printer01 web"), shown);
        else
            QCOMPARE(readAll(path("out.cfg")), encrypted(printerList, "s3cret"));
    }

    // ls: one line per application, NAME<tab>URL, in stored order; TEXT picks by name or URL.
    void ls_data()
    {
        QTest::addColumn<QStringList>("text");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("code");

        const QByteArray all = "zeta\thttps://zeta.example/\nDrucker \xc3\xbc\tdrucker\xc3\xa9\nalpha\talpha\n";
        QTest::newRow("all, stored order") << QStringList{} << all << 0;
        QTest::newRow("empty text") << QStringList{""} << all << 0;
        QTest::newRow("name, ignoring case") << QStringList{"ALP"} << QByteArray("alpha\talpha\n") << 0;
        QTest::newRow("URL") << QStringList{"example"} << QByteArray("zeta\thttps://zeta.example/\n") << 0;
        QTest::newRow("non-ASCII, ignoring case") << QStringList{"DRUCKER \u00dc"}
                                                  << QByteArray("Drucker \xc3\xbc\tdrucker\xc3\xa9\n") << 0;
        // As grep says it.
        QTest::newRow("nothing matches") << QStringList{"nobody"} << QByteArray() << 1;
    }

    void ls()
    {
        QFETCH(QStringList, text);
        QFETCH(QByteArray, out);
        QFETCH(int, code);

        QVERIFY(writeAll(path("list.cfg"), encrypted(mixedList, "pw")));
        QVERIFY(writeAll(path("plain.cfg"), Encode::plainform(mixedList)));
        for (const QStringList &file : {QStringList{"list.cfg"}, QStringList{"--plain", "plain.cfg"}}) {
            const Result r = run(QStringList{"ls"} + file + text, "pw\n");
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.code, code);
            QCOMPARE(r.out, out);
        }
    }

    // open hands the composed link to xdg-open as one argument, with no shell, in a session of
    // its own, and lets go: a failure within the grace period is shown in words, an opener
    // still running then is left running. A fake xdg-open first on PATH writes down what it
    // was given and what it runs in.
    void open_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("opener"); // how the fake opener behaves; "missing": there is none
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("opened"); // the opener's arguments; empty: it didn't run
        QTest::addColumn<QString>("message");

        auto row = [](const char *tag, QStringList args, const char *opener, int code, QStringList opened,
                      QString message = {}) { QTest::newRow(tag) << args << opener << code << opened << message; };
        const QStringList printer{"https://printer01/"};
        row("path and extension", {"printer01 web", "status", "html"}, "ok", 0, {"https://printer01/status.html"});
        row("scheme and port", {"--scheme", "http", "--port", "8080", "printer01 web"}, "ok", 0,
            {"http://printer01:8080"});
        row("shell characters", {"shell", "a b;$(touch x)"}, "ok", 0, {"https://h/?q='1' \"2\"|&/a b;$(touch x)"});
        row("fails with a message", {"printer01 web"}, "message", 2, printer,
            "the link \"https://printer01/\" was not opened: xdg-open: no method available for opening it");
        row("fails, no such file", {"--scheme", "none", "printer01 web"}, "2", 2, {"printer01/"},
            "the link \"printer01/\" was not opened: no such file (a link without a scheme names a file)");
        row("fails, a program missing", {"printer01 web"}, "3", 2, printer, "a program that xdg-open needs is missing");
        row("fails, the opening", {"printer01 web"}, "4", 2, printer, "xdg-open tried, and the opening failed");
        row("fails, another status", {"printer01 web"}, "9", 2, printer, "xdg-open ended with status 9");
        row("killed", {"printer01 web"}, "signal", 2, printer, "xdg-open ended by signal 15");
        row("keeps running", {"printer01 web"}, "run", 0, printer);
        row("no opener", {"printer01 web"}, "missing", 2, {}, "could not start xdg-open: no such file or directory");
        row("unknown name", {"nobody"}, "ok", 3, {}, "no application \"nobody\"");
        row("link like an option", {"--scheme", "none", "--", "-dash"}, "ok", 2, {}, "begins with \"-\"");
        row("no link", {"--scheme", "none", "blank"}, "ok", 2, {}, "there is no link to open");
    }

    void open()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, opener);
        QFETCH(int, code);
        QFETCH(QStringList, opened);
        QFETCH(QString, message);

        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // It takes a moment before it writes, so that a companion that doesn't wait is caught.
        // It notes its pid, its session, and where its standard input and error go.
        QVERIFY(writeAll(bin.filePath("xdg-open"), "#!/bin/sh\n"
                                                   "sleep 0.1\n"
                                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OPENED\"\n"
                                                   "read -r stat < /proc/$$/stat\n"
                                                   "set -- $stat\n"
                                                   "printf '%s\\n' $$ $6 \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/2)\" "
                                                   "> \"$OPENED.how\"\n"
                                                   "echo \"$$\" > \"$OPENED.pid\"\n"
                                                   "case $FAKE_OPENER in\n"
                                                   "message) echo 'xdg-open: no method available for opening it' >&2\n"
                                                   "  echo 'a second line' >&2; exit 3 ;;\n"
                                                   "[0-9]) exit $FAKE_OPENER ;;\n"
                                                   "signal) kill -TERM $$ ;;\n"
                                                   "run) exec sleep 30 ;;\n"
                                                   "esac\n"));
        QVERIFY(QFile::setPermissions(bin.filePath("xdg-open"), QFile::ReadOwner | QFile::ExeOwner));
        const Apps apps{
                {"printer01 web", "printer01/", {{"status", {"html"}}}},
                {"shell", "h/?q='1' \"2\"|&", {{"a b;$(touch x)", {}}}},
                {"-dash", "-dash", {}},
                {"blank", " ", {}},
        };
        QVERIFY(writeAll(path("list.cfg"), encrypted(apps, "pw")));
        for (const char *file : {"opened", "opened.how", "opened.pid"})
            QFile::remove(path(file));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("OPENED", path("opened"));
        environment.insert("FAKE_OPENER", opener);
        const QTemporaryDir empty;
        environment.insert("PATH", opener == "missing" ? empty.path() : bin.path() + ":" + environment.value("PATH"));
        QElapsedTimer took;
        took.start();
        const Result r = run(QStringList{"open", "list.cfg"} + args, "pw\n", environment);
        const qint64 ms = took.elapsed();
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QByteArray());
        if (message.isEmpty())
            QCOMPARE(r.err, QByteArray());
        else
            QVERIFY2(r.err.startsWith("quorndale-cli: ") && r.err.count('\n') == 1
                             && QString::fromUtf8(r.err).contains(message),
                     r.err);
        QVERIFY(!QFile::exists(path("x")));
        if (opened.isEmpty()) {
            QVERIFY(!QFile::exists(path("opened")));
            return;
        }
        // A fake that keeps running has the link by the time open lets go.
        const QString got = QString::fromStdString(readAll(path("opened")));
        QCOMPARE(got.split('\n', Qt::SkipEmptyParts), opened);
        const QStringList how = QString::fromStdString(readAll(path("opened.how"))).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(how.size(), 4);
        QCOMPARE(how[1], how[0]); // it leads a session of its own
        QCOMPARE(how[2], "/dev/null");
        QVERIFY2(how[3].startsWith("/memfd:"), qPrintable(how[3]));
        if (opener != "run")
            return;
        // Let go after the grace period, and still running.
        QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
        const pid_t pid = pid_t(std::stol(readAll(path("opened.pid"))));
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, 0), 0);
        ::kill(pid, SIGKILL);
    }

    // add appends an application, or adds the path to the first application of the name, or
    // the extension to its first path of the text; refused values change nothing.
    void add_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<Apps>("after"); // empty: the file is as it was, byte for byte
        QTest::addColumn<QString>("message");

        const Apps base = editList();
        auto with = [&](auto change) {
            Apps apps = base;
            change(apps);
            return apps;
        };
        QTest::newRow("application") << QStringList{"router", "http://router/"} << 0
                                     << with([](Apps &a) { a.push_back({"router", "http://router/", {}}); })
                                     << QString();
        QTest::newRow("application with path and extension")
                << QStringList{"router", "http://router/", "cgi-bin", "cgi"} << 0
                << with([](Apps &a) { a.push_back({"router", "http://router/", {{"cgi-bin", {"cgi"}}}}); })
                << QString();
        QTest::newRow("path to an application")
                << QStringList{"nas", "https://nas.local/", "files"} << 0
                << with([](Apps &a) { a[1].paths.push_back({"files", {}}); }) << QString();
        QTest::newRow("path with extension to an application")
                << QStringList{"nas", "https://nas.local/", "files", "php"} << 0
                << with([](Apps &a) { a[1].paths.push_back({"files", {"php"}}); }) << QString();
        QTest::newRow("extension to the first path of the text")
                << QStringList{"printer01 web", "printer01/", "status", "xml"} << 0
                << with([](Apps &a) { a[0].paths[0].extensions.push_back("xml"); }) << QString();
        QTest::newRow("values kept as given") << QStringList{"  Router \u00e9", "\u00fcber/", " p q", "\u6587"} << 0
                                              << with([](Apps &a) {
                                                     a.push_back({"  Router \u00e9", "\u00fcber/", {{" p q", {"\u6587"}}}});
                                                 })
                                              << QString();
        QTest::newRow("all there already") << QStringList{"printer01 web", "printer01/", "status", "php"} << 0 << Apps{}
                                           << "is in list.cfg already; nothing to add";
        QTest::newRow("application there already") << QStringList{"nas", "https://nas.local/"} << 0 << Apps{}
                                                   << "the application \"nas\" is in list.cfg already";
        QTest::newRow("name with another URL") << QStringList{"nas", "https://second.local/", "files"} << 2 << Apps{}
                                               << "has the URL \"https://nas.local/\", not \"https://second.local/\"";
        QTest::newRow("blank name") << QStringList{" \t", "http://x/"} << 2 << Apps{} << "the name is blank";
        QTest::newRow("blank URL") << QStringList{"x", ""} << 2 << Apps{} << "the URL is blank";
        QTest::newRow("blank path") << QStringList{"nas", "https://nas.local/", " "} << 2 << Apps{}
                                    << "the path is blank";
        QTest::newRow("blank extension") << QStringList{"nas", "https://nas.local/", "p", "\u3000"} << 2 << Apps{}
                                         << "the extension is blank";
        QTest::newRow("name the file can't keep")
                << QStringList{"x ", "http://x/"} << 2 << Apps{}
                << "add: the list file can't keep the name \"x \": it would read back as \"x\"; nothing was changed";
        QTest::newRow("tag in a URL") << QStringList{"x", "a[/URL]b"} << 2 << Apps{}
                                      << "can't keep the URL \"a[/URL]b\": it holds the tag \"[/URL]\"";
        // The whole record is judged: a path may hold "," when it has an extension.
        QTest::newRow("comma in a path") << QStringList{"x", "u", "a,b"} << 2 << Apps{}
                                         << "can't keep the path \"a,b\": a path without extensions can't hold \",\"";
        QTest::newRow("comma in a path with an extension")
                << QStringList{"x", "u", "a,b", "e"} << 0
                << with([](Apps &a) { a.push_back({"x", "u", {{"a,b", {"e"}}}}); }) << QString();
        QTest::newRow("extension to a path with a comma")
                << QStringList{"sheet", "https://sheet/", "a,b", "tsv"} << 0
                << with([](Apps &a) { a[3].paths[0].extensions.push_back("tsv"); }) << QString();
        QTest::newRow("path with a comma there already") << QStringList{"sheet", "https://sheet/", "a,b"} << 0 << Apps{}
                                                         << "the path \"a,b\" of the application \"sheet\" is in";
        QTest::newRow("comma in an extension") << QStringList{"x", "u", "p", "a,b"} << 2 << Apps{}
                                               << "can't keep the extension \"a,b\"";
    }

    void add() { checkEdit("add"); }

    // remove takes the first application of the name, its first path of the text, and that
    // path's first extension of the text.
    void remove_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<Apps>("after"); // empty: the file is as it was, byte for byte
        QTest::addColumn<QString>("message");

        const Apps base = editList();
        auto with = [&](auto change) {
            Apps apps = base;
            change(apps);
            return apps;
        };
        QTest::newRow("first application of the name") << QStringList{"nas"} << 0
                                                       << with([](Apps &a) { a.erase(a.begin() + 1); }) << QString();
        QTest::newRow("first path of the text") << QStringList{"printer01 web", "status"} << 0
                                                << with([](Apps &a) { a[0].paths.erase(a[0].paths.begin()); })
                                                << QString();
        QTest::newRow("extension") << QStringList{"printer01 web", "status", "php"} << 0
                                   << with([](Apps &a) { a[0].paths[0].extensions = {"html"}; }) << QString();
        QTest::newRow("last application") << QStringList{"printer01 web"} << 0
                                          << with([](Apps &a) { a.erase(a.begin()); }) << QString();
        QTest::newRow("no such application") << QStringList{"Nas"} << 3 << Apps{} << "no application \"Nas\"";
        QTest::newRow("no such path") << QStringList{"nas", "files"} << 3 << Apps{}
                                      << "the application \"nas\" has no path \"files\"";
        QTest::newRow("extension only in a later path") << QStringList{"printer01 web", "status", "xml"} << 3 << Apps{}
                                                        << "the path \"status\" of \"printer01 web\" has no extension \"xml\"";
        // What is left must be a record the list file can keep.
        QTest::newRow("last extension of a path with a comma")
                << QStringList{"sheet", "a,b", "csv"} << 2 << Apps{}
                << "remove: the list file can't keep the path \"a,b\": a path without extensions can't hold \",\"; "
                   "nothing was changed";
        QTest::newRow("path with a comma") << QStringList{"sheet", "a,b"} << 0
                                           << with([](Apps &a) { a[3].paths.clear(); }) << QString();
    }

    void remove() { checkEdit("remove"); }

    // The edits and export open the file as the other commands do.
    void editFailures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("add, wrong password") << QStringList{"add", "list.cfg", "n", "u"} << QByteArray("px\n") << 1
                                             << "wrong password";
        QTest::newRow("remove, wrong password") << QStringList{"remove", "list.cfg", "nas"} << QByteArray("px\n") << 1
                                                << "wrong password";
        QTest::newRow("import, wrong password") << QStringList{"import", "--format=json", "list.cfg", "in.json"}
                                                << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("export, wrong password") << QStringList{"export", "--format=csv", "list.cfg"}
                                                << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("add, no password") << QStringList{"add", "list.cfg", "n", "u"} << QByteArray() << 2
                                          << "no password";
        QTest::newRow("add, missing file") << QStringList{"add", "none.cfg", "n", "u"} << QByteArray("pw\n") << 2
                                           << "Cannot read none.cfg: no such file or directory";
        QTest::newRow("remove, FIFO") << QStringList{"remove", "fifo", "nas"} << QByteArray("pw\n") << 2
                                      << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("import from a FIFO") << QStringList{"import", "--format=csv", "list.cfg", "fifo"}
                                            << QByteArray("pw\n") << 2 << "Cannot read fifo: it is a FIFO";
        QTest::newRow("import, missing input") << QStringList{"import", "--format=csv", "list.cfg", "none.csv"}
                                               << QByteArray("pw\n") << 2 << "Cannot read none.csv";
        QTest::newRow("add, file-size limit") << QStringList{"add", "list.cfg", "n", "u"} << QByteArray("pw\n") << 2
                                              << "Cannot save list.cfg: file too large";
        QTest::newRow("import, file-size limit") << QStringList{"import", "--format=json", "list.cfg", "more.json"}
                                                 << QByteArray("pw\n") << 2 << "Cannot save list.cfg: file too large";
    }

    void editFailures()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, message);

        const std::string before = encrypted(editList(), "pw");
        QVERIFY(writeAll(path("list.cfg"), before));
        QVERIFY(writeAll(path("in.json"), "[]"));
        QVERIFY(writeAll(path("more.json"), "[{\"name\": \"n\", \"url\": \"u\"}]"));
        QFile::remove(path("fifo"));
        QVERIFY(::mkfifo(path("fifo").toLocal8Bit().constData(), 0600) == 0);

        // Room for the file as it is, not for a longer one.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        if (QString(QTest::currentDataTag()).contains("file-size limit")) {
            const rlim_t limit = before.size();
            p.setChildProcessModifier([limit] {
                const rlimit size{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &size);
            });
        }
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForStarted());
        p.write(input);
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(20000));
        const Result r{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("quorndale-cli: ") && r.err.count('\n') == 1, r.err);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
        QCOMPARE(readAll(path("list.cfg")), before);
        QCOMPARE(QDir(dir.path()).entryList({".quorndale-*"}, QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(kindOf(path("fifo")), QString("fifo"));
    }

    // export prints the records; CSV quotes what RFC 4180 asks to and ends lines with CR LF.
    void exportCsv()
    {
        QVERIFY(writeAll(path("list.cfg"), encrypted(specialList, "pw")));
        const Result r = run({"export", "--format", "csv", "list.cfg"}, "pw\n");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray("name,url,path,extension\r\n"
                                   "\"core, router\",http://r/,,\r\n"
                                   "\"say \"\"hi\"\"\",u,p,\r\n"
                                   "\"two\nlines\",u2,p,a\r\n"
                                   "\"two\nlines\",u2,p,b\r\n"
                                   "\"two\nlines\",u2,q,\r\n"));
    }

    void exportJson()
    {
        QVERIFY(writeAll(path("list.cfg"), Encode::plainform(specialList)));
        const Result r = run({"export", "--plain", "--format=json", "list.cfg"});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.endsWith("\n"));
        const QJsonDocument expected = QJsonDocument::fromJson("[\n"
            "{\"name\": \"core, router\", \"url\": \"http://r/\", \"paths\": []},\n"
            "{\"name\": \"say \\\"hi\\\"\", \"url\": \"u\", \"paths\": [{\"path\": \"p\", \"extensions\": []}]},\n"
            "{\"name\": \"two\\nlines\", \"url\": \"u2\", \"paths\": [{\"path\": \"p\", \"extensions\": [\"a\", \"b\"]},\n"
            "{\"path\": \"q\", \"extensions\": []}]}]");
        QVERIFY(expected.isArray());
        QCOMPARE(QJsonDocument::fromJson(r.out), expected);
    }

    // import appends the records of INPUT; a malformed INPUT changes nothing and names its line.
    void import_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Apps>("added"); // after the records that were there
        QTest::addColumn<QString>("message"); // empty: success; else exit 2 and the file unchanged
        QTest::addColumn<QByteArray>("said"); // on success: what CSV import says of the rows it merged

        auto ok = [](const char *tag, const char *format, const QByteArray &input, const Apps &added,
                     const QByteArray &said = {}) { QTest::newRow(tag) << format << input << added << QString() << said; };
        auto bad = [](const char *tag, const char *format, const QByteArray &input, const char *message) {
            QTest::newRow(tag) << format << input << Apps{} << message << QByteArray();
        };
        auto summary = [](const char *what) { return "quorndale-cli: in: added " + QByteArray(what) + " to list.cfg\n"; };

        ok("json", "json",
           "[{\"name\": \"nas\", \"url\": \"https://nas/\", \"paths\": [{\"path\": \"files\", \"extensions\": [\"php\", \"html\"]},\n"
            "{\"path\": \"admin\", \"extensions\": []}]},\n"
            "{\"name\": \"router\", \"url\": \"http://r/\", \"paths\": []}]",
           {{"nas", "https://nas/", {{"files", {"php", "html"}}, {"admin", {}}}}, {"router", "http://r/", {}}});
        ok("json, paths and extensions left out", "json",
           "[{\"name\": \"a\", \"url\": \"u\"}, {\"name\": \"b\", \"url\": \"v\", \"paths\": [{\"path\": \"p\"}]}]",
           {{"a", "u", {}}, {"b", "v", {{"p", {}}}}});
        ok("json, a name twice stays twice", "json", "[{\"name\": \"a\", \"url\": \"u\"}, {\"name\": \"a\", \"url\": \"u\"}]",
           {{"a", "u", {}}, {"a", "u", {}}});
        ok("json, escapes", "json", "[{\"name\": \"\\u00fc \\\"q\\\" \\\\\", \"url\": \"u\\/x\"}]", {{"\u00fc \"q\" \\", "u/x", {}}});
        ok("json, empty", "json", "[]", {});
        bad("json, syntax", "json", "[\n {\"name\": \"a\",\n  \"url\": \"u\"\n  \"paths\": []}\n]", "in:4: not JSON: ");
        bad("json, not an array", "json", "\n{\"name\": \"a\", \"url\": \"u\"}", "in:2: the records must be an array");
        bad("json, application not an object", "json", "[\n {\"name\": \"a\", \"url\": \"u\"},\n \"b\"\n]",
            "in:3: an application must be an object");
        bad("json, name missing", "json", "[\n {\"url\": \"u\"}\n]", "in:2: \"name\" is missing");
        bad("json, URL not a string", "json", "[{\"name\": \"a\",\n  \"url\": 5}]", "in:2: \"url\" must be a string");
        bad("json, unknown key", "json", "[{\"name\": \"a\", \"url\": \"u\",\n  \"extensions\": []}]",
            "in:2: unknown key \"extensions\"");
        bad("json, paths not an array", "json", "[{\"name\": \"a\", \"url\": \"u\",\n \"paths\": \"p\"}]",
            "in:2: \"paths\" must be an array");
        bad("json, extension not a string", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [\n {\"path\": \"p\", \"extensions\": [\n \"x\",\n 5]}]}]",
            "in:4: an extension must be a string");
        bad("json, blank extension", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [\n {\"path\": \"p\", \"extensions\": [\n \"x\",\n \" \"]}]}]",
            "in:4: the extension is blank");
        bad("json, second application blank", "json", "[{\"name\": \"a\", \"url\": \"u\"},\n {\"name\": \"\", \"url\": \"u\"}]",
            "in:2: the name is blank");
        bad("json, a name the file can't keep", "json", "[{\"name\": \"a\", \"url\": \"u\"},\n {\"name\": \"x\\t\", \"url\": \"u\"}]",
            "in:2: the list file can't keep the name \"x\\t\": it would read back as \"x\"");
        bad("json, not UTF-8", "json", "[\n\"\xff\"]", "in:2: not UTF-8");
        // What the JSON reader would take silently.
        bad("json, lone high surrogate", "json", "[{\"name\": \"a\", \"url\": \"u\"},\n {\"name\": \"lone\\ud800x\", \"url\": \"u\"}]",
            "in:2: the escape \\ud800 is half of a surrogate pair, without its other half");
        bad("json, lone low surrogate", "json", "[{\"name\": \"\\udc00\", \"url\": \"u\"}]",
            "in:1: the escape \\udc00 is half of a surrogate pair");
        bad("json, high surrogate before another escape", "json", "[{\"name\": \"a\", \"url\":\n \"\\uD800\\u0041\"}]",
            "in:2: the escape \\uD800 is half of a surrogate pair");
        ok("json, surrogate pair", "json", "[{\"name\": \"\\ud83d\\ude00\", \"url\": \"u\"}]", {{"\U0001F600", "u", {}}});
        bad("json, a key twice", "json", "[{\"name\": \"a\",\n \"url\": \"u\", \"name\": \"b\"}]",
            "in:2: the key \"name\" is given twice in one object");
        bad("json, a key twice through an escape", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [{\"path\": \"p\",\n\"p\\u0061th\": \"q\"}]}]",
            "in:2: the key \"path\" is given twice in one object");
        // The record is judged whole, and the line of the value at fault is named.
        bad("json, a path with a comma and no extensions", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [\n{\"path\": \"p\"},\n{\"path\": \"x,y\"}]}]",
            "in:3: the list file can't keep the path \"x,y\": a path without extensions can't hold \",\"");
        ok("json, a path with a comma and an extension", "json",
           "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [{\"path\": \"x,y\", \"extensions\": [\"e\"]}]}]",
           {{"a", "u", {{"x,y", {"e"}}}}});
        bad("json, an extension the file can't keep", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [{\"path\": \"p\", \"extensions\": [\n\"e\",\n\"<x\"]}]}]",
            "in:3: the list file can't keep the extension \"<x\": an extension can't begin with \"<\"");

        ok("csv, rows of one application in any order", "csv",
           "name,url,path,extension\r\n"
           "nas,https://nas/,files,php\r\n"
           "router,http://r/,,\r\n"
           "nas,https://nas/,admin,\r\n"
           "nas,https://nas/,files,html\r\n",
           {{"nas", "https://nas/", {{"files", {"php", "html"}}, {"admin", {}}}}, {"router", "http://r/", {}}},
           "quorndale-cli: in:4: joins the application \"nas\" of line 2\n"
           "quorndale-cli: in:5: joins the path \"files\" of \"nas\" of line 2\n"
                   + summary("2 applications, 2 paths and 2 extensions"));
        ok("csv, one name with two URLs", "csv", "name,url,path,extension\na,u1,,\na,u2,p,\na,u1,q,\n",
           {{"a", "u1", {{"q", {}}}}, {"a", "u2", {{"p", {}}}}},
           "quorndale-cli: in:4: joins the application \"a\" of line 2\n" + summary("2 applications and 2 paths"));
        ok("csv, rows that follow each other", "csv", "name,url,path,extension\na,u,p,x\na,u,p,y\na,u,q,\nb,v,,\n",
           {{"a", "u", {{"p", {"x", "y"}}, {"q", {}}}}, {"b", "v", {}}},
           summary("2 applications, 2 paths and 2 extensions"));
        ok("csv, quotes and commas", "csv",
           "name,url,path,extension\n\"core, router\",\"http://r/?a=\"\"1\"\"\",\"p\",\"\"\n",
           {{"core, router", "http://r/?a=\"1\"", {{"p", {}}}}}, summary("1 application and 1 path"));
        // Read whole, but the list file refuses a line break in any value.
        bad("csv, line break in a quoted field", "csv", "name,url,path,extension\n\"two\nlines\",u,p,x\n",
            "in:2: the list file can't keep the name \"two\\nlines\": it holds a line break");
        ok("csv, byte order mark, LF and CR LF, empty lines, no last line end", "csv",
           "\xef\xbb\xbfname,url,path,extension\r\na,u,,\n\nb,v,p,e", {{"a", "u", {}}, {"b", "v", {{"p", {"e"}}}}},
           summary("2 applications, 1 path and 1 extension"));
        ok("csv, header in capitals", "csv", "Name,URL,Path,Extension\na,u,,\n", {{"a", "u", {}}},
           summary("1 application"));
        ok("csv, header only", "csv", "name,url,path,extension\r\n", {}, summary("nothing"));
        // Judged once all rows are in: a later row may give a path with "," its extension.
        ok("csv, a path with a comma gets its extension later", "csv",
           "name,url,path,extension\ns,u,\"a,b\",\nt,v,,\ns,u,\"a,b\",x\n", {{"s", "u", {{"a,b", {"x"}}}}, {"t", "v", {}}},
           "quorndale-cli: in:4: joins the path \"a,b\" of \"s\" of line 2\n"
                   + summary("2 applications, 1 path and 1 extension"));
        bad("csv, empty", "csv", "", "in:1: the first line must be the header name,url,path,extension");
        bad("csv, no header", "csv", "a,u,,\n", "in:1: the first line must be the header");
        bad("csv, too few fields", "csv", "name,url,path,extension\na,u,,\nb,u,p\n", "in:3: 3 fields, not 4");
        bad("csv, line counted after a line break in quotes", "csv", "name,url,path,extension\n\"a\nb\",u,,\nx,y\n",
            "in:4: 2 fields, not 4");
        bad("csv, quote in an unquoted field", "csv", "name,url,path,extension\na,u\"v,,\n",
            "in:2: a quote inside a field that does not begin with one");
        bad("csv, text after a closing quote", "csv", "name,url,path,extension\n\"a\"b,u,,\n",
            "in:2: text after the closing quote");
        bad("csv, quoted field not closed", "csv", "name,url,path,extension\na,u,,\n\"b,u,,\nc,v,,\n",
            "in:3: a quoted field is not closed");
        bad("csv, carriage return alone", "csv", "name,url,path,extension\na,u,p\r,\n",
            "in:2: a carriage return without a line feed");
        bad("csv, extension without a path", "csv", "name,url,path,extension\na,u,,x\n", "in:2: an extension without a path");
        bad("csv, blank name", "csv", "name,url,path,extension\na,u,,\n \t,u,,\n", "in:3: the name is blank");
        bad("csv, blank path", "csv", "name,url,path,extension\na,u, ,\n", "in:2: the path is blank");
        bad("csv, a path the file can't keep", "csv", "name,url,path,extension\na,u,x>y,\n",
            "in:2: the list file can't keep the path \"x>y\": a path can't hold \">\"");
        bad("csv, a path with a comma and no extension, at its row", "csv", "name,url,path,extension\na,u,,\na,u,\"x,y\",\n",
            "in:3: the list file can't keep the path \"x,y\"");
        bad("csv, an extension the file can't keep, at its row", "csv",
            "name,url,path,extension\na,u,p,e\nb,v,,\na,u,p,<x\n",
            "in:4: the list file can't keep the extension \"<x\": an extension can't begin with \"<\"");
        bad("csv, a name the file can't keep, at the first row", "csv", "name,url,path,extension\nx ,u,,\nx ,u,p,\n",
            "in:2: the list file can't keep the name \"x \"");
        bad("csv, not UTF-8", "csv", "name,url,path,extension\na,u,,\n\xc3(,u,,\n", "in:3: not UTF-8");
    }

    void import()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, input);
        QFETCH(Apps, added);
        QFETCH(QString, message);
        QFETCH(QByteArray, said);

        const std::string before = encrypted(printerList, "pw");
        QVERIFY(writeAll(path("list.cfg"), before));
        QVERIFY(writeAll(path("in"), input.toStdString()));
        const Result r = run({"import", "--format", format, "list.cfg", "in"}, "pw\n");
        QCOMPARE(r.out, QByteArray());
        if (message.isEmpty()) {
            QCOMPARE(r.err, said);
            QCOMPARE(r.code, 0);
            Apps after = printerList;
            after.insert(after.end(), added.begin(), added.end());
            QCOMPARE(recordsOf("list.cfg"), after);
        } else {
            QCOMPARE(r.code, 2);
            QVERIFY2(r.err.startsWith("quorndale-cli: " + message.toUtf8()) && r.err.count('\n') == 1, r.err);
            QCOMPARE(readAll(path("list.cfg")), before);
        }
    }

    // What export prints, import takes back: the same records, and the same text again.
    void roundTrip_data()
    {
        QTest::addColumn<Apps>("apps");
        QTest::addColumn<QString>("format");
        for (const char *format : {"json", "csv"}) {
            QTest::addRow("printer, %s", format) << printerList << format;
            QTest::addRow("several, %s", format) << mixedList << format;
            // The line break of specialList is refused on import: see import().
            QTest::addRow("quotes, commas, %s", format) << Apps(specialList.begin(), specialList.begin() + 2) << format;
            QTest::addRow("empty, %s", format) << Apps{} << format;
        }
    }

    void roundTrip()
    {
        QFETCH(Apps, apps);
        QFETCH(QString, format);

        QVERIFY(writeAll(path("list.cfg"), encrypted(apps, "pw")));
        QVERIFY(writeAll(path("copy.cfg"), encrypted({}, "pw")));
        const Result exported = run({"export", "--format", format, "list.cfg"}, "pw\n");
        QCOMPARE(exported.err, QByteArray());
        QCOMPARE(exported.code, 0);
        QVERIFY(writeAll(path("records"), exported.out.toStdString()));
        const Result imported = run({"import", "--format", format, "copy.cfg", "records"}, "pw\n");
        // Export writes the rows of an application together: nothing joins from further up.
        if (format == "csv")
            QVERIFY2(imported.err.startsWith("quorndale-cli: records: added ") && imported.err.count('\n') == 1,
                     imported.err);
        else
            QCOMPARE(imported.err, QByteArray());
        QCOMPARE(imported.code, 0);
        QCOMPARE(recordsOf("copy.cfg"), apps);
        QCOMPARE(run({"export", "--format", format, "copy.cfg"}, "pw\n").out, exported.out);
    }

    // import with INPUT "-" takes the records from the terminal, then asks the password there.
    void importFromTerminal()
    {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            QSKIP("no pseudo-terminals here");
        const auto closeMaster = qScopeGuard([&] { ::close(master); });
        QVERIFY(writeAll(path("list.cfg"), encrypted(printerList, "s3cret")));

        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setStandardInputFile(QString::fromLocal8Bit(ptsname(master)));
        p.start(QStringLiteral(QUORNDALE_CLI), {"import", "--format", "csv", "list.cfg", "-"});
        QVERIFY(p.waitForStarted());
        const QByteArray typed = "name,url,path,extension\nnas,https://nas/,,\n\x04";
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        while (!err.contains("Password: ") && p.waitForReadyRead(20000))
            err += p.readAllStandardError();
        QVERIFY2(err.contains("Password: "), err);
        QCOMPARE(::write(master, "s3cret\n", 7), ssize_t(7));
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        Apps after = printerList;
        after.push_back({"nas", "https://nas/", {}});
        QCOMPARE(recordsOf("list.cfg", "s3cret"), after);
    }

    // The bash completion completes commands, each command's options, the values of
    // --scheme and --format, and file names where a file goes; with bash-completion loaded
    // and without it.
    void completion_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words"); // as bash splits the line, "=" apart
        QTest::addColumn<QStringList>("expected");

        auto row = [](const char *tag, const QString &line, QStringList words, QStringList expected) {
            QTest::newRow(tag) << line << words << expected;
        };
        const QStringList commands{"add", "export", "import", "link", "ls", "merge", "open", "remove", "show", "write"};
        row("commands", "quorndale-cli ", {"quorndale-cli", ""}, commands);
        row("a command begun", "quorndale-cli e", {"quorndale-cli", "e"}, {"export"});
        row("command after an option", "quorndale-cli --plain l", {"quorndale-cli", "--plain", "l"}, {"link", "ls"});
        row("options before a command", "quorndale-cli --p", {"quorndale-cli", "--p"}, {"--plain", "--port"});
        row("options of export", "quorndale-cli export --", {"quorndale-cli", "export", "--"},
            {"--format", "--help", "--plain", "--version"});
        row("options of open", "quorndale-cli open Apps.cfg x --", {"quorndale-cli", "open", "Apps.cfg", "x", "--"},
            {"--help", "--plain", "--port", "--scheme", "--version"});
        row("options of add", "quorndale-cli add -", {"quorndale-cli", "add", "-"}, {"--help", "--version"});
        row("options of write", "quorndale-cli write --", {"quorndale-cli", "write", "--"},
            {"--help", "--plain", "--sealed", "--version"});
        row("options of merge", "quorndale-cli merge --", {"quorndale-cli", "merge", "--"},
            {"--dry-run", "--help", "--version"});
        row("copy of merge", "quorndale-cli merge --dry-run Apps.cfg A", {"quorndale-cli", "merge", "--dry-run", "Apps.cfg", "A"},
            {"Apps.cfg"});
        row("formats", "quorndale-cli import --format ", {"quorndale-cli", "import", "--format", ""}, {"csv", "json"});
        row("format after =", "quorndale-cli export --format=c", {"quorndale-cli", "export", "--format", "=", "c"},
            {"csv"});
        row("schemes", "quorndale-cli link --scheme h", {"quorndale-cli", "link", "--scheme", "h"}, {"http", "https"});
        row("no port", "quorndale-cli link --port ", {"quorndale-cli", "link", "--port", ""}, {});
        row("list file", "quorndale-cli show A", {"quorndale-cli", "show", "A"}, {"Apps.cfg"});
        row("input after an option's value", "quorndale-cli import --format csv Apps.cfg i",
            {"quorndale-cli", "import", "--format", "csv", "Apps.cfg", "i"}, {"in.csv"});
        row("no file for a name", "quorndale-cli link Apps.cfg ", {"quorndale-cli", "link", "Apps.cfg", ""}, {});
    }

    void completion()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);

        const QString completion = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../src/cli/quorndale-cli.bash";
        QVERIFY(QFile::exists(completion));
        QTemporaryDir here;
        QVERIFY(writeAll(here.filePath("Apps.cfg"), ""));
        QVERIFY(writeAll(here.filePath("in.csv"), ""));
        const QString library = "/usr/share/bash-completion/bash_completion";
        for (bool withLibrary : {false, true}) {
            if (withLibrary && !QFile::exists(library))
                continue;
            const QString script = QString(withLibrary ? "source \"$LIBRARY\"\n" : "")
                                   + "source \"$COMPLETION\"\n"
                                     "complete -p quorndale-cli >/dev/null || exit 3\n"
                                     "COMP_LINE=$LINE COMP_POINT=${#LINE} COMP_WORDS=(\"$@\") COMP_CWORD=$(($# - 1))\n"
                                     "_quorndale_cli\n"
                                     "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
            QProcess bash;
            bash.setWorkingDirectory(here.path());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("LIBRARY", library);
            environment.insert("COMPLETION", completion);
            environment.insert("LINE", line);
            bash.setProcessEnvironment(environment);
            bash.start("bash", QStringList{"--norc", "--noprofile", "-c", script, "bash"} + words);
            if (!bash.waitForStarted())
                QSKIP("no bash here");
            QVERIFY(bash.waitForFinished(20000));
            QCOMPARE(bash.readAllStandardError(), QByteArray());
            QCOMPARE(bash.exitCode(), 0);
            QStringList got = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            got.sort();
            QVERIFY2(got == expected, qPrintable((withLibrary ? "with bash-completion: " : "alone: ") + got.join(' ')));
        }
    }

    // Four companions add at once, 25 times each, to one list: each decides under the
    // folder's lock on the list as it is then, so that no add is lost and none fails.
    void parallelAdds()
    {
        QTemporaryDir here;
        QVERIFY(here.isValid());
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(printerList, "pw")));
        constexpr int writers = 4;
        constexpr int each = 25;
        std::vector<std::unique_ptr<QProcess>> running(writers);
        std::vector<int> started(writers, 0);
        const QString password = passwordFile("pw");
        int failed = 0;
        QByteArray said;
        auto startNext = [&](int w) {
            auto p = std::make_unique<QProcess>();
            p->setWorkingDirectory(here.path());
            p->setStandardInputFile(password);
            p->start(QStringLiteral(QUORNDALE_CLI),
                     {"add", "list.cfg", QString("w%1 n%2").arg(w).arg(started[w]), "https://w/"});
            ++started[w];
            running[w] = std::move(p);
        };
        QElapsedTimer took;
        took.start();
        for (int w = 0; w < writers; ++w)
            startNext(w);
        while (std::ranges::any_of(running, [](const auto &p) { return bool(p); })) {
            QVERIFY2(took.elapsed() < 120000, "the adds did not end");
            for (int w = 0; w < writers; ++w) {
                QProcess *p = running[w].get();
                if (!p || (!p->waitForFinished(5) && p->state() != QProcess::NotRunning))
                    continue;
                if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                    ++failed;
                said += p->readAllStandardError();
                if (started[w] < each)
                    startNext(w);
                else
                    running[w].reset();
            }
        }
        const Apps after = recordsOf(here.filePath("list.cfg"));
        QStringList names;
        for (const AppRecord &app : after)
            names << QString::fromStdString(app.name);
        const int lost = writers * each - int(after.size() - printerList.size());
        qInfo("%d adds by %d companions at once: %d lost, %d failed, %lld ms", writers * each, writers, lost, failed,
              took.elapsed());
        QCOMPARE(said, QByteArray());
        QCOMPARE(failed, 0);
        QCOMPARE(int(after.size()), int(printerList.size()) + writers * each);
        QCOMPARE(after.front(), printerList.front());
        for (int w = 0; w < writers; ++w)
            for (int n = 0; n < each; ++n)
                QVERIFY2(names.count(QString("w%1 n%2").arg(w).arg(n)) == 1, qPrintable(QString("w%1 n%2").arg(w).arg(n)));
    }

    // Four adds of one application with different paths at once: the first adds the
    // application, the others find it and add their paths to it.
    void parallelAddsOfOneApplication()
    {
        QTemporaryDir here;
        QVERIFY(here.isValid());
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(printerList, "pw")));
        std::vector<std::unique_ptr<QProcess>> adds;
        const QString password = passwordFile("pw");
        for (int i = 0; i < 4; ++i) {
            adds.push_back(std::make_unique<QProcess>());
            adds.back()->setWorkingDirectory(here.path());
            adds.back()->setStandardInputFile(password);
            adds.back()->start(QStringLiteral(QUORNDALE_CLI),
                               {"add", "list.cfg", "router", "http://router/", QString("p%1").arg(i)});
        }
        for (auto &p : adds) {
            QVERIFY(p->waitForFinished(20000));
            QCOMPARE(p->readAllStandardError(), QByteArray());
            QCOMPARE(p->exitCode(), 0);
        }
        const Apps after = recordsOf(here.filePath("list.cfg"));
        QCOMPARE(int(after.size()), 2);
        QCOMPARE(after.front(), printerList.front());
        QCOMPARE(after[1].name, "router"s);
        std::vector<std::string> paths;
        for (const PathEntry &entry : after[1].paths) {
            QVERIFY(entry.extensions.empty());
            paths.push_back(entry.path);
        }
        std::ranges::sort(paths);
        QCOMPARE(paths, (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
    }

    // While another program holds the folder's lock, an edit and a write wait for it, say so
    // once, and go on when it is let go.
    void heldLock_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Apps>("after");

        Apps added = printerList;
        added.push_back({"nas", "https://nas/", {}});
        QTest::newRow("add") << QStringList{"add", "list.cfg", "nas", "https://nas/"} << added;
        QTest::newRow("remove") << QStringList{"remove", "list.cfg", "printer01 web"} << Apps{};
        QTest::newRow("import") << QStringList{"import", "--format=csv", "list.cfg", "in.csv"} << added;
        QTest::newRow("write") << QStringList{"write", "in.txt", "list.cfg"} << mixedList;
    }

    void heldLock()
    {
        QFETCH(QStringList, args);
        QFETCH(Apps, after);

        QTemporaryDir here;
        QVERIFY(here.isValid());
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(printerList, "pw")));
        QVERIFY(writeAll(here.filePath("in.csv"), "name,url,path,extension\nnas,https://nas/,,\n"));
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(mixedList)));
        QProcess holder;
        // Without a fork of its own, so that killing it lets the lock go.
        holder.start("flock", {"--no-fork", "-x", here.path(), "sleep", "2"});
        if (!holder.waitForStarted())
            QSKIP("no flock here");
        const auto end = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        QVERIFY(heldElsewhere(here.path()));

        QProcess p;
        p.setWorkingDirectory(here.path());
        p.setStandardInputFile(passwordFile("pw"));
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForFinished(20000));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(err.count("quorndale-cli: waiting for another program that is saving a list of the folder of list.cfg\n"),
                 qsizetype(1));
        QVERIFY2(holder.waitForFinished(1000), "the command did not wait for the lock");
        QCOMPARE(recordsOf(here.filePath("list.cfg")), after);
    }

    // A list its owner may not write is refused as write-protected and left as it was.
    void writeProtected()
    {
        if (::geteuid() != 0)
            QSKIP("only root can run the companion as another user here");
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        const passwd *nobody = ::getpwnam("nobody");
        const group *nogroup = ::getgrnam("nogroup");
        if (setpriv.isEmpty() || !nobody || !nogroup)
            QSKIP("no setpriv, nobody or nogroup here");
        QTemporaryDir here;
        QVERIFY(here.isValid());
        QVERIFY(::chmod(here.path().toLocal8Bit().constData(), 0777) == 0);
        const QByteArray list = here.filePath("list.cfg").toLocal8Bit();
        const std::string before = encrypted(printerList, "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));
        QVERIFY(::chown(list.constData(), nobody->pw_uid, nogroup->gr_gid) == 0);
        QVERIFY(::chmod(list.constData(), 0444) == 0);

        QProcess p;
        p.setWorkingDirectory(here.path());
        p.setStandardInputFile(passwordFile("pw"));
        p.start(setpriv, {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups", QStringLiteral(QUORNDALE_CLI),
                          "add", "list.cfg", "nas", "https://nas/"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.readAllStandardError(), QByteArray("quorndale-cli: Cannot save list.cfg: it is write-protected\n"));
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(readAll(here.filePath("list.cfg")), before);
        struct stat st {};
        QVERIFY(::stat(list.constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0444));
        QCOMPARE(st.st_uid, nobody->pw_uid);
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.cfg"});
    }

    // A temporary file that a killed save left is removed by the next save in the folder;
    // one that a live process holds is not.
    void leftovers()
    {
        QTemporaryDir here;
        QVERIFY(here.isValid());
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(printerList, "pw")));
        QVERIFY(writeAll(here.filePath(".quorndale-dead01"), "half a list"));
        QVERIFY(writeAll(here.filePath(".quorndale-live01"), "a list being written"));
        QProcess holder;
        holder.start("flock", {"--no-fork", "-x", here.filePath(".quorndale-live01"), "sleep", "30"});
        if (!holder.waitForStarted())
            QSKIP("no flock here");
        const auto end = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        QVERIFY(heldElsewhere(here.filePath(".quorndale-live01")));

        const Result r = runIn(here.path(), {"add", "list.cfg", "nas", "https://nas/"}, "pw\n");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{".quorndale-live01", "list.cfg"}));
        QCOMPARE(readAll(here.filePath(".quorndale-live01")), "a list being written"s);
    }

    // A save killed while it writes leaves its temporary file and the old list as they were;
    // the next save removes the temporary file.
    void killedSave()
    {
        QTemporaryDir here;
        QVERIFY(here.isValid());
        // Large enough that writing it takes a while after its temporary file appears.
        Apps many;
        for (int i = 0; i < 20000; ++i)
            many.push_back({"app " + std::to_string(i), "https://host" + std::to_string(i) + "/", {{"p", {"html"}}}});
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(many)));
        const std::string before = encrypted(printerList, "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));

        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([&] { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, here.path().toLocal8Bit().constData(), IN_CREATE) >= 0);
        QProcess p;
        p.setWorkingDirectory(here.path());
        p.setStandardInputFile(passwordFile("pw"));
        p.start(QStringLiteral(QUORNDALE_CLI), {"write", "in.txt", "list.cfg"});
        QVERIFY(p.waitForStarted());
        bool killed = false;
        while (!killed && readable(watch, 20000)) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            QVERIFY(n > 0);
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len && QByteArray(event->name).startsWith(".quorndale-")) {
                    ::kill(pid_t(p.processId()), SIGKILL);
                    killed = true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        QVERIFY(killed);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(readAll(here.filePath("list.cfg")), before);
        const QStringList left = QDir(here.path()).entryList({".quorndale-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 1);

        const Result r = runIn(here.path(), {"add", "list.cfg", "nas", "https://nas/"}, "pw\n");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"in.txt", "list.cfg"}));
    }

    // A value with terminal control sequences is shown escaped wherever the companion shows
    // a value; show and export give the data as it is, but not to a terminal.
    void escaping_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("terminal"); // standard output is a terminal
        QTest::addColumn<bool>("raw");      // the values come out as they are
        QTest::addColumn<int>("code");

        QTest::newRow("ls") << QStringList{"ls", "list.cfg"} << false << false << 0;
        QTest::newRow("ls, TEXT") << QStringList{"ls", "list.cfg", "pwned"} << false << false << 0;
        QTest::newRow("link") << QStringList{"link", "list.cfg", Evil::name, "p"} << false << false << 0;
        QTest::newRow("message") << QStringList{"add", "list.cfg", Evil::name, "https://other/"} << false << false << 2;
        QTest::newRow("message of a value not found") << QStringList{"remove", "list.cfg", Evil::name, Evil::name}
                                                      << false << false << 3;
        QTest::newRow("merge lines") << QStringList{"merge", "--dry-run", "list.cfg", "copy.cfg"} << false << false << 0;
        QTest::newRow("show to a pipe") << QStringList{"show", "list.cfg"} << false << true << 0;
        QTest::newRow("export to a pipe") << QStringList{"export", "--format=csv", "list.cfg"} << false << true << 0;
        QTest::newRow("show on a terminal") << QStringList{"show", "list.cfg"} << true << false << 0;
        QTest::newRow("export on a terminal") << QStringList{"export", "--format=csv", "list.cfg"} << true << false << 0;
    }

    void escaping()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, terminal);
        QFETCH(bool, raw);
        QFETCH(int, code);

        const std::string evil = Evil::name.toStdString();
        const Apps list{{evil, "h\x1b[31m/", {{"p", {"e"}}}}};
        Apps copy = list;
        copy.push_back({"new " + evil, "u", {}});
        QVERIFY(writeAll(path("list.cfg"), encrypted(list, "pw")));
        QVERIFY(writeAll(path("copy.cfg"), encrypted(copy, "pw")));
        QByteArray out;
        QByteArray err;
        int got = -1;
        if (terminal) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                QSKIP("no pseudo-terminals here");
            const auto closeMaster = qScopeGuard([&] { ::close(master); });
            QProcess p;
            p.setWorkingDirectory(dir.path());
            p.setStandardInputFile(passwordFile("pw"));
            p.setStandardOutputFile(QString::fromLocal8Bit(ptsname(master)));
            p.start(QStringLiteral(QUORNDALE_CLI), args);
            QVERIFY(p.waitForFinished(20000));
            got = p.exitCode();
            err = p.readAllStandardError();
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
            char buffer[4096];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                out.append(buffer, n);
            out.replace("\r\n", "\n"); // the terminal's own line ends
        } else {
            const Result r = run(args, "pw\n");
            got = r.code;
            out = r.out;
            err = r.err;
        }
        QCOMPARE(got, code);
        const QByteArray shown = code == 0 ? out : err;
        QVERIFY2(!shown.isEmpty(), err);
        if (raw) {
            QVERIFY2(shown.contains(bytes(evil)), shown);
            return;
        }
        QVERIFY2(shown.contains(args.first() == "link" ? "https://h\\x1b[31m/p\n" : "evil \\x1b]0;pwned\\x07\\x1b[31m"),
                 shown);
        for (char c : shown)
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t', shown);
        if (args.first() == "show")
            QVERIFY2(shown.contains("\n\t\t<p>\n"), shown);
    }

    // write --sealed makes a sealed list, and every command reads it and keeps it sealed;
    // nothing of the records or of the password shows in the file.
    void sealedRoundTrip()
    {
        QTemporaryDir here;
        QVERIFY(here.isValid());
        const QString list = here.filePath("list.cfg");
        const std::string password = "s3cret pass";
        const QByteArray typed = bytes(password + "\n");
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(printerList)));
        QVERIFY(writeAll(here.filePath("in.json"), "[{\"name\": \"router\", \"url\": \"http://r/\"}]"));
        auto stillSealed = [&](const Apps &apps) {
            const std::string content = readAll(list);
            QVERIFY(content.starts_with("Quorndale sealed list v1\n"));
            // Not in the clear, not in hex, and no digest of the password.
            for (const char *secret : {"printer01", "status", "admin", "nas.", "files", "router", "s3cret"}) {
                QVERIFY2(content.find(secret) == std::string::npos, secret);
                QVERIFY2(content.find(QByteArray(secret).toHex().toStdString()) == std::string::npos, secret);
            }
            QVERIFY(content.find(Encode::passdigest(password).substr(0, 16)) == std::string::npos);
            const Decode::Unlocked unlocked = Decode::unlock(list.toStdString(), password);
            QCOMPARE(unlocked.key.form(), Form::Sealed);
            QVERIFY(std::holds_alternative<Apps>(unlocked.opened.result));
            QCOMPARE(std::get<Apps>(unlocked.opened.result), apps);
        };

        Result r = runIn(here.path(), {"write", "--sealed", "in.txt", "list.cfg"}, typed);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        stillSealed(printerList);
        const std::string written = readAll(list);

        r = runIn(here.path(), {"show", "list.cfg"}, typed);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, bytes(Encode::plainform(printerList)));
        r = runIn(here.path(), {"ls", "list.cfg"}, typed);
        QCOMPARE(r.out, QByteArray("printer01 web\tprinter01/\n"));
        r = runIn(here.path(), {"export", "--format=csv", "list.cfg"}, typed);
        QVERIFY2(r.out.contains("printer01 web,printer01/,status,html"), r.out);
        QCOMPARE(readAll(list), written);

        Apps apps = printerList;
        r = runIn(here.path(), {"add", "list.cfg", "nas", "https://nas.local/", "files"}, typed);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        apps.push_back({"nas", "https://nas.local/", {{"files", {}}}});
        stillSealed(apps);
        r = runIn(here.path(), {"remove", "list.cfg", "printer01 web", "admin"}, typed);
        QCOMPARE(r.code, 0);
        apps[0].paths.pop_back();
        stillSealed(apps);
        r = runIn(here.path(), {"import", "--format=json", "list.cfg", "in.json"}, typed);
        QCOMPARE(r.code, 0);
        apps.push_back({"router", "http://r/", {}});
        stillSealed(apps);

        const std::string now = readAll(list);
        r = runIn(here.path(), {"add", "list.cfg", "x", "http://x/"}, "s3cret pasS\n");
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QByteArray("quorndale-cli: list.cfg: wrong password, or the sealed list is damaged\n"));
        QCOMPARE(readAll(list), now);
    }

    // merge adds what a copy has and the list lacks, says what, and moves a conflict copy of
    // the list aside once it is taken in; --dry-run only says.
    void merge_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<std::string>("copyContent");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("said"); // standard output, or for a failure standard error

        const QString syncthing = "list.sync-conflict-20260101-120000-ABCDEFG.cfg";
        const std::string copy = encrypted(mergeCopy(), "pw");
        const QString report = "wiki: the path \"admin\" and the extension \"html\" of \"doku\"\n"
                               "router: the application, with 1 path and 1 extension\n"
                               "%1 1 application, 2 paths and 2 extensions from %2 into list.cfg%3\n"
                               "What came back may have been removed here on purpose: without a common ancestor, "
                               "a removal here can't be told from an addition there.\n";
        QTest::newRow("dry run") << QStringList{"--dry-run"} << syncthing << copy << 0 << false << false
                                 << report.arg("Would merge", syncthing, "; nothing was changed.");
        QTest::newRow("conflict copy") << QStringList{} << syncthing << copy << 0 << true << true
                                       << report.arg("Merged", syncthing, ".") + "Moved " + syncthing + " to ./.merged/"
                                                  + syncthing + ".\n";
        QTest::newRow("another copy") << QStringList{} << "backup.cfg" << copy << 0 << true << false
                                      << report.arg("Merged", "backup.cfg", ".");
        QTest::newRow("nothing to merge") << QStringList{} << "backup.cfg" << encrypted(mergeList(), "pw") << 0 << false
                                          << false << "Nothing to merge: list.cfg has all that backup.cfg has.\n";
        QTest::newRow("copy under another password") << QStringList{} << syncthing << encrypted(mergeCopy(), "px") << 1
                                                     << false << false
                                                     << "quorndale-cli: " + syncthing
                                                                + ": wrong password, or not a list file in the encrypted "
                                                                  "form\n";
        QTest::newRow("copy in another form") << QStringList{} << "backup.cfg" << Encode::plainform(mergeCopy()) << 1
                                              << false << false
                                              << "quorndale-cli: backup.cfg: wrong password, or not a list file in the "
                                                 "encrypted form\n";
    }

    void merge()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, copy);
        QFETCH(std::string, copyContent);
        QFETCH(int, code);
        QFETCH(bool, merged);
        QFETCH(bool, moved);
        QFETCH(QString, said);

        QTemporaryDir here;
        QVERIFY(here.isValid());
        const std::string before = encrypted(mergeList(), "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));
        QVERIFY(writeAll(here.filePath(copy), copyContent));
        const Result r = runIn(here.path(), QStringList{"merge"} + options + QStringList{"list.cfg", copy}, "pw\n");
        QCOMPARE(r.code, code);
        QCOMPARE(QString::fromUtf8(code == 0 ? r.out : r.err), said);
        if (code == 0)
            QCOMPARE(r.err, QByteArray());
        if (merged)
            QCOMPARE(recordsOf(here.filePath("list.cfg")), (Apps{
                    {"wiki", "https://wiki/", {{"doku", {"php", "html"}}, {"admin", {}}}},
                    {"nas", "https://nas/", {}},
                    {"router", "http://r/", {{"cgi", {"cgi"}}}},
            }));
        else
            QCOMPARE(readAll(here.filePath("list.cfg")), before);
        QCOMPARE(QFile::exists(here.filePath(copy)), !moved);
        QCOMPARE(QFile::exists(here.filePath(".merged/" + copy)), moved);
        if (moved)
            QCOMPARE(readAll(here.filePath(".merged/" + copy)), copyContent);
    }

    // A sealed copy of an encrypted list is in another form, even under the same password.
    void mergeSealedCopy()
    {
        QTemporaryDir here;
        QVERIFY(here.isValid());
        const std::string before = encrypted(mergeList(), "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(mergeCopy())));
        QCOMPARE(runIn(here.path(), {"write", "--sealed", "in.txt", "copy.cfg"}, "pw\n").code, 0);
        const Result r = runIn(here.path(), {"merge", "list.cfg", "copy.cfg"}, "pw\n");
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QByteArray("quorndale-cli: copy.cfg: not in the form of list.cfg; merge takes a copy in the "
                                   "list's own form\n"));
        QCOMPARE(readAll(here.filePath("list.cfg")), before);
    }

    // Every edit of a list that a sync tool left conflict copies of says so, and names the
    // merge that takes them in; commands that only read don't.
    void conflictWarnings_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("warning"); // the line about the copy, or empty

        const QString syncthing = "list.sync-conflict-20260101-120000-ABCDEFG.cfg";
        const QString warning = "quorndale-cli: a sync tool left ./%1 beside list.cfg, a conflict copy with changes "
                                "made elsewhere; take them in with: quorndale-cli merge list.cfg %2\n";
        const QString syncthingWarning = warning.arg(syncthing, "./" + syncthing);
        QTest::newRow("add") << QStringList{"add", "list.cfg", "x", "http://x/"} << syncthing << syncthingWarning;
        QTest::newRow("remove") << QStringList{"remove", "list.cfg", "nas"} << syncthing << syncthingWarning;
        QTest::newRow("import") << QStringList{"import", "--format=json", "list.cfg", "in.json"} << syncthing
                                << syncthingWarning;
        QTest::newRow("merge of another copy") << QStringList{"merge", "list.cfg", "backup.cfg"} << syncthing
                                               << syncthingWarning;
        QTest::newRow("write over the list") << QStringList{"write", "in.txt", "list.cfg"} << syncthing
                                             << syncthingWarning;
        const QString nextcloud = "list (conflicted copy 2026-01-01 120000).cfg";
        QTest::newRow("a name to quote for the shell")
                << QStringList{"add", "list.cfg", "x", "http://x/"} << nextcloud << warning.arg(nextcloud, "'./" + nextcloud + "'");
        QTest::newRow("merge of that copy") << QStringList{"merge", "list.cfg", syncthing} << syncthing << QString();
        QTest::newRow("write of a new list") << QStringList{"write", "in.txt", "new.cfg"} << syncthing << QString();
        QTest::newRow("show") << QStringList{"show", "list.cfg"} << syncthing << QString();
        QTest::newRow("a copy of another list") << QStringList{"add", "list.cfg", "x", "http://x/"}
                                                << "other.sync-conflict-20260101-120000-ABCDEFG.cfg" << QString();
    }

    void conflictWarnings()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, copy);
        QFETCH(QString, warning);

        QTemporaryDir here;
        QVERIFY(here.isValid());
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(mergeList(), "pw")));
        QVERIFY(writeAll(here.filePath(copy), encrypted(mergeList(), "pw")));
        QVERIFY(writeAll(here.filePath("backup.cfg"), encrypted(mergeList(), "pw")));
        QVERIFY(writeAll(here.filePath("in.json"), "[]"));
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(printerList)));
        const Result r = runIn(here.path(), args, "pw\n");
        QCOMPARE(r.code, 0);
        const QString err = QString::fromUtf8(r.err);
        if (warning.isEmpty())
            QVERIFY2(!err.contains("conflict"), r.err);
        else
            QVERIFY2(err.startsWith(warning), r.err);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
