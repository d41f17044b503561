// merge between computers: conflict copies merged against the version this computer
// remembers, several at once, the password from an askpass program, and git merging two
// clones with the companion as its merge driver.
#include "clitest.h"

class TestCliMerge : public CliFixture {
    Q_OBJECT

    const QString syncthing = "list.sync-conflict-20261215-000000-ABCDEFG.cfg";

    // The program's environment as on a computer whose state folder is `home`.
    static QProcessEnvironment computer(const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", home);
        return env;
    }

    // An askpass program that prints `password` and notes the prompt it was given.
    QString askpass(const QString &folder, const QString &script)
    {
        const QString file = QDir(folder).filePath("askpass");
        if (!writeAll(file, script.toStdString()))
            return {};
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file;
    }

private slots:
    // Two computers change one list at once; the sync tool leaves one side's version as a
    // conflict copy. A removal made on one computer survives the merge on the other, with the
    // other's addition, whichever side the sync tool kept as the list.
    void removalSurvivesThroughTwoHomes_data()
    {
        QTest::addColumn<bool>("copyIsOurs");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<Apps>("merged");
        QTest::addColumn<QString>("said");
        const Apps both{{"a", "a/", {}}, {"s", "s/", {}}};
        QTest::newRow("the copy is the other computer's") << false << true << both << "s: added the application\n";
        QTest::newRow("the copy is this computer's own") << true << true << both << "r: removed the application\n";
        // Without a remembered version the removal made here is lost, and the merge says so.
        QTest::newRow("nothing remembered on this computer")
                << true << false << Apps{{"a", "a/", {}}, {"r", "r/", {}}, {"s", "s/", {}}}
                << "Nothing to merge: list.cfg has all that " + syncthing + " has.\n";
    }

    void removalSurvivesThroughTwoHomes()
    {
        QFETCH(bool, copyIsOurs);
        QFETCH(bool, remembered);
        QFETCH(Apps, merged);
        QFETCH(QString, said);
        QTemporaryDir folder;
        QTemporaryDir homeA;
        QTemporaryDir homeB;
        const std::string v0 = encrypted({{"a", "a/", {}}, {"r", "r/", {}}}, "pw");
        const QString list = QDir(folder.path()).filePath("list.cfg");
        QVERIFY(writeAll(list, v0));

        // This computer removes r; the other, not knowing, adds s to the same version.
        QCOMPARE(runIn(folder.path(), {"remove", "list.cfg", "r"}, "pw\n", computer(homeA.path())).code, 0);
        const std::string mine = readAll(list);
        QVERIFY(writeAll(list, v0));
        QCOMPARE(runIn(folder.path(), {"add", "list.cfg", "s", "s/"}, "pw\n", computer(homeB.path())).code, 0);
        const std::string theirs = readAll(list);
        // The sync tool keeps one side as the list and the other as a conflict copy.
        QVERIFY(writeAll(list, copyIsOurs ? theirs : mine));
        QVERIFY(writeAll(QDir(folder.path()).filePath(syncthing), copyIsOurs ? mine : theirs));

        QTemporaryDir fresh;
        const QString here = remembered ? homeA.path() : fresh.path();
        const Result r = runIn(folder.path(), {"merge", "list.cfg", syncthing}, "pw\n", computer(here));
        QCOMPARE(r.code, 0);
        QVERIFY2(QString::fromUtf8(r.out).startsWith(said), r.out);
        const OpenResult got = Decode::fileopen(list.toStdString(), ListKey::encrypted(Encode::passdigest("pw")));
        QCOMPARE(std::get<Apps>(got), merged);
        QVERIFY(!QFile::exists(QDir(folder.path()).filePath(syncthing)));
    }

