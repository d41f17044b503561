// The companion's saves under faults: special files, full disks, held locks, killed saves and
// several writers at once.
#include "clitest.h"

// Each slot runs the companion as a child process on files it sets up, then checks its exit code,
// its exact standard error and what is left on disk; most slots make their own QTemporaryDir so
// that FIFOs, locks and leftover temporary files from one case never reach another.
class TestCliFiles : public CliFixture {
    Q_OBJECT

private slots:
    // A failure here stops the whole run before any slot uses the fixture's dir.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void writeReplacesOnlyOnSuccess()
    {
        // The old list is kept as bytes so the check after the refused write can compare it byte
        // for byte.
        const std::string before = encrypted(printerList, "old");
        QVERIFY(writeAll(path("keep.cfg"), before));
        // Text the write refuses: the expected code 2 below, together with the unchanged keep.cfg,
        // shows the refusal comes before the target is touched.
        QVERIFY(writeAll(path("bad.txt"), "[App]\n\t[Name]\n\t\tx\n\t[/Name]\n[/App]\n"));
        QCOMPARE(run({"write", "bad.txt", "keep.cfg"}, "pw\n").code, 2);
        QCOMPARE(readAll(path("keep.cfg")), before);

        // The same target is then written with a new password; comparing with a fresh encrypted()
        // result relies on the same list and password always giving the same bytes.
        QVERIFY(writeAll(path("in.txt"), Encode::plainform(mixedList)));
        QCOMPARE(run({"write", "in.txt", "keep.cfg"}, "new\n").code, 0);
        QCOMPARE(readAll(path("keep.cfg")), encrypted(mixedList, "new"));
    }

    // Only regular files are read or written: anything else is named in the message, the
    // command neither blocks nor replaces it, and no temporary file is left behind.
    void specialFiles_data()
    {
        // Each row gives the command line and the message expected after the "quorndale-cli: "
        // prefix; the exit code is always 2.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        // Sources are reported as "Cannot read" and targets as "Cannot save", and a link is named
        // by its own name, not by what it points to.
        QTest::newRow("show, FIFO") << QStringList{"show", "--plain", "fifo"}
                                    << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("show, link to a FIFO")
                << QStringList{"show", "to-fifo"} << "Cannot read to-fifo: it is a FIFO, not a list file";
        QTest::newRow("show, socket") << QStringList{"show", "socket"}
                                      << "Cannot read socket: it is a socket, not a list file";
        QTest::newRow("show, link to a device")
                << QStringList{"show", "to-null"} << "Cannot read to-null: it is a character device, not a list file";
        QTest::newRow("show, dangling link")
                << QStringList{"show", "dangling"} << "Cannot read dangling: no such file or directory";
        QTest::newRow("link, FIFO") << QStringList{"link", "fifo", "printer01 web"}
                                    << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("write over a FIFO")
                << QStringList{"write", "in.txt", "fifo"} << "Cannot save fifo: it is a FIFO, not a list file";
        QTest::newRow("write through a link to a FIFO") << QStringList{"write", "--plain", "in.txt", "to-fifo"}
                                                        << "Cannot save to-fifo: it is a FIFO, not a list file";
        QTest::newRow("write over a socket") << QStringList{"write", "--plain", "in.txt", "socket"}
                                             << "Cannot save socket: it is a socket, not a list file";
        // The link points into a folder that does not exist, so the save cannot follow it to a
        // place to write.
        QTest::newRow("write through a link into no folder")
                << QStringList{"write", "--plain", "in.txt", "dangling-folder"}
                << "Cannot save dangling-folder: no such file or directory";
        QTest::newRow("write from a FIFO") << QStringList{"write", "--plain", "fifo", "out.cfg"}
                                           << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("write from a link to a device")
                << QStringList{"write", "to-null", "out.cfg"}
                << "Cannot read to-null: it is a character device, not a list file";
        QTest::newRow("write from a dangling link") << QStringList{"write", "--plain", "dangling", "out.cfg"}
                                                    << "Cannot read dangling: no such file or directory";
    }

