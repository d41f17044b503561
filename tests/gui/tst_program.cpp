// The window program's command line: help and the version are answered without a window and
// without touching the working directory; anything else is a usage error.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the arguments, the exit code, the text standard output must start with and
    // the text standard error must end with. An empty expected text means that stream must stay
    // empty.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // QUORNDALE_VERSION is joined to the neighbouring literals at compile time, so the row
        // expects "quorndale ", the version, then a newline.
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "quorndale " QUORNDALE_VERSION "\n"
                                   << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: quorndale [--help | --version]\n"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: quorndale [--help | --version]\n"
                            << "";
        // An unknown argument must exit with 64, print nothing on standard output, and give the
        // complaint followed by the usage line on standard error.
        QTest::newRow("unknown") << QStringList{"--list"} << 64 << ""
                                 << "quorndale: unexpected arguments: --list\nUsage: quorndale [--help | --version]\n";
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // A fresh temporary directory as the child's working directory lets the last check see
        // anything the program creates there.
        QTemporaryDir here;
        QProcess p;
        p.setWorkingDirectory(here.path());
        // No display: help and the version need none.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        // Rows that expect success also lose any QT_QPA_PLATFORM, so they pass only if the program
        // answers without a platform. The failing row gets the offscreen platform instead.
        if (code != 0)
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        else
            environment.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(environment);
        p.start(QStringLiteral(QUORNDALE_GUI), args);
        // Waits up to 20 seconds, and a timeout fails the row.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), code);
        const QString said = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.isEmpty() ? said.isEmpty() : said.startsWith(out), qPrintable(said));
        // Qt may say something of its own first.
        const QString complained = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.endsWith(err), qPrintable(complained));
        // Hidden is included so dotfiles count too. The list must be empty.
        QCOMPARE(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
};

// The test process itself needs no GUI; only the program it starts does.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
