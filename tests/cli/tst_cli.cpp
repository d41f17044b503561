// The companion's reading, printing and link commands, its usage and its help.
#include "clitest.h"
#include "sealed.h"

// Each test runs the built companion as a child process in the fixture's scratch folder. The rows
// share that one folder, so every test writes the files it reads (list.cfg, plain.cfg, in.txt)
// before each run, and removes out.cfg where its absence is checked.
class TestCli : public CliFixture {
    Q_OBJECT

private slots:
    // Every later test writes into `dir`, so a folder that could not be made stops the program
    // here, before the tests fail one by one with file errors.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Plain rows need no password. "plain, stored order" still feeds a line, to show that --plain
    // leaves standard input unread. The encrypted rows show that only the first line is the
    // password, with "\n" or "\r\n" cut off and all other blanks kept. For example, " p w \n"
    // opens a file encrypted under " p w ".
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
        QTest::newRow("non-ASCII password")
                << printerList << false << "p\u00e4ss\u5bc6"s << QByteArray("p\u00e4ss\u5bc6\n");
        // A lone line end is an empty password, which opens a file encrypted under "". Empty input
        // is refused instead, as the "no password" row of failures shows.
        QTest::newRow("empty password") << mixedList << false << ""s << QByteArray("\n");
        QTest::newRow("empty list") << Apps{} << false << "pw"s << QByteArray("pw\n");
    }

    // The output must equal the plain form of the records byte for byte, whatever form the file
    // has. So show prints the plain form in stored order; mixedList is not sorted by name.
    void show()
    {
        QFETCH(Apps, apps);
        QFETCH(bool, plain);
        QFETCH(std::string, password);
        QFETCH(QByteArray, input);

        const std::string plainForm = Encode::plainform(apps);
        // `plain` picks what the file holds: the plain form itself, or that form encrypted under
        // the row's password.
        QVERIFY(writeAll(path("list.cfg"), plain ? plainForm : encrypted(apps, password)));
        const QStringList args = plain ? QStringList{"show", "--plain", "list.cfg"} : QStringList{"show", "list.cfg"};
        const Result r = run(args, input);
        // Standard error is compared before the status, so a failing run reports what the
        // companion said.
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, bytes(plainForm));
    }

    // Records come from standard input ("-") only in plain rows. An encrypted write reads its
    // password there, and usage refuses records and password on one stream (the row "write,
    // password and records both on stdin").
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

    // write turns in.txt (or standard input) into out.cfg. The file must be byte for byte what the
    // test's own encoder makes, and must read back as the same records.
    void write()
    {
        QFETCH(Apps, apps);
        QFETCH(bool, plain);
        QFETCH(bool, fromStdin);
        QFETCH(std::string, password);

        const std::string plainForm = Encode::plainform(apps);
        QVERIFY(writeAll(path("in.txt"), plainForm));
        // A leftover out.cfg from an earlier row could otherwise pass the checks below.
        QFile::remove(path("out.cfg"));
        QStringList args{"write"};
        if (plain)
            args << "--plain";
        args << (fromStdin ? "-" : "in.txt") << "out.cfg";
        // Standard input carries the records when they come from "-", nothing for a plain write
        // from a file, and otherwise the password line. For example, the row "encrypted" gives
        // "pw\n".
        const QByteArray input = fromStdin ? bytes(plainForm) : plain ? QByteArray() : bytes(password + "\n");

        const Result r = run(args, input);
        // The encrypted form of the empty list is an empty file, which no password opens alone.
        if (apps.empty() && !plain)
            QCOMPARE(r.err,
                     QByteArray("quorndale-cli: note: out.cfg holds the empty list, so it is empty and carries no "
                                "password until the list's first change; --sealed keeps the password\n"));
        else
            QCOMPARE(r.err, QByteArray());
        // Both branches above end here: the note about the empty list still ends with status 0.
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray());
        const std::string digest = Encode::passdigest(password);
        // The expected bytes come from Encode::enc on the same plain form and digest. So the
        // companion's encrypted file must match them exactly, not only decrypt to the same
        // records.
        QCOMPARE(readAll(path("out.cfg")), plain ? plainForm : Encode::enc(plainForm, digest));
        // The read-back is skipped only for a plain empty list. The encrypted empty list, an empty
        // file, must still open under the digest as the empty list.
        if (!apps.empty() || !plain) {
            const OpenResult back = Decode::fileopen(path("out.cfg").toStdString(), testKey(digest, !plain));
            QVERIFY(std::holds_alternative<Apps>(back));
            QCOMPARE(std::get<Apps>(back), apps);
        }
    }

    // Every outcome but success: the status, a message naming the trouble, nothing on stdout.
    void failures_data()
    {
        // Statuses in the rows: 1 for a wrong password, 2 for a file that can't be read, is
        // malformed or has no password, and 3 (in link's rows) for a value that isn't found.
        QTest::addColumn<std::string>("file"); // content of list.cfg
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const std::string enc = encrypted(printerList, "pw");
        const std::string plain = Encode::plainform(printerList);
        // An application with a [Name] section but no [URL] one. Every malformed row expects the
        // message to name "[URL]".
        const std::string malformed = "[App]\n\t[Name]\n\t\tx\n\t[/Name]\n[/App]\n";
        const QStringList show{"show", "list.cfg"};
        const QStringList showPlain{"show", "--plain", "list.cfg"};

        QTest::newRow("wrong password") << enc << show << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("password with a blank too many") << enc << show << QByteArray("pw \n") << 1 << "wrong password";
        // A plain file read without --plain is not recognised as plain. It fails its decryption
        // and is reported as a wrong password.
        QTest::newRow("plain file read as encrypted") << plain << show << QByteArray("pw\n") << 1 << "wrong password";
        QTest::newRow("encrypted file read as plain") << enc << showPlain << QByteArray() << 1 << "plain form";
        // An empty file is not a plain list, although an empty encrypted file is the empty list
        // (see write).
        QTest::newRow("empty file read as plain") << ""s << showPlain << QByteArray() << 1 << "plain form";
        QTest::newRow("link, wrong password") << enc << QStringList{"link", "list.cfg", "printer01 web"}
                                              << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("write, input not plain")
                << enc << QStringList{"write", "list.cfg", "out.cfg"} << QByteArray("pw\n") << 1 << "plain form";
        QTest::newRow("missing file") << plain << QStringList{"show", "--plain", "none.cfg"} << QByteArray() << 2
                                      << "Cannot read none.cfg";
        QTest::newRow("missing file, encrypted")
                << plain << QStringList{"show", "none.cfg"} << QByteArray("pw\n") << 2 << "Cannot read none.cfg";
        // "." is a folder, so reading it fails like a missing file, with status 2.
        QTest::newRow("folder") << plain << QStringList{"show", "--plain", "."} << QByteArray() << 2 << "Cannot read";
        QTest::newRow("malformed") << malformed << showPlain << QByteArray() << 2 << "[URL]";
        QTest::newRow("malformed, encrypted")
                << Encode::enc(malformed, Encode::passdigest("pw")) << show << QByteArray("pw\n") << 2 << "[URL]";
        // "\xff" can't occur in UTF-8, so the records are refused with a message naming UTF-8.
        QTest::newRow("not UTF-8") << "[App]\xff"s << showPlain << QByteArray() << 2 << "UTF-8";
        QTest::newRow("link, malformed") << malformed << QStringList{"link", "--plain", "list.cfg", "x"} << QByteArray()
                                         << 2 << "[URL]";
        QTest::newRow("write, missing input") << plain << QStringList{"write", "none.txt", "out.cfg"}
                                              << QByteArray("pw\n") << 2 << "Cannot read none.txt";
        QTest::newRow("write, malformed input")
                << malformed << QStringList{"write", "--plain", "list.cfg", "out.cfg"} << QByteArray() << 2 << "[URL]";
        // The folder "no" doesn't exist. The check at the end of failures also proves that no
        // out.cfg was left in the scratch folder.
        QTest::newRow("write, no folder") << plain << QStringList{"write", "--plain", "list.cfg", "no/out.cfg"}
                                          << QByteArray() << 2 << "Cannot save no/out.cfg";
        // A file that can't be read is said before a password is asked for it (here none
        // could be read).
        const QList<std::pair<const char *, QStringList>> beforePassword{
                {"show", {"show", "none.cfg"}},
                {"ls", {"ls", "none.cfg"}},
                {"link", {"link", "none.cfg", "x"}},
                {"open", {"open", "none.cfg", "x"}},
                {"add", {"add", "none.cfg", "x", "u"}},
                {"remove", {"remove", "none.cfg", "x"}},
                {"export", {"export", "--format=csv", "none.cfg"}},
                {"merge", {"merge", "none.cfg", "list.cfg"}},
                {"merge, copy", {"merge", "list.cfg", "none.cfg"}}};
        // These rows give empty input. Had the companion asked for the password first, it would
        // have said "no password" instead. The expected "Cannot read" proves each command checks
        // its files first.
        for (const auto &[tag, args] : beforePassword)
            QTest::addRow("missing file before the password, %s", tag)
                    << enc << args << QByteArray() << 2 << "Cannot read none.cfg: no such file or directory";
        // The same order holds for a folder given as the list: the read error comes before any
        // password is asked.
        QTest::newRow("folder before the password")
                << enc << QStringList{"show", "."} << QByteArray() << 2 << "Cannot read .: ";
        // A write onto a folder is refused before the password, too: the input is empty and the
        // message is "Cannot save".
        QTest::newRow("write onto a folder, before the password")
                << plain << QStringList{"write", "list.cfg", "."} << QByteArray() << 2 << "Cannot save .: ";
        // Empty standard input is "no password" with status 2, where a wrong one is status 1.
        QTest::newRow("no password") << enc << show << QByteArray() << 2 << "no password";
        QTest::newRow("write, no password")
                << plain << QStringList{"write", "list.cfg", "out.cfg"} << QByteArray() << 2 << "no password";
    }

    // Each failure must be exactly one line on standard error, opening with the program's prefix
    // and holding the row's message, with nothing on standard output.
    void failures()
    {
        QFETCH(std::string, file);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, message);

        QVERIFY(writeAll(path("list.cfg"), file));
        // Removed first, so the check at the end sees only what this row's run wrote.
        QFile::remove(path("out.cfg"));
        const Result r = run(args, input);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("quorndale-cli: ") && r.err.endsWith("\n") && r.err.count('\n') == 1, r.err);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
        // No failed run leaves an output file behind, not even a failed write.
        QVERIFY(!QFile::exists(path("out.cfg")));
    }

    // Every row is a usage error with status 64. The message names the fault: an unknown word,
    // operand counts, option values, options given to a command that takes none of them, options
    // that exclude each other, and "-" where a file is needed.
    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"rm", "list.cfg"} << "unknown command \"rm\"";
        QTest::newRow("unknown option") << QStringList{"show", "--plan", "list.cfg"} << "unknown option \"--plan\"";
        // Short options are unknown apart from -h, which help_data accepts.
        QTest::newRow("short option") << QStringList{"show", "-p", "list.cfg"} << "unknown option \"-p\"";
        QTest::newRow("show without file") << QStringList{"show", "--plain"} << "too few";
        QTest::newRow("show, two files") << QStringList{"show", "a.cfg", "b.cfg"} << "too many";
        QTest::newRow("write, one file") << QStringList{"write", "in.txt"} << "too few";
        QTest::newRow("write, three files") << QStringList{"write", "a", "b", "c"} << "too many";
        // "-" is refused as write's output; the message names the OUTPUT operand.
        QTest::newRow("write to standard output") << QStringList{"write", "--plain", "in.txt", "-"} << "OUTPUT";
        // Without --plain, write reads its password from standard input, so its records can't come
        // from "-" as well.
        QTest::newRow("write, password and records both on stdin") << QStringList{"write", "-", "out.cfg"} << "INPUT";
        QTest::newRow("link without name") << QStringList{"link", "list.cfg"} << "too few";
        QTest::newRow("link, five operands") << QStringList{"link", "f", "n", "p", "e", "x"} << "too many";
        // Scheme values are matched exactly: "ftp" and "HTTP" are both refused.
        QTest::newRow("bad scheme") << QStringList{"link", "--scheme", "ftp", "f", "n"} << "none, http or https";
        QTest::newRow("scheme in capitals") << QStringList{"link", "--scheme=HTTP", "f", "n"} << "none, http or https";
        QTest::newRow("scheme for show") << QStringList{"show", "--scheme", "http", "f"} << "only for link";
        QTest::newRow("port for write") << QStringList{"write", "--port=80", "a", "b"} << "only for link";
        // "--port" as the last argument has no value to take.
        QTest::newRow("port without value") << QStringList{"link", "f", "n", "--port"} << "--port needs a value";
        // The two spellings, "--port 1" and "--port=2", count as the same option given twice.
        QTest::newRow("port twice") << QStringList{"link", "--port", "1", "--port=2", "f", "n"} << "twice";
        QTest::newRow("ls, three operands") << QStringList{"ls", "f", "t", "x"} << "too many";
        QTest::newRow("open without name") << QStringList{"open", "f"} << "too few";
        QTest::newRow("add without URL") << QStringList{"add", "f", "n"} << "too few";
        QTest::newRow("add, six operands") << QStringList{"add", "f", "n", "u", "p", "e", "x"} << "too many";
        QTest::newRow("remove, five operands") << QStringList{"remove", "f", "n", "p", "e", "x"} << "too many";
        QTest::newRow("export without format") << QStringList{"export", "f"} << "--format json or --format csv";
        QTest::newRow("import without format")
                << QStringList{"import", "f", "in.csv"} << "--format json or --format csv";
        QTest::newRow("export, unknown format")
                << QStringList{"export", "--format=xml", "f"} << "json or csv, not \"xml\"";
        QTest::newRow("import without input") << QStringList{"import", "--format", "csv", "f"} << "too few";
        QTest::newRow("format for ls") << QStringList{"ls", "--format", "csv", "f"} << "only for export and import";
        QTest::newRow("scheme for add") << QStringList{"add", "--scheme", "http", "f", "n", "u"}
                                        << "only for link and open";
        QTest::newRow("plain for add") << QStringList{"add", "--plain", "f", "n", "u"} << "--plain is not for add";
        QTest::newRow("plain for import")
                << QStringList{"import", "--plain", "--format", "csv", "f", "i"} << "--plain is not for add";
        QTest::newRow("import, password and records both on stdin")
                << QStringList{"import", "--format", "json", "f", "-"} << "INPUT";
        // "-" is accepted only where INPUT is named; a list file (FILE), a merge copy (COPY) and a
        // --base (BASE) must be files.
        QTest::newRow("list file on stdin") << QStringList{"ls", "-"} << "FILE must be a file";
        QTest::newRow("port that is no number")
                << QStringList{"link", "--port", "80a", "f", "n"} << "--port must be a whole number, not \"80a\"";
        QTest::newRow("port of two numbers")
                << QStringList{"open", "--port=8 0", "f", "n"} << "--port must be a whole number";
        QTest::newRow("plain and sealed")
                << QStringList{"write", "--plain", "--sealed", "a", "b"} << "--plain and --sealed exclude each other";
        QTest::newRow("sealed for show") << QStringList{"show", "--sealed", "f"} << "--sealed is only for write";
        QTest::newRow("dry run for add") << QStringList{"add", "--dry-run", "f", "n", "u"}
                                         << "--dry-run is only for merge";
        QTest::newRow("merge without copy") << QStringList{"merge", "f"} << "merge: too few";
        QTest::newRow("merge, copy on stdin") << QStringList{"merge", "f", "-"} << "COPY must be a file";
        QTest::newRow("plain for merge") << QStringList{"merge", "--plain", "f", "c"} << "--plain is not for";
        QTest::newRow("unseal for add") << QStringList{"add", "--unseal", "f", "n", "u"}
                                        << "--unseal is only for write";
        QTest::newRow("unseal and sealed")
                << QStringList{"write", "--sealed", "--unseal", "a", "b"} << "--unseal and --sealed exclude each other";
        QTest::newRow("accept unsealed for write")
                << QStringList{"write", "--accept-unsealed", "a", "b"} << "--accept-unsealed is not for write";
        QTest::newRow("a second copy on stdin") << QStringList{"merge", "f", "c", "-"} << "COPY must be a file";
        QTest::newRow("base on stdin") << QStringList{"merge", "--base", "-", "f", "c"} << "BASE must be a file";
        QTest::newRow("base for add") << QStringList{"add", "--base", "b", "f", "n", "u"} << "--base is only for merge";
    }

    // The input holds a password, so a row can fail only for its arguments.
    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);

        const Result r = run(args, "pw\n");
        QCOMPARE(r.code, 64);
        QCOMPARE(r.out, QByteArray());
        // What is wrong, and where help is: no wall of usage text.
        const QStringList lines = QString::fromUtf8(r.err).split('\n');
        // Two lines, each ended by "\n", split into three parts with an empty last one. This is
        // how the test checks that there are exactly two lines.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith("quorndale-cli: ") && lines[0].contains(message), r.err);
        QCOMPARE(lines[1], "Try 'quorndale-cli --help' for more information.");
        QCOMPARE(lines[2], QString());
        // A usage error writes nothing, as the write rows above show.
        QVERIFY(!QFile::exists(path("out.cfg")));
    }

    // Help wins in any place and over every other fault, even an unknown command with an option
    // that is given a value.
    void help_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("after a command") << QStringList{"link", "f", "--help"};
        QTest::newRow("despite other faults") << QStringList{"bogus", "--port", "1", "--help"};
    }

    // Help goes to standard output with status 0. Each listed word must appear in it: every
    // command, every option and each section heading. The wording itself is not checked.
    void help()
    {
        QFETCH(QStringList, args);
        const Result r = run(args);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        for (const char *part : {"Usage:",      "show",
                                 "write",       "link",
                                 "open",        "ls",
                                 "add",         "remove",
                                 "export",      "import",
                                 "merge",       "--plain",
                                 "--sealed",    "--scheme",
                                 "--port",      "--format",
                                 "--dry-run",   "--version",
                                 "Forms",       "Formats",
                                 "Values",      "Password",
                                 "Exit status", "64",
                                 "--unseal",    "--accept-unsealed",
                                 "Sealed lists"})
            QVERIFY2(r.out.contains(part), part);
    }

    // --version also works after a command. The output must be exactly "quorndale-cli" and three
    // dot-separated numbers on one line.
    void version()
    {
        for (const QStringList &args : {QStringList{"--version"}, QStringList{"show", "--version", "f"}}) {
            const Result r = run(args);
            QCOMPARE(r.code, 0);
            QCOMPARE(r.err, QByteArray());
            QVERIFY2(QRegularExpression("^quorndale-cli [0-9]+\\.[0-9]+\\.[0-9]+\n$").match(r.out).hasMatch(), r.out);
        }
    }

    // The test puts the file itself between `args` and `operands`. The operands are NAME, then an
    // optional PATH and EXT; options may follow them.
    void link_data()
    {
        QTest::addColumn<QStringList>("args"); // after "link", before the file
        QTest::addColumn<QStringList>("operands");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("message");

        // The message defaults to empty, which means nothing at all on standard error.
        auto row = [](const char *tag, QStringList args, QStringList operands, int code, QByteArray out,
                      QString message = {}) { QTest::newRow(tag) << args << operands << code << out << message; };
        const QStringList https{"--scheme", "https"};
        const QStringList http{"--scheme=http"};
        const QStringList none{"--scheme", "none"};

        row("https, path and extension", https, {"plain", "status", "html"}, 0, "https://printer01/status.html\n");
        // A port takes the place of the URL's trailing slash and the path follows it. So
        // "printer01/" with port 81 and path "status" gives "printer01:81/status".
        row("none, port, path", none + QStringList{"--port", "81"}, {"slashed", "status"}, 0, "printer01:81/status\n");
        row("http, path", http, {"slashed", "status"}, 0, "http://printer01/status\n");
        // Blanks around the port are dropped and the number is printed without its leading zero: "
        // 080 " becomes 80. "printer01/admin/" loses its last slash, so the port lands after
        // "admin".
        row("port with blanks", http + QStringList{"--port", " 080 "}, {"admin page"}, 0,
            "http://printer01/admin:80\n");
        // Only one trailing slash gives way: "printer01//" with port 81 gives "printer01/:81".
        row("one slash gives way", none + QStringList{"--port=81"}, {"double"}, 0, "printer01/:81\n");
        // The port is read as a whole number and printed as read, sign included.
        row("negative port", {"--port", "-5"}, {"plain"}, 0, "https://printer01:-5\n");
        // With no port and no path, nothing is added to "printer01", not even a slash.
        row("https is the default", {}, {"plain"}, 0, "https://printer01\n");
        // Digits of another script are read by their value, as the expected ":80" shows.
        row("port in Devanagari digits", {"--port", "\u096e\u0966"}, {"plain", "status"}, 0,
            "https://printer01:80/status\n");
        // A port of only blanks gives no port, so "printer01/" keeps its slash.
        row("blank port", {"--port", "  "}, {"slashed"}, 0, "https://printer01/\n");
        // "8_0" is read as 80 here, while usage refuses "80a" and "8 0".
        row("options after the operands", {}, {"slashed", "status", "--scheme", "http", "--port", "8_0"}, 0,
            "http://printer01:80/status\n");
        // The test places "--" right after the file (see link). The operands after it are taken as
        // they are, though they begin with "-".
        row("operands after --", {"--"}, {"-dash", "-p", "-e"}, 0, "https://dash/-p.-e\n");
        row("first application of the name", {}, {"twice", "a"}, 0, "https://first/a\n");
        row("first path of the text", {}, {"plain", "status", "html"}, 0, "https://printer01/status.html\n");
        // The first "status" path of "plain" has only "html". A later path of the same text isn't
        // searched, so "xml" is not found and the status is 3.
        row("extension only in a later path", {}, {"plain", "status", "xml"}, 3, {},
            "the path \"status\" of \"plain\" has no extension \"xml\"");
        row("non-ASCII", {}, {"Drucker \u00fc", "\u00fcbersicht", "\u6587"}, 0,
            "https://drucker\u00e9/\u00fcbersicht.\u6587\n");
        row("unknown name", {}, {"nobody"}, 3, {}, "no application \"nobody\"");
        // Names must match exactly, case included, whereas ls matches without regard to case.
        row("names match exactly", {}, {"Plain"}, 3, {}, "no application \"Plain\"");
        row("unknown path", {}, {"plain", "admin"}, 3, {}, "the application \"plain\" has no path \"admin\"");
        row("unknown extension", {}, {"slashed", "status", "asp"}, 3, {}, "has no extension \"asp\"");
        row("extension of a path without any", {}, {"slashed", "admin", "html"}, 3, {}, "has no extension \"html\"");
    }

    // Each row runs twice, on the encrypted list and on its plain copy, with one expected result.
    // The form of the file must not change what link does.
    void link()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, operands);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QString, message);

        // Each record holds a name, a URL, and paths with their extensions. The two "twice"
        // records and the two "status" paths of "plain" test which one is picked first.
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
            QVERIFY2(saidOnly(r.err, message), r.err);
        }
    }

    // ls: one line per application, NAME<tab>URL, in stored order; TEXT picks by name or URL.
    void ls_data()
    {
        QTest::addColumn<QStringList>("text");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("code");

        // The expected lines hold the UTF-8 bytes of mixedList's non-ASCII name and URL, in the
        // order the list stores them.
        const QByteArray all = "zeta\thttps://zeta.example/\nDrucker \xc3\xbc\tdrucker\xc3\xa9\nalpha\talpha\n";
        QTest::newRow("all, stored order") << QStringList{} << all << 0;
        QTest::newRow("empty text") << QStringList{""} << all << 0;
        // The text is matched as part of a name, without regard to case: "ALP" picks "alpha".
        QTest::newRow("name, ignoring case") << QStringList{"ALP"} << QByteArray("alpha\talpha\n") << 0;
        QTest::newRow("URL") << QStringList{"example"} << QByteArray("zeta\thttps://zeta.example/\n") << 0;
        QTest::newRow("non-ASCII, ignoring case")
                << QStringList{"DRUCKER \u00dc"} << QByteArray("Drucker \xc3\xbc\tdrucker\xc3\xa9\n") << 0;
        // As grep says it.
        QTest::newRow("nothing matches") << QStringList{"nobody"} << QByteArray() << 1;
    }

    // Standard error stays empty in every row, the no-match row with status 1 included. Both forms
    // of the list must give the same lines.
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
        // The opener column takes "ok", "message", a one-digit exit status, "signal", "run" or
        // "missing". The fake's case statement gives each its behaviour.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("opener"); // how the fake opener behaves; "missing": there is none
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("opened"); // the opener's arguments; empty: it didn't run
        QTest::addColumn<QString>("message");

        auto row = [](const char *tag, QStringList args, const char *opener, int code, QStringList opened,
                      QString message = {}) { QTest::newRow(tag) << args << opener << code << opened << message; };
        // The link of "printer01 web" with no path: its URL under the default https scheme.
        const QStringList printer{"https://printer01/"};
        row("path and extension", {"printer01 web", "status", "html"}, "ok", 0, {"https://printer01/status.html"});
        row("scheme and port", {"--scheme", "http", "--port", "8080", "printer01 web"}, "ok", 0,
            {"http://printer01:8080"});
        // The URL and path hold quotes, "|", "&", ";" and "$(touch x)". They must reach the opener
        // as one argument, and no file x may appear, which a shell would create.
        row("shell characters", {"shell", "a b;$(touch x)"}, "ok", 0, {"https://h/?q='1' \"2\"|&/a b;$(touch x)"});
        // The fake writes two lines to standard error and exits 3. Only its first line is quoted,
        // and a message of its own is used in place of the meaning of status 3 (compare "fails, a
        // program missing").
        row("fails with a message", {"printer01 web"}, "message", 2, printer,
            "the link \"https://printer01/\" was not opened: xdg-open: no method available for opening it");
        // A link without a scheme adds the hint about --scheme to the failure message, whatever
        // the opener said.
        row("fails, no such file", {"--scheme", "none", "printer01 web"}, "2", 2, {"printer01/"},
            "the link \"printer01/\" was not opened: no such file (a link without a scheme names a file); it has no "
            "scheme: add --scheme https or --scheme http");
        row("fails with a message, no scheme", {"--scheme", "none", "printer01 web"}, "message", 2, {"printer01/"},
            "the link \"printer01/\" was not opened: xdg-open: no method available for opening it; it has no scheme: "
            "add --scheme https or --scheme http");
        row("fails, a program missing", {"printer01 web"}, "3", 2, printer, "a program that xdg-open needs is missing");
        row("fails, the opening", {"printer01 web"}, "4", 2, printer, "xdg-open tried, and the opening failed");
        row("fails, another status", {"printer01 web"}, "9", 2, printer, "xdg-open ended with status 9");
        // The fake sends itself SIGTERM, which the message reports as signal 15.
        row("killed", {"printer01 web"}, "signal", 2, printer, "xdg-open ended by signal 15");
        // The fake stays alive as "sleep 30". The companion must end with status 0 within the
        // grace period and leave it running.
        row("keeps running", {"printer01 web"}, "run", 0, printer);
        // PATH is then only an empty folder, so starting xdg-open fails with the error from the
        // system.
        row("no opener", {"printer01 web"}, "missing", 2, {}, "could not start xdg-open: no such file or directory");
        row("unknown name", {"nobody"}, "ok", 3, {}, "no application \"nobody\"");
        // A link that would begin with "-" is refused before any opener is started, so it can't be
        // read as an option.
        row("link like an option", {"--scheme", "none", "--", "-dash"}, "ok", 2, {}, "begins with \"-\"");
        // With no scheme, a URL of one blank leaves nothing to open; the opener is not started.
        row("no link", {"--scheme", "none", "blank"}, "ok", 2, {}, "there is no link to open");
    }

    void open()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, opener);
        QFETCH(int, code);
        QFETCH(QStringList, opened);
        QFETCH(QString, message);

        // This folder goes first on PATH so that the fake is found before any real xdg-open.
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // It takes a moment before it writes, so that a companion that doesn't wait is caught.
        // It notes its pid, its session, and where its standard input and error go.
        QVERIFY(writeAll(bin.filePath("xdg-open"),
                         "#!/bin/sh\n"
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
        // The fake is readable and executable by its owner only; that is enough to run it through
        // "#!/bin/sh".
        QVERIFY(QFile::setPermissions(bin.filePath("xdg-open"), QFile::ReadOwner | QFile::ExeOwner));
        const Apps apps{
                {"printer01 web", "printer01/", {{"status", {"html"}}}},
                {"shell", "h/?q='1' \"2\"|&", {{"a b;$(touch x)", {}}}},
                {"-dash", "-dash", {}},
                {"blank", " ", {}},
        };
        QVERIFY(writeAll(path("list.cfg"), encrypted(apps, "pw")));
        // Files left by an earlier row are removed, so their absence or content reflects this row
        // alone.
        for (const char *file : {"opened", "opened.how", "opened.pid"})
            QFile::remove(path(file));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("OPENED", path("opened"));
        environment.insert("FAKE_OPENER", opener);
        const QTemporaryDir empty;
        // For "missing" the fake's folder is left out, and PATH holds only an empty folder.
        environment.insert("PATH", opener == "missing" ? empty.path() : bin.path() + ":" + environment.value("PATH"));
        // The timer measures the whole run, so the "run" row can show that the companion doesn't
        // wait for the opener to end.
        QElapsedTimer took;
        took.start();
        const Result r = run(QStringList{"open", "list.cfg"} + args, "pw\n", environment);
        const qint64 ms = took.elapsed();
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(saidOnly(r.err, message), r.err);
        // No "x" in the scratch folder: no shell ran the "$(touch x)" found in the link.
        QVERIFY(!QFile::exists(path("x")));
        if (opened.isEmpty()) {
            QVERIFY(!QFile::exists(path("opened")));
            return;
        }
        // A fake that keeps running has the link by the time open lets go.
        const QString got = QString::fromStdString(readAll(path("opened")));
        // The fake writes one line per argument. So equality with `opened` shows how many
        // arguments it got, each one whole.
        QCOMPARE(got.split('\n', Qt::SkipEmptyParts), opened);
        const QStringList how = QString::fromStdString(readAll(path("opened.how"))).split('\n', Qt::SkipEmptyParts);
        // The four lines are the fake's pid, the sixth field of its /proc stat line (the session
        // ID), and the targets of its descriptors 0 and 2.
        QCOMPARE(how.size(), 4);
        QCOMPARE(how[1], how[0]); // it leads a session of its own
        // The opener's standard input is /dev/null, not the pipe that the companion read its
        // password from.
        QCOMPARE(how[2], "/dev/null");
        // The opener's standard error goes to a memfd, an in-memory file. This is where the
        // companion takes the first line it quotes on failure.
        QVERIFY2(how[3].startsWith("/memfd:"), qPrintable(how[3]));
        if (opener != "run")
            return;
        // Let go after the grace period, and still running.
        QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
        const pid_t pid = pid_t(std::stol(readAll(path("opened.pid"))));
        QVERIFY(pid > 0);
        // Signal 0 only checks that the process still exists. The fake is then killed, so it
        // doesn't outlive the test.
        QCOMPARE(::kill(pid, 0), 0);
        ::kill(pid, SIGKILL);
    }

    // A value with terminal control sequences is shown escaped wherever the companion shows
    // a value; show and export give the data as it is, but not to a terminal.
    void escaping_data()
    {
        // Each row runs one command on a list whose name and URL hold control sequences. `code`
        // picks where they show: standard output on success, standard error otherwise.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("terminal"); // standard output is a terminal
        QTest::addColumn<bool>("raw");      // the values come out as they are
        QTest::addColumn<int>("code");

        QTest::newRow("ls") << QStringList{"ls", "list.cfg"} << false << false << 0;
        QTest::newRow("ls, TEXT") << QStringList{"ls", "list.cfg", "pwned"} << false << false << 0;
        QTest::newRow("link") << QStringList{"link", "list.cfg", Evil::name, "p"} << false << false << 0;
        // Adding the name the list already holds fails with status 2, and the message names it.
        QTest::newRow("message") << QStringList{"add", "list.cfg", Evil::name, "https://other/"} << false << false << 2;
        // Removing a path the list lacks fails with status 3, and the message names the value.
        QTest::newRow("message of a value not found")
                << QStringList{"remove", "list.cfg", Evil::name, Evil::name} << false << false << 3;
        // The copy has one application more, so the dry run prints a line naming it.
        QTest::newRow("merge lines") << QStringList{"merge", "--dry-run", "list.cfg", "copy.cfg"} << false << false
                                     << 0;
        // The raw rows expect the bytes of the name unchanged; only show and export to a pipe give
        // them.
        QTest::newRow("show to a pipe") << QStringList{"show", "list.cfg"} << false << true << 0;
        QTest::newRow("export to a pipe") << QStringList{"export", "--format=csv", "list.cfg"} << false << true << 0;
        QTest::newRow("show on a terminal") << QStringList{"show", "list.cfg"} << true << false << 0;
        QTest::newRow("export on a terminal")
                << QStringList{"export", "--format=csv", "list.cfg"} << true << false << 0;
    }

    // The values come from Evil::name and a URL holding an escape byte. The test checks that they
    // come out either raw or escaped, with no control byte left.
    void escaping()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, terminal);
        QFETCH(bool, raw);
        QFETCH(int, code);

        const std::string evil = Evil::name.toStdString();
        const Apps list{{evil, "h\x1b[31m/", {{"p", {"e"}}}}};
        Apps copy = list;
        // The copy adds "new " and the name, so merge --dry-run has an application to report.
        copy.push_back({"new " + evil, "u", {}});
        QVERIFY(writeAll(path("list.cfg"), encrypted(list, "pw")));
        QVERIFY(writeAll(path("copy.cfg"), encrypted(copy, "pw")));
        QByteArray out;
        QByteArray err;
        int got = -1;
        if (terminal) {
            // Standard output goes to the terminal side of a pseudo-terminal, and the test reads
            // what it shows from the master.
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                QSKIP("no pseudo-terminals here");
            const auto closeMaster = qScopeGuard([&] { ::close(master); });
            QProcess p;
            p.setWorkingDirectory(dir.path());
            // The password comes from a file, since this run doesn't use the fixture's pipe.
            p.setStandardInputFile(passwordFile("pw"));
            p.setStandardOutputFile(QString::fromLocal8Bit(ptsname(master)));
            p.start(QStringLiteral(QUORNDALE_CLI), args);
            QVERIFY(p.waitForFinished(20000));
            got = p.exitCode();
            err = p.readAllStandardError();
            // Non-blocking reads end the loop once the master holds nothing more, instead of
            // waiting for more output.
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
        // An empty output would pass every check below, so something must have been shown.
        QVERIFY2(!shown.isEmpty(), err);
        if (raw) {
            QVERIFY2(shown.contains(bytes(evil)), shown);
            return;
        }
        // Escaped, an escape byte shows as the four characters "\x1b" and a bell as "\x07". link
        // shows the URL with its path, while the other commands show the name.
        QVERIFY2(shown.contains(args.first() == "link" ? "https://h\\x1b[31m/p\n" : "evil \\x1b]0;pwned\\x07\\x1b[31m"),
                 shown);
        // Only newline and tab are allowed below 0x20. Any other control byte would reach the
        // terminal as it is.
        for (char c : shown)
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t', shown);
        // On a terminal, show still keeps the tab indentation of the plain form; only control
        // bytes are escaped.
        if (args.first() == "show")
            QVERIFY2(shown.contains("\n\t\t<p>\n"), shown);
    }

    // The bash completion completes commands, each command's options, the values of
    // --scheme and --format, and file names where a file goes; with bash-completion loaded
    // and without it.
    void completion_data()
    {
        // Each row gives the command line as typed and the words as bash would pass them to the
        // completion function. `expected` must be sorted, since the replies are sorted before they
        // are compared.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words"); // as bash splits the line, "=" apart
        QTest::addColumn<QStringList>("expected");

        auto row = [](const char *tag, const QString &line, QStringList words, QStringList expected) {
            QTest::newRow(tag) << line << words << expected;
        };
        // The commands in sorted order; the last word is empty, so every command is offered.
        const QStringList commands{"add", "export", "import", "link", "ls", "merge", "open", "remove", "show", "write"};
        row("commands", "quorndale-cli ", {"quorndale-cli", ""}, commands);
        row("a command begun", "quorndale-cli e", {"quorndale-cli", "e"}, {"export"});
        row("command after an option", "quorndale-cli --plain l", {"quorndale-cli", "--plain", "l"}, {"link", "ls"});
        // Before a command, the options of all commands are offered, so "--p" gives both --plain
        // and --port.
        row("options before a command", "quorndale-cli --p", {"quorndale-cli", "--p"}, {"--plain", "--port"});
        row("options of export", "quorndale-cli export --", {"quorndale-cli", "export", "--"},
            {"--accept-unsealed", "--format", "--help", "--plain", "--version"});
        // After open's file and name, "--" still offers open's options.
        row("options of open", "quorndale-cli open Apps.cfg x --", {"quorndale-cli", "open", "Apps.cfg", "x", "--"},
            {"--accept-unsealed", "--help", "--plain", "--port", "--scheme", "--version"});
        // A lone "-" is completed like "--".
        row("options of add", "quorndale-cli add -", {"quorndale-cli", "add", "-"},
            {"--accept-unsealed", "--help", "--version"});
        row("options of write", "quorndale-cli write --", {"quorndale-cli", "write", "--"},
            {"--help", "--plain", "--sealed", "--unseal", "--version"});
        row("options of merge", "quorndale-cli merge --", {"quorndale-cli", "merge", "--"},
            {"--accept-unsealed", "--base", "--dry-run", "--help", "--version"});
        // File names are offered where merge's copy goes, filtered by what is typed: "A" gives
        // only Apps.cfg.
        row("copy of merge", "quorndale-cli merge --dry-run Apps.cfg A",
            {"quorndale-cli", "merge", "--dry-run", "Apps.cfg", "A"}, {"Apps.cfg"});
        row("more copies of merge", "quorndale-cli merge Apps.cfg in.csv A",
            {"quorndale-cli", "merge", "Apps.cfg", "in.csv", "A"}, {"Apps.cfg"});
        row("base of merge", "quorndale-cli merge --base A", {"quorndale-cli", "merge", "--base", "A"}, {"Apps.cfg"});
        // The first file after "--base" is its value, so the next one is a copy and "i" completes
        // to in.csv.
        row("copy after the base", "quorndale-cli merge --base Apps.cfg Apps.cfg i",
            {"quorndale-cli", "merge", "--base", "Apps.cfg", "Apps.cfg", "i"}, {"in.csv"});
        row("formats", "quorndale-cli import --format ", {"quorndale-cli", "import", "--format", ""}, {"csv", "json"});
        // bash splits "=" into a word of its own, so the value comes two words after "--format".
        row("format after =", "quorndale-cli export --format=c", {"quorndale-cli", "export", "--format", "=", "c"},
            {"csv"});
        row("schemes", "quorndale-cli link --scheme h", {"quorndale-cli", "link", "--scheme", "h"}, {"http", "https"});
        // A port has no list of values, so nothing is offered.
        row("no port", "quorndale-cli link --port ", {"quorndale-cli", "link", "--port", ""}, {});
        row("list file", "quorndale-cli show A", {"quorndale-cli", "show", "A"}, {"Apps.cfg"});
        row("input after an option's value", "quorndale-cli import --format csv Apps.cfg i",
            {"quorndale-cli", "import", "--format", "csv", "Apps.cfg", "i"}, {"in.csv"});
        // A name operand is not a file, so nothing is offered there.
        row("no file for a name", "quorndale-cli link Apps.cfg ", {"quorndale-cli", "link", "Apps.cfg", ""}, {});
    }

    // Runs the completion function in a non-interactive bash, with COMP_ variables set as bash
    // sets them for completion, and compares the sorted replies. It skips when there is no bash.
    void completion()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);

        // The script is found through this source file's own path, so the test doesn't depend on
        // the folder it runs from.
        const QString completion
                = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../src/cli/quorndale-cli.bash";
        QVERIFY(QFile::exists(completion));
        QTemporaryDir here;
        // The empty files give file completion something to offer: "A" matches Apps.cfg and "i"
        // matches in.csv.
        QVERIFY(writeAll(here.filePath("Apps.cfg"), ""));
        QVERIFY(writeAll(here.filePath("in.csv"), ""));
        const QString library = "/usr/share/bash-completion/bash_completion";
        // The run without the library comes first. The run with it is skipped where
        // bash-completion isn't installed at that path.
        for (bool withLibrary : {false, true}) {
            if (withLibrary && !QFile::exists(library))
                continue;
            // The script exits with status 3 if sourcing didn't register a completion for
            // quorndale-cli. Otherwise it calls the function and prints one reply per line.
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
            // "bash" becomes $0 and the words become $1 onward, so COMP_WORDS gets exactly `words`
            // and COMP_CWORD indexes the last one.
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

    // write --sealed makes a sealed list, and every command reads it and keeps it sealed;
    // nothing of the records or of the password shows in the file.
    void sealedRoundTrip()
    {
        // A folder of its own, since the sealed file must not mix with the fixture's list.cfg.
        QTemporaryDir here;
        QVERIFY(here.isValid());
        const QString list = here.filePath("list.cfg");
        const std::string password = "s3cret pass";
        const QByteArray typed = bytes(password + "\n");
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(printerList)));
        QVERIFY(writeAll(here.filePath("in.json"), "[{\"name\": \"router\", \"url\": \"http://r/\"}]"));
        // After each change, the file must start with the sealed list's first line. No record text
        // and no part of the password may appear in it, whether as it is or in hex, nor the first
        // 16 characters of the digest. Opened with the password, the file must be sealed and hold
        // `apps`.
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
        // Kept to show that the reading commands below leave the file byte for byte as it is.
        const std::string written = readAll(list);

        r = runIn(here.path(), {"show", "list.cfg"}, typed);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, bytes(Encode::plainform(printerList)));
        r = runIn(here.path(), {"ls", "list.cfg"}, typed);
        QCOMPARE(r.out, QByteArray("printer01 web\tprinter01/\n"));
        r = runIn(here.path(), {"export", "--format=csv", "list.cfg"}, typed);
        QVERIFY2(r.out.contains("printer01 web,printer01/,status,html"), r.out);
        // show, ls and export read the sealed list without writing to it.
        QCOMPARE(readAll(list), written);

        // The expected records are kept as values, so each edit can be mirrored here before it is
        // compared.
        AppValues apps = toValues(printerList);
        r = runIn(here.path(), {"add", "list.cfg", "nas", "https://nas.local/", "files"}, typed);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        apps.push_back({"nas", "https://nas.local/", {{"files", {}}}});
        stillSealed(toRecords(apps));
        r = runIn(here.path(), {"remove", "list.cfg", "printer01 web", "admin"}, typed);
        QCOMPARE(r.code, 0);
        // "admin" is the last path of the first application, so removing it drops the last
        // element.
        apps[0].paths.pop_back();
        stillSealed(toRecords(apps));
        r = runIn(here.path(), {"import", "--format=json", "list.cfg", "in.json"}, typed);
        QCOMPARE(r.code, 0);
        apps.push_back({"router", "http://r/", {}});
        stillSealed(toRecords(apps));

        const std::string now = readAll(list);
        // The password differs only in the case of its last letter. The run gets status 1 and one
        // message, and the file stays as it was.
        r = runIn(here.path(), {"add", "list.cfg", "x", "http://x/"}, "s3cret pasS\n");
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QByteArray("quorndale-cli: list.cfg: wrong password, or the sealed list is damaged\n"));
        QCOMPARE(readAll(list), now);
    }

    // A list known sealed (written sealed with this state folder) that is found empty, cut
    // short or in another form is refused by every command, with the file as it was and no
    // digest of the password in it, unless accepted: then an edit seals it again. write
    // over a sealed list asks for --unseal. With nothing remembered, as on first use, a list
    // opens as it always did.
    void knownSealedStaysSealed_data()
    {
        QTest::addColumn<std::string>("now"); // what list.cfg holds by then; "<sealed>": as written
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("accepted"); // the status with --accept-unsealed (write: --unseal)

        const QStringList add{"add", "list.cfg", "x", "http://x/"};
        const QStringList write{"write", "in.txt", "list.cfg"};
        // A value no row uses as content; the test treats it as "leave the sealed file as
        // written".
        const std::string sealedList = "<sealed>";
        auto row = [](const char *name, const std::string &now, const QStringList &command, bool remembered, int code,
                      const QString &says, int accepted) {
            QTest::newRow(name) << now << command << remembered << code << says << accepted;
        };
        // Each row seals list.cfg first, then replaces it with `now`. The command must then fail
        // with `code` and `says`, and `accepted` is its status when run again with
        // --accept-unsealed (write: --unseal).
        row("emptied, add", "", add, true, 2,
            "list.cfg was a sealed list when last opened here; it is now empty. It may have been replaced.", 0);
        row("emptied, show", "", {"show", "list.cfg"}, true, 2, "it is now empty", 0);
        // A cut-short file is still refused with --accept-unsealed (status 2 again).
        row("cut short, add", "Quorndale seal", add, true, 2, "it is now cut short", 2);
        row("two hex digits, add", "41", add, true, 2, "it is now in another form", 0);
        // Accepted, the list encrypted under another password is opened, but "s3cret" doesn't open
        // it: status 1.
        row("encrypted under another password, export", encrypted(printerList, "theirs"),
            {"export", "--format=json", "list.cfg"}, true, 2, "it is now in another form", 1);
        row("plain, ls --plain", Encode::plainform(printerList), {"ls", "--plain", "list.cfg"}, true, 2,
            "it is now in another form", 0);
        row("emptied, written over by write", "", write, true, 2, "it is now empty", 0);
        row("sealed, write --plain", sealedList, {"write", "--plain", "in.txt", "list.cfg"}, true, 2,
            "list.cfg is a sealed list. write would save it in the plain form; --sealed keeps it sealed, --unseal "
            "writes it so anyway. Nothing was written.",
            0);
        // With nothing remembered, write still refuses to write over the sealed file. It goes by
        // the file's content, not by the state folder.
        row("sealed, write, nothing remembered", sealedList, write, false, 2, "list.cfg is a sealed list.", 0);
        // With nothing remembered, an emptied list opens as the empty list and the add succeeds.
        row("emptied, add, nothing remembered", "", add, false, 0, "", 0);
    }

    void knownSealedStaysSealed()
    {
        QFETCH(std::string, now);
        QFETCH(QStringList, command);
        QFETCH(bool, remembered);
        QFETCH(int, code);
        QFETCH(QString, says);
        QFETCH(int, accepted);

        // `state` is the state folder of the runs under test. `otherState` is used only for
        // sealing, in rows where the list must not be remembered.
        QTemporaryDir here;
        QTemporaryDir state;
        QTemporaryDir otherState;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // XDG_STATE_HOME points the companion at a fresh state folder, so no other run's memory of
        // sealed lists interferes.
        environment.insert("XDG_STATE_HOME", state.path());
        QProcessEnvironment sealing = environment;
        if (!remembered)
            sealing.insert("XDG_STATE_HOME", otherState.path());
        const QString list = here.filePath("list.cfg");
        const QByteArray typed = "s3cret\n";
        const std::string digest = Encode::passdigest("s3cret");
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(printerList)));
        // The sealed write must succeed before anything else. It is what makes list.cfg known
        // sealed in the state folder that `sealing` names.
        QCOMPARE(runIn(here.path(), {"write", "--sealed", "in.txt", "list.cfg"}, typed, sealing).code, 0);
        // The sealed file is replaced by the row's content, except in rows that keep it as
        // written.
        if (now != "<sealed>")
            QVERIFY(writeAll(list, now));
        const std::string before = readAll(list);

        Result r = runIn(here.path(), command, typed, environment);
        QCOMPARE(r.code, code);
        if (code != 0) {
            QVERIFY2(saidOnly(r.err, says), r.err);
            // A refused command leaves the file exactly as it found it.
            QCOMPARE(readAll(list), before);
        }
        if (!remembered) {
            // As before: the empty file took the password's digest at its first change.
            if (code == 0)
                QVERIFY(readAll(list).find(digest) != std::string::npos);
            return;
        }
        // The first 32 characters of the digest must not be in the file: no run wrote the old
        // form's digest into a known-sealed list.
        QVERIFY(readAll(list).find(digest.substr(0, 32)) == std::string::npos);

        const bool writing = command.first() == "write";
        // The option goes before the command word, and the command is run again on the file as the
        // refused run left it.
        r = runIn(here.path(), QStringList{writing ? "--unseal" : "--accept-unsealed"} + command, typed, environment);
        QCOMPARE(r.code, accepted);
        if (writing) {
            // Unsealed on purpose: no longer known sealed.
            const QStringList ls = command.contains("--plain") ? QStringList{"ls", "--plain", "list.cfg"}
                                                               : QStringList{"ls", "list.cfg"};
            // An ls without --accept-unsealed now succeeds: the written file is no longer
            // remembered as sealed.
            QCOMPARE(runIn(here.path(), ls, typed, environment).code, 0);
        } else if (command.first() == "add" && accepted == 0) {
            // The accepted add must have sealed the list again, without the digest, with "x" added
            // as the last application.
            const std::string after = readAll(list);
            QVERIFY(after.starts_with(Sealed::firstLine));
            QVERIFY(after.find(digest.substr(0, 32)) == std::string::npos);
            const Decode::Unlocked unlocked = Decode::unlock(list.toStdString(), "s3cret");
            QCOMPARE(unlocked.key.form(), Form::Sealed);
            QVERIFY(std::holds_alternative<Apps>(unlocked.opened.result));
            QCOMPARE(std::get<Apps>(unlocked.opened.result).back().name(), "x"sv);
        } else if (accepted == 0) {
            // Accepted commands that only read leave the file unchanged.
            QCOMPARE(readAll(list), before);
        }
    }
};

// The tests need no GUI, so the test's main function makes a core application only.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