    // Several copies at once, each said and put aside; one that another program took in
    // already is no error.
    void severalCopies()
    {
        QTemporaryDir here;
        const QString nextcloud = "list (conflicted copy 2026-12-15 000000).cfg";
        const Apps one{{"one", "1/", {}}};
        const Apps two{{"two", "2/", {}}};
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(mergeList(), "pw")));
        QVERIFY(writeAll(here.filePath(syncthing), encrypted({mergeList()[0], mergeList()[1], one[0]}, "pw")));
        QVERIFY(writeAll(here.filePath(nextcloud), encrypted({mergeList()[0], two[0], mergeList()[1]}, "pw")));
        const Result r = runIn(
                here.path(),
                {"merge", "list.cfg", syncthing, "list.sync-conflict-20261215-000001-GONE123.cfg", nextcloud}, "pw\n");
        QCOMPARE(r.code, 0);
        QCOMPARE(
                r.err,
                QByteArray(
                        "quorndale-cli: note: list.sync-conflict-20261215-000001-GONE123.cfg is not there any more (another program "
                        "took it in or moved it); nothing to merge from it\n"));
        QVERIFY2(r.out.contains("Moved " + syncthing.toUtf8()) && r.out.contains("Moved " + nextcloud.toUtf8()), r.out);
        QCOMPARE(recordsOf(here.filePath("list.cfg")), (Apps{mergeList()[0], mergeList()[1], one[0], two[0]}));
        QVERIFY(QDir(here.filePath(".merged")).exists(nextcloud));
    }

    // The password from the program QUORNDALE_ASKPASS names, given the prompt as its one
    // argument; standard input is not read. A program that fails gives no password.
    void askpassProgram_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("prints the password") << "#!/bin/sh\nprintf '%s' \"$1\" > prompt\necho pw\necho more\n"
                                             << 0 << QString();
        QTest::newRow("fails") << "#!/bin/sh\nexit 3\n"
                               << 2 << "quorndale-cli: the askpass program %1 failed (exit status 3)\n";
        QTest::newRow("prints nothing") << "#!/bin/sh\nexit 0\n"
                                        << 2 << "quorndale-cli: the askpass program %1 printed no password\n";
    }

    void askpassProgram()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        QFETCH(QString, said);
        QTemporaryDir here;
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(mergeList(), "pw")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString program = askpass(here.path(), script);
        env.insert("QUORNDALE_ASKPASS", program);
        const Result r = runIn(here.path(), {"ls", "list.cfg"}, "not the password\n", env);
        QCOMPARE(r.code, code);
        QCOMPARE(QString::fromUtf8(r.err), said.isEmpty() ? said : said.arg(program));
        if (code == 0) {
            QCOMPARE(r.out, QByteArray("wiki\thttps://wiki/\nnas\thttps://nas/\n"));
            QCOMPARE(readAll(here.filePath("prompt")), "Password for list.cfg: "s);
        }
    }

    // git merges two clones that changed one list, with the companion as the list's merge
    // driver and textconv, set up as the README says. Both changes are in the result; a
    // removal on one side of what the other changed is kept, and git is told the merge is not
    // clean.
    void gitMerge_data()
    {
        QTest::addColumn<QStringList>("here");
        QTest::addColumn<QStringList>("there");
        QTest::addColumn<bool>("clean");
        QTest::addColumn<Apps>("merged");
        QTest::newRow("a removal here, an addition there")
                << QStringList{"remove", "list.cfg", "r"} << QStringList{"add", "list.cfg", "s", "s/"} << true
                << Apps{{"a", "a/", {}}, {"s", "s/", {}}};
        QTest::newRow("a removal here of what gained a path there")
                << QStringList{"remove", "list.cfg", "r"} << QStringList{"add", "list.cfg", "r", "r/", "p"} << false
                << Apps{{"a", "a/", {}}, {"r", "r/", {{"p", {}}}}};
    }

    void gitMerge()
    {
        QFETCH(QStringList, here);
        QFETCH(QStringList, there);
        QFETCH(bool, clean);
        QFETCH(Apps, merged);
        const QString git = QStandardPaths::findExecutable("git");
        if (git.isEmpty())
            QSKIP("git is not installed");
        QTemporaryDir top;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", top.path());
        env.insert("GIT_CONFIG_NOSYSTEM", "1");
        env.insert("GIT_AUTHOR_NAME", "t");
        env.insert("GIT_AUTHOR_EMAIL", "t@example.org");
        env.insert("GIT_COMMITTER_NAME", "t");
        env.insert("GIT_COMMITTER_EMAIL", "t@example.org");
        env.insert("QUORNDALE_ASKPASS", askpass(top.path(), "#!/bin/sh\necho pw\n"));
        auto gitIn = [&](const QString &folder, const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(folder);
            p.setProcessEnvironment(env);
            p.start(git, args);
            p.waitForFinished(60000);
            return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                          p.readAllStandardError()};
        };
        const QString origin = top.filePath("origin");
        QVERIFY(QDir().mkpath(origin));
        QCOMPARE(gitIn(origin, {"init", "-q"}).code, 0);
        QVERIFY(writeAll(origin + "/list.cfg", encrypted({{"a", "a/", {}}, {"r", "r/", {}}}, "pw")));
        QVERIFY(writeAll(origin + "/.gitattributes", "*.cfg merge=quorndale diff=quorndale\n"));
        QCOMPARE(gitIn(origin, {"add", "."}).code, 0);
        QCOMPARE(gitIn(origin, {"commit", "-q", "-m", "a list"}).code, 0);
        const QString cli = QStringLiteral(QUORNDALE_CLI);
        for (const QString &clone : QStringList{"one", "two"}) {
            QCOMPARE(gitIn(top.path(), {"clone", "-q", origin, clone}).code, 0);
            const QString at = top.filePath(clone);
            QCOMPARE(gitIn(at, {"config", "merge.quorndale.name", "Quorndale lists"}).code, 0);
            QCOMPARE(gitIn(at, {"config", "merge.quorndale.driver", "'" + cli + "' merge --base %O %A %B"}).code, 0);
            QCOMPARE(gitIn(at, {"config", "diff.quorndale.textconv", "'" + cli + "' show"}).code, 0);
        }
        const QString one = top.filePath("one");
        const QString two = top.filePath("two");
        QCOMPARE(runIn(one, here, {}, env).code, 0);
        QCOMPARE(gitIn(one, {"commit", "-q", "-am", "here"}).code, 0);
        QCOMPARE(runIn(two, there, {}, env).code, 0);
        QCOMPARE(gitIn(two, {"commit", "-q", "-am", "there"}).code, 0);

        // The textconv shows records: the removal as lines of the plain form.
        const Result log = gitIn(one, {"log", "-p", "-1", "--format="});
        QVERIFY2(log.out.contains("-\t\tr/\n"), log.out + log.err);

        QCOMPARE(gitIn(one, {"fetch", "-q", two, "HEAD"}).code, 0);
        const Result merge = gitIn(one, {"merge", "--no-edit", "FETCH_HEAD"});
        QVERIFY2((merge.code == 0) == clean, merge.out + merge.err);
        const OpenResult got
                = Decode::fileopen((one + "/list.cfg").toStdString(), ListKey::encrypted(Encode::passdigest("pw")));
        QCOMPARE(std::get<Apps>(got), merged);
        if (clean)
            QCOMPARE(gitIn(one, {"status", "--porcelain"}).out, QByteArray());
        else
            QVERIFY2(gitIn(one, {"status", "--porcelain"}).out.startsWith("UU list.cfg"), merge.out);
        // Nothing is remembered of git's temporary files.
        QVERIFY(!QDir(top.filePath(".local/state/quorndale/history")).exists());
    }
};

QTEST_GUILESS_MAIN(TestCliMerge)
#include "tst_climerge.moc"
