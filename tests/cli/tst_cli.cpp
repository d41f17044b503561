// Runs the built quorndale-cli on list files in a scratch folder.
#include "decode.h"
#include "encode.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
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
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
