// Runs the built quorndale-cli on list files in a scratch folder.
#include "decode.h"
#include "encode.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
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

    // Runs the program in the scratch folder with `input` on a pipe as standard input.
    Result run(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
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
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray());
        const std::string digest = Encode::passdigest(password);
        QCOMPARE(readAll(path("out.cfg")), plain ? plainForm : Encode::enc(plainForm, digest));
        if (!apps.empty() || !plain) {
            const OpenResult back = Decode::fileopen(path("out.cfg").toStdString(), digest, !plain);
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
        QTest::newRow("unknown command") << QStringList{"open", "list.cfg"} << "unknown command \"open\"";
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
    }

    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);

        const Result r = run(args, "pw\n");
        QCOMPARE(r.code, 64);
        QCOMPARE(r.out, QByteArray());
        const QString err = QString::fromUtf8(r.err);
        QVERIFY2(err.startsWith("quorndale-cli: ") && err.contains(message), r.err);
        QVERIFY2(err.contains("Usage: quorndale-cli show"), r.err);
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
        for (const char *part : {"Usage:", "show", "write", "link", "--plain", "--scheme", "--port", "Password",
                                 "Exit status", "64"})
            QVERIFY2(r.out.contains(part), part);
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
        row("bad port, path", https + QStringList{"--port", "80a"}, {"slashed", "status"}, 0,
            "https://printer01/status\n", "port \"80a\" is not a whole number");
        row("bad port, as the window leaves it", https + QStringList{"--port", "80a"}, {"slashed"}, 0,
            "https://printer01/\n", "port \"80a\" is not a whole number");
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
            "path \"status\" of application \"plain\" has no extension \"xml\"");
        row("non-ASCII", {}, {"Drucker \u00fc", "\u00fcbersicht", "\u6587"}, 0,
            "https://drucker\u00e9/\u00fcbersicht.\u6587\n");
        row("unknown name", {}, {"nobody"}, 3, {}, "no application \"nobody\"");
        row("names match exactly", {}, {"Plain"}, 3, {}, "no application \"Plain\"");
        row("unknown path", {}, {"plain", "admin"}, 3, {}, "application \"plain\" has no path \"admin\"");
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
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