    void specialFiles()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);

        // A fresh folder per row, because a row's command must find the FIFO, socket and links
        // exactly as created.
        QTemporaryDir here;
        QVERIFY(here.isValid());
        // Returns the local 8-bit path that the POSIX calls below need.
        auto at = [&](const char *name) { return here.filePath(name).toLocal8Bit(); };
        QVERIFY(::mkfifo(at("fifo"), 0600) == 0);
        // The link targets are relative, so they resolve inside this folder.
        QVERIFY(::symlink("fifo", at("to-fifo")) == 0);
        QVERIFY(::symlink("/dev/null", at("to-null")) == 0);
        QVERIFY(::symlink("nowhere.cfg", at("dangling")) == 0);
        QVERIFY(::symlink("nowhere/list.cfg", at("dangling-folder")) == 0);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        // The guard closes the socket even when a QVERIFY below returns early.
        const auto closeSocket = qScopeGuard([&] { ::close(sock); });
        // Zero-initialised, so the path copied below stays NUL-terminated; the size check makes
        // sure that terminator still fits in sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = at("socket");
        QVERIFY(std::size_t(socketPath.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
        // Binding to a path is what creates the socket entry in the folder.
        QVERIFY(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(printerList)));
        const QDir folder(here.path());
        // System is needed to list FIFOs, sockets and dangling links, and Hidden to catch a
        // dot-named temporary file that the command might leave.
        const QStringList before
                = folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        // Kinds are recorded too, so that replacing, say, the FIFO with a regular file of the same
        // name fails even though the names still match.
        QMap<QString, QString> kinds;
        for (const QString &name : before)
            kinds[name] = kindOf(here.filePath(name));

        QProcess p;
        p.setWorkingDirectory(here.path());
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForStarted());
        // Two password lines cover commands that ask twice; closing the channel gives a command
        // that reads more an end of input instead of a wait.
        p.write("pw\npw\n");
        p.closeWriteChannel();
        // Opening a FIFO for reading waits until a writer appears, so a command that opened it
        // would hang here until this time limit.
        QVERIFY2(p.waitForFinished(20000), "the command blocked");
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QCOMPARE(err, "quorndale-cli: " + message.toUtf8() + "\n");
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), before);
        for (const QString &name : before)
            QCOMPARE(kindOf(here.filePath(name)), kinds[name]);
        // Proves that writing through to-null did not replace or change the device itself.
        QCOMPARE(kindOf("/dev/null"), QString("character device"));
    }

    // A file-size limit stops the save at several points of the new file: the old file stays
    // byte for byte, the message names the cause, and no temporary file is left.
    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        // The size of the file the save would write; the rows cut it at 0, at half (size 1000
        // gives 500) and at size - 1, which fails only on the last byte.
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
        // Runs in the child before exec; soft and hard limits are both set, so the companion
        // cannot raise its own limit.
        p.setChildProcessModifier([limit] {
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
        p.start(QStringLiteral(QUORNDALE_CLI), {"write", "in.txt", "keep.cfg"});
        QVERIFY(p.waitForStarted());
        p.write("new\n");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(20000));
        // By default a process is ended by SIGXFSZ when it writes past the limit, so a normal exit
        // shows the companion turned the error into the message below.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.readAllStandardError(), QByteArray("quorndale-cli: Cannot save keep.cfg: file too large\n"));
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(readAll(here.filePath("keep.cfg")), before);
        // Only the two files written above may remain: no temporary file from the cut save.
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"in.txt", "keep.cfg"}));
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
        // One slot per writer holds its running add; a slot is reset to null once that writer has
        // started all of its adds.
        std::vector<std::unique_ptr<QProcess>> running(writers);
        // Counts the adds each writer has started, and gives the n in the next record's name, so
        // every name "w<w> n<k>" is unique.
        std::vector<int> started(writers, 0);
        const QString password = passwordFile("pw");
        int failed = 0;
        QByteArray said;
        auto startNext = [&](int w) {
            auto p = std::make_unique<QProcess>();
            p->setWorkingDirectory(here.path());
            // The password comes from a file on standard input, so no process needs writes from
            // this loop.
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
        // Polls every writer for 5 ms in turn, so one slow add never holds up starting the next
        // add of another writer; the whole run is bounded at 120 s.
        while (std::ranges::any_of(running, [](const auto &p) { return bool(p); })) {
            QVERIFY2(took.elapsed() < 120000, "the adds did not end");
            for (int w = 0; w < writers; ++w) {
                QProcess *p = running[w].get();
                // waitForFinished also returns false for a process that has already ended, which
                // is why the state is checked as well.
                if (!p || (!p->waitForFinished(5) && p->state() != QProcess::NotRunning))
                    continue;
                if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                    ++failed;
                // Standard error from every add is gathered and checked line by line below.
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
            names << QString::fromUtf8(app.name().data(), qsizetype(app.name().size()));
        // With all 100 adds kept, the list has printerList.size() + 100 records and lost is 0; it
        // is printed here only, and the count check below is what fails.
        const int lost = writers * each - int(after.size() - printerList.size());
        qInfo("%d adds by %d companions at once: %d lost, %d failed, %lld ms", writers * each, writers, lost, failed,
              took.elapsed());
        // A companion that waits long for the lock says so (a slow machine, a sanitizer build);
        // nothing else is said.
        QStringList other = QString::fromUtf8(said).split('\n', Qt::SkipEmptyParts);
        other.removeIf([](const QString &line) {
            return line == "quorndale-cli: waiting for another program that is saving a list of the folder of list.cfg";
        });
        QCOMPARE(other, QStringList());
        QCOMPARE(failed, 0);
        QCOMPARE(int(after.size()), int(printerList.size()) + writers * each);
        // The record that was there first must survive every rewrite.
        QCOMPARE(after.front(), printerList.front());
        for (int w = 0; w < writers; ++w)
            for (int n = 0; n < each; ++n)
                QVERIFY2(names.count(QString("w%1 n%2").arg(w).arg(n)) == 1,
                         qPrintable(QString("w%1 n%2").arg(w).arg(n)));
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
        // All four start before any is awaited, so they race for the same list.
        for (int i = 0; i < 4; ++i) {
            adds.push_back(std::make_unique<QProcess>());
            adds.back()->setWorkingDirectory(here.path());
            adds.back()->setStandardInputFile(password);
            adds.back()->start(QStringLiteral(QUORNDALE_CLI),
                               {"add", "list.cfg", "router", "http://router/", QString("p%1").arg(i)});
        }
        for (auto &p : adds) {
            QVERIFY(p->waitForFinished(20000));
            // Unlike parallelAdds, no output at all is accepted here, not even the waiting
            // message.
            QCOMPARE(p->readAllStandardError(), QByteArray());
            QCOMPARE(p->exitCode(), 0);
        }
        const Apps after = recordsOf(here.filePath("list.cfg"));
        // One record from printerList plus a single "router" record, so no add made a second copy
        // of the application.
        QCOMPARE(int(after.size()), 2);
        QCOMPARE(after.front(), printerList.front());
        QCOMPARE(after[1].name(), "router"sv);
        std::vector<std::string> paths;
        for (const PathRef entry : after[1].paths()) {
            QVERIFY(entry.extensions.empty());
            paths.emplace_back(entry.path);
        }
        // Sorted, because the order in which the adds won the lock varies.
        std::ranges::sort(paths);
        QCOMPARE(paths, (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
    }

    // While another program holds the folder's lock, an edit and a write wait for it, say so
    // once, and go on when it is let go.
    void heldLock_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Apps>("after");

        // The expected result of adding "nas" with no paths to the old list.
        Apps added = printerList;
        added.push_back({"nas", "https://nas/", {}});
        QTest::newRow("add") << QStringList{"add", "list.cfg", "nas", "https://nas/"} << added;
        // Removing "printer01 web" leaves no record, so the saved list is empty.
        QTest::newRow("remove") << QStringList{"remove", "list.cfg", "printer01 web"} << Apps{};
        // The CSV row in heldLock gives the same record as the add row.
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
        // Empty path and extension columns, so the import adds "nas" with no paths.
        QVERIFY(writeAll(here.filePath("in.csv"), "name,url,path,extension\nnas,https://nas/,,\n"));
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(mixedList)));
        QProcess holder;
        // Without a fork of its own, so that killing it lets the lock go.
        holder.start("flock", {"--no-fork", "-x", here.path(), "sleep", "2"});
        if (!holder.waitForStarted())
            QSKIP("no flock here");
        // Ends the holder even if a check fails while it still holds the lock.
        const auto end = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        // The lock must be held before the companion starts; otherwise the companion could take it
        // first and never wait.
        QVERIFY(heldElsewhere(here.path()));

        QProcess p;
        p.setWorkingDirectory(here.path());
        p.setStandardInputFile(passwordFile("pw"));
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForFinished(20000));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 0);
        // Exactly one waiting line, however long the wait takes.
        QCOMPARE(
                err.count(
                        "quorndale-cli: waiting for another program that is saving a list of the folder of list.cfg\n"),
                qsizetype(1));
        // A command that did not wait would finish long before the holder's 2 s end, for example
        // at 0.1 s, leaving about 1.9 s and failing this 1 s wait.
        QVERIFY2(holder.waitForFinished(1000), "the command did not wait for the lock");
        QCOMPARE(recordsOf(here.filePath("list.cfg")), after);
    }

    // A list its owner may not write is refused as write-protected and left as it was.
    void writeProtected()
    {
        // setpriv can switch to another user only from root.
        if (::geteuid() != 0)
            QSKIP("only root can run the companion as another user here");
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        const passwd *nobody = ::getpwnam("nobody");
        const group *nogroup = ::getgrnam("nogroup");
        if (setpriv.isEmpty() || !nobody || !nogroup)
            QSKIP("no setpriv, nobody or nogroup here");
        QTemporaryDir here;
        QVERIFY(here.isValid());
        // Anyone may write the folder, so the refusal can come only from the list's own mode, not
        // from the folder.
        QVERIFY(::chmod(here.path().toLocal8Bit().constData(), 0777) == 0);
        const QByteArray list = here.filePath("list.cfg").toLocal8Bit();
        const std::string before = encrypted(printerList, "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));
        // Owned by nobody with mode 0444: even its owner has no write bit.
        QVERIFY(::chown(list.constData(), nobody->pw_uid, nogroup->gr_gid) == 0);
        QVERIFY(::chmod(list.constData(), 0444) == 0);

        QProcess p;
        p.setWorkingDirectory(here.path());
        p.setStandardInputFile(passwordFile("pw"));
        // A state folder that user may write, as its own would be.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", here.filePath("state"));
        p.setProcessEnvironment(env);
        // Runs the companion as nobody:nogroup with no supplementary groups, so none of root's
        // rights carry over.
        p.start(setpriv,
                {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups", QStringLiteral(QUORNDALE_CLI), "add",
                 "list.cfg", "nas", "https://nas/"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.readAllStandardError(), QByteArray("quorndale-cli: Cannot save list.cfg: it is write-protected\n"));
        QCOMPARE(p.exitCode(), 2);
        QCOMPARE(readAll(here.filePath("list.cfg")), before);
        // Neither the mode nor the owner may have been changed to make the save possible.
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
        // Both names use the prefix of the companion's temporary files; only the live one gets a
        // holder below.
        QVERIFY(writeAll(here.filePath(".quorndale-dead01"), "half a list"));
        QVERIFY(writeAll(here.filePath(".quorndale-live01"), "a list being written"));
        QProcess holder;
        // Keeps the live file locked for the whole test; the guard below ends the holder.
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
        // The dead file is gone and the held one stays.
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{".quorndale-live01", "list.cfg"}));
        // The held file is neither removed nor rewritten.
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
        // 20000 records, each with one path and one extension.
        for (int i = 0; i < 20000; ++i)
            many.push_back({"app " + std::to_string(i), "https://host" + std::to_string(i) + "/", {{"p", {"html"}}}});
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(many)));
        const std::string before = encrypted(printerList, "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));

        // Watches the folder for new entries; close-on-exec keeps this descriptor out of the
        // companion.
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
        // Stops once a kill is sent or when nothing is created for 20 s.
        while (!killed && readable(watch, 20000)) {
            // Aligned so the events can be read in place through inotify_event pointers.
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            QVERIFY(n > 0);
            // Events have variable length: each header is followed by len bytes of name, so the
            // walk steps by both.
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The first new entry with the temporary-file prefix triggers SIGKILL, which
                // cannot be caught, so the companion gets no chance to clean up.
                if (event->len && QByteArray(event->name).startsWith(".quorndale-")) {
                    ::kill(pid_t(p.processId()), SIGKILL);
                    killed = true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        QVERIFY(killed);
        QVERIFY(p.waitForFinished(20000));
        // CrashExit confirms the kill ended the companion, not a normal finish.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(readAll(here.filePath("list.cfg")), before);
        // Exactly one temporary file is left from the killed save.
        const QStringList left = QDir(here.path()).entryList({".quorndale-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 1);

        const Result r = runIn(here.path(), {"add", "list.cfg", "nas", "https://nas/"}, "pw\n");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        // The next save removes the killed save's temporary file and leaves none of its own.
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"in.txt", "list.cfg"}));
    }
};

// Builds main around a QCoreApplication, which is enough for QProcess and QTemporaryDir.
QTEST_GUILESS_MAIN(TestCliFiles)
#include "tst_clifiles.moc"
