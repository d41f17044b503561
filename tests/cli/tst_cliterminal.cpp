// The password on a terminal, with job control, or on a pipe.
#include "clitest.h"

// Each case runs the program at QUORNDALE_CLI with a pseudo-terminal or a pipe as its standard
// input, then checks its exit code, the prompts it wrote on standard error, what the terminal
// echoed and the terminal's flags afterwards.
class TestCliTerminal : public CliFixture {
    Q_OBJECT

private slots:
    // The fixture's `dir` holds list.cfg, in.txt and out.cfg for every case, so an invalid folder
    // is caught once here rather than failing each case.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // On a terminal the password is read without echo and the terminal is left as it was.
    void terminalPassword_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<int>("code");

        // `prompts` counts "Password: " and "Repeat the password: " together. A wrong password
        // makes show end with 1, and a repeat that differs makes write end with 2.
        QTest::newRow("show") << QStringList{"show", "list.cfg"} << QByteArray("s3cret\n") << 1 << 0;
        QTest::newRow("show, wrong password") << QStringList{"show", "list.cfg"} << QByteArray("s3cre7\n") << 1 << 1;
        QTest::newRow("write, repeated") << QStringList{"write", "in.txt", "out.cfg"} << QByteArray("s3cret\ns3cret\n")
                                         << 2 << 0;
        QTest::newRow("write, not repeated right")
                << QStringList{"write", "in.txt", "out.cfg"} << QByteArray("s3cret\ns3cre7\n") << 2 << 2;
    }

    void terminalPassword()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, typed);
        QFETCH(int, prompts);
        QFETCH(int, code);

        // O_NOCTTY keeps the pseudo-terminal from becoming this test's controlling terminal.
        // grantpt and unlockpt must succeed before the slave can be opened, so a machine without
        // them skips this case.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            QSKIP("no pseudo-terminals here");
        const auto closeMaster = qScopeGuard([&] { ::close(master); });
        const QString terminal = QString::fromLocal8Bit(ptsname(master));
        // The slave is opened here as well, so that tcgetattr can read the terminal's flags before
        // and after the child runs; the flags belong to the terminal, not to either descriptor.
        const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        const auto closeSlave = qScopeGuard([&] { ::close(slave); });
        termios before{};
        QVERIFY(tcgetattr(slave, &before) == 0);
        // Echo must be on at the start, or the later checks that the program turned it off and
        // restored it would prove nothing.
        QVERIFY(before.c_lflag & ECHO);

        QVERIFY(writeAll(path("list.cfg"), encrypted(printerList, "s3cret")));
        QVERIFY(writeAll(path("in.txt"), Encode::plainform(printerList)));
        // Removed so that after a failed write, readAll finds no file and returns "<unreadable>".
        QFile::remove(path("out.cfg"));

        QProcess p;
        p.setWorkingDirectory(dir.path());
        // Only standard input is the terminal; standard output and error stay pipes, so the prompt
        // is read from the error pipe.
        p.setStandardInputFile(terminal);
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForStarted());
        // Type only once the prompt shows: echo is off by then.
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        // Waits up to 20 seconds for each new piece of output. For write, both lines are typed at
        // once after the first prompt, and the second waits in the terminal's input queue until
        // the program asks for the repeat.
        while (!err.contains("Password: ") && p.waitForReadyRead(20000))
            err += p.readAllStandardError();
        QVERIFY2(err.contains("Password: "), err);
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
        QVERIFY(p.waitForFinished(20000));
        err += p.readAllStandardError();

        QCOMPARE(p.exitCode(), code);
        // "Repeat the password: " holds a lower-case "password", so it is not counted twice. For
        // example, "write, repeated" gives 1 + 1 = 2.
        QCOMPARE(err.count("Password: ") + err.count("Repeat the password: "), prompts);
        if (code == 0 && args.first() == "show")
            QCOMPARE(p.readAllStandardOutput(), bytes(Encode::plainform(printerList)));
        if (args.first() == "write")
            QCOMPARE(readAll(path("out.cfg")), code == 0 ? encrypted(printerList, "s3cret") : "<unreadable>"s);

        // Whatever the terminal echoed comes out at the master: not the password.
        QByteArray echoed;
        // Non-blocking, so the loop ends at the first read that finds nothing left, instead of
        // waiting for output that never comes.
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char buffer[256];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            echoed.append(buffer, n);
        // "s3cre" matches both typed passwords, s3cret and s3cre7.
        QVERIFY2(!echoed.contains("s3cre"), echoed);

        termios after{};
        QVERIFY(tcgetattr(slave, &after) == 0);
        // Comparing all of c_lflag catches any local mode left changed, not only ECHO.
        QCOMPARE(after.c_lflag, before.c_lflag);
    }

    // The password line is at most 4096 bytes, so that an endless input ends at once.
    void passwordLine_data()
    {
        QTest::addColumn<QString>("inputFile"); // standard input, or the bytes below
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<std::string>("password"); // of the file
        QTest::addColumn<int>("code");

        // Rows are lines of 4096 and 4097 bytes. The CR LF row shows that the line end does not
        // count towards the limit. /dev/zero gives endless bytes with no line end, which must
        // still end within 20 seconds with code 2.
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
        // With no input file, the bytes go through a pipe. Closing it gives end of input, which
        // the "no line end" row relies on.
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
            // On a refused line nothing reaches standard output.
            QCOMPARE(p.readAllStandardOutput(), QByteArray());
            QCOMPARE(p.readAllStandardError(),
                     QByteArray("quorndale-cli: the password line is longer than 4096 bytes\n"));
        }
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
        // ISIG must be on so that Ctrl-Z stops the job. VSUSP is 'Z' - '@', which is 26, the byte
        // 0x1a written below.
        QVERIFY((initial.c_lflag & (ECHO | ICANON | ISIG)) == (ECHO | ICANON | ISIG));
        QCOMPARE(initial.c_cc[VSUSP], cc_t('Z' - '@'));

        QByteArray shown;
        QVERIFY2(readUntil(master, shown, "Password: "), shown);
        if (!before.isEmpty()) {
            QCOMPARE(::write(master, before.constData(), size_t(before.size())), ssize_t(before.size()));
            // For write, the first password is typed, and the stop then comes at the repeat
            // prompt.
            QVERIFY2(readUntil(master, shown, prompt), shown);
        }
        termios t{};
        QVERIFY(tcgetattr(master, &t) == 0);
        QVERIFY(!(t.c_lflag & ECHO));

        QCOMPARE(::write(master, "\x1a", 1), ssize_t(1)); // Ctrl-Z
        QCOMPARE(job.event(), 'S');
        QVERIFY(tcgetattr(master, &t) == 0);
        // While the job is stopped, the flags must equal the initial ones, so the shell gets its
        // echo back.
        QCOMPARE(t.c_lflag, initial.c_lflag);

        // The prompt after `fg` must be found past this offset; otherwise the prompt shown before
        // the stop would match.
        const qsizetype stoppedAt = shown.size();
        job.foreground();
        QVERIFY2(readUntil(master, shown, prompt, stoppedAt), shown);
        QVERIFY(tcgetattr(master, &t) == 0);
        QVERIFY(!(t.c_lflag & ECHO));

        // 7 is the length of "s3cret\n".
        QCOMPARE(::write(master, "s3cret\n", 7), ssize_t(7));
        QCOMPARE(job.event(), 'X');
        QCOMPARE(job.exitStatus(), 0);
        QVERIFY(tcgetattr(master, &t) == 0);
        QCOMPARE(t.c_lflag, initial.c_lflag);
        // The program's output does not contain this byte, so the call only gathers the rest of
        // the output into `shown`.
        readUntil(master, shown, "\xff"); // whatever is left to show
        // Echo was off at every prompt, so the password never shows at the master.
        QVERIFY2(!shown.contains("s3cret"), shown);
        if (args.first() == "show")
            QVERIFY2(shown.contains("printer01 web"), shown);
        else
            QCOMPARE(readAll(path("out.cfg")), encrypted(printerList, "s3cret"));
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
        // A Ctrl-D (0x04) at the start of a line is the terminal's end of input in canonical mode.
        // It ends the CSV, a header and one record, before the password is asked.
        const QByteArray typed = "name,url,path,extension\nnas,https://nas/,,\n\x04";
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        while (!err.contains("Password: ") && p.waitForReadyRead(20000))
            err += p.readAllStandardError();
        QVERIFY2(err.contains("Password: "), err);
        // The password is typed only after the prompt, once the records have been read from the
        // same terminal.
        QCOMPARE(::write(master, "s3cret\n", 7), ssize_t(7));
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        Apps after = printerList;
        after.push_back({"nas", "https://nas/", {}});
        // The imported record is expected after the list's existing records.
        QCOMPARE(recordsOf("list.cfg", "s3cret"), after);
    }
};

// Builds main around a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCliTerminal)
#include "tst_cliterminal.moc"
