// The main window after sign-in: the poller, the link, "Go To URL" and the editing commands.
#include "guitest.h"
#include "opener.h"

#include <QSignalSpy>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

const Apps printers{
    {"alpha", "alpha.example/", {{"status", {"html", "php"}}, {"admin", {}}}},
    {"beta", "beta.example", {{"docs", {"pdf"}}}},
};

QString linkShown(const App &app) { return app.url->toPlainText(); }

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void linkFollowsTheSelections()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        QVERIFY(!app->openurlbtn->isEnabled());
        QCOMPARE(linkShown(*app), QString());

        choose(app->alst, 0);
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/"));
        QVERIFY(app->openurlbtn->isEnabled());
        QCOMPARE(rows(app->olst), QStringList({"status", "admin"}));

        choose(app->olst, 0);
        QCOMPARE(rows(app->oulst), QStringList({"html", "php"}));
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/status"));
        choose(app->oulst, 1);
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/status.php"));

        app->httpbtn->click();
        app->portent->setText(" 08_1 ");
        QTRY_COMPARE(linkShown(*app), QStringLiteral("http://alpha.example:81/status.php"));
        app->nonebtn->click();
        app->portent->setText("80a");
        QTRY_COMPARE(linkShown(*app), QStringLiteral("alpha.example/status.php"));
        QCOMPARE(app->portent->text(), QString()); // a port that doesn't read is emptied

        // Another application forgets the path and extension, and empties the extensions.
        choose(app->alst, 1);
        QCOMPARE(linkShown(*app), QStringLiteral("beta.example"));
        QCOMPARE(rows(app->olst), QStringList({"docs"}));
        QCOMPARE(rows(app->oulst), QStringList());
        QVERIFY(!app->lolst && !app->loulst);
    }

    void noSelectionShownChangesNothing()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        choose(app->alst, 0);
        choose(app->olst, 1);
        app->alst->clearSelection();
        app->olst->clearSelection();
        QTest::qWait(300);
        QCOMPARE(app->lalst, std::optional(0));
        QCOMPARE(app->lolst, std::optional(1));
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/admin"));

        // Re-choosing the remembered application is no change: the path list isn't refilled.
        choose(app->olst, 0);
        QCOMPARE(rows(app->oulst), QStringList({"html", "php"}));
        choose(app->alst, 0);
        QCOMPARE(rows(app->oulst), QStringList({"html", "php"}));
        QCOMPARE(app->lolst, std::optional(0));
    }

    void goToUrlHandsOverExactlyTheLink_data()
    {
        QTest::addColumn<std::string>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shell characters") << "host/a;b$(touch pwned)'\" c|d`e`"s
                                          << "https://host/a;b$(touch pwned)'\" c|d`e`";
        QTest::newRow("no scheme") << "printer01/status"s << "https://printer01/status";
    }

    void goToUrlHandsOverExactlyTheLink()
    {
        QFETCH(std::string, url);
        QFETCH(QString, expected);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", {{"x", url, {}}}, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        QStringList opened;
        app->setUrlOpener([&](const QString &link, auto done) {
            opened << link;
            done({});
        });
        choose(app->alst, 0);
        app->openurlbtn->click();
        QCOMPARE(opened, QStringList{expected});
        QVERIFY(!QFile::exists("pwned"));
        QVERIFY(app->msglbl->isHidden());
    }

    void goToUrlWithoutAnOpenerSaysSo()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        app->setUrlOpener([](const QString &, auto done) { done("no program to open links"); });
        choose(app->alst, 0);
        app->openurlbtn->click();
        QVERIFY(app->msglbl->isVisible());
        QVERIFY(app->msglbl->text().contains("Cannot open the link"));
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/"));
    }

    // The opener runs as a child; how it ended is what the window says.
    void openerOutcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("linkLength");
        QTest::addColumn<QString>("error");
        QTest::newRow("works") << "true" << 10 << "";
        QTest::newRow("fails") << "false" << 10 << "false exited with status 1";
        QTest::newRow("missing") << "/nonexistent/opener" << 10 << "/nonexistent/opener could not be started (";
        QTest::newRow("link too long to pass") << "true" << 300'000 << "true could not be started (";
    }

    void openerOutcomes()
    {
        QFETCH(QString, program);
        QFETCH(int, linkLength);
        QFETCH(QString, error);
        QObject context;
        std::optional<QString> said;
        Opener::run(program, QString(linkLength, 'x'), &context, [&](const QString &e) { said = e; });
        QTRY_VERIFY(said);
        QVERIFY2(error.isEmpty() ? said->isEmpty() : said->startsWith(error), qPrintable(*said));
        if (linkLength > 100'000)
            QVERIFY2(said->contains("too long"), qPrintable(*said));
    }

    void openerFailureIsShownUntilTheNextSuccess()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        QString answer = "xdg-open exited with status 4";
        app->setUrlOpener([&](const QString &, auto done) { done(answer); });
        choose(app->alst, 0);
        app->openurlbtn->click();
        QCOMPARE(app->msglbl->text(), QStringLiteral("Cannot open the link: xdg-open exited with status 4"));
        answer.clear();
        app->openurlbtn->click();
        QVERIFY(app->msglbl->isHidden());
    }

    void addCommandsSaveAtOnce()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");

        app->aent->setText(" gamma ");
        app->urlent->setText("gamma.example");
        app->addappbtn->click();
        QCOMPARE(rows(app->alst), QStringList({"alpha", "beta", " gamma "}));
        QCOMPARE(app->aent->text(), QStringLiteral(" gamma ")); // entries keep their text

        choose(app->alst, 2);
        app->oent->setText("root");
        app->addorgbtn->click();
        choose(app->olst, 0);
        app->ouent->setText("cgi");
        app->addoubtn->click();
        QCOMPARE(rows(app->oulst), QStringList({"cgi"}));

        Apps expected = printers;
        expected.push_back({" gamma ", "gamma.example", {{"root", {"cgi"}}}});
        QCOMPARE(app->Apps, expected);
        // The file format keeps leading blanks but may lose one trailing blank on reading.
        expected.back().name = " gamma";
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);
        QCOMPARE(linkShown(*app), QStringLiteral("https://gamma.example/root"));
        choose(app->oulst, 0);
        QCOMPARE(linkShown(*app), QStringLiteral("https://gamma.example/root.cgi"));
    }

    void blankValuesAddNothingButStillSave()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        // Without a remembered application, "Add Path" does nothing at all.
        QFile::remove("AppFile/Apps.cfg");
        app->oent->setText("x");
        app->addorgbtn->click();
        QVERIFY(!QFile::exists("AppFile/Apps.cfg"));

        choose(app->alst, 0);
        choose(app->olst, 0);
        app->aent->setText("name");
        app->urlent->setText("  \t");
        app->addappbtn->click();
        QCOMPARE(rows(app->alst), QStringList({"alpha", "beta"}));
        QCOMPARE(rows(app->olst), QStringList());
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), printers);

        QFile::remove("AppFile/Apps.cfg");
        app->oent->setText(" ");
        app->addorgbtn->click();
        QCOMPARE(rows(app->olst), QStringList({"status", "admin"}));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), printers);
    }

    void removeCommands()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        choose(app->alst, 0);
        choose(app->olst, 0);
        choose(app->oulst, 0);
        app->rmoubtn->click();
        QCOMPARE(rows(app->oulst), QStringList({"php"}));
        QVERIFY(!app->loulst);

        app->rmorgbtn->click();
        QCOMPARE(rows(app->olst), QStringList({"admin"}));
        QTRY_COMPARE(linkShown(*app), QStringLiteral("https://alpha.example/"));

        Apps expected = printers;
        expected[0].paths.erase(expected[0].paths.begin());
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);

        // The link of a removed application stays until another one is chosen.
        app->rmappbtn->click();
        QTest::qWait(300);
        QCOMPARE(rows(app->alst), QStringList({"beta"}));
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/"));
        choose(app->alst, 0);
        app->rmappbtn->click();
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), QByteArray()); // the empty list is an empty file

        // Without remembered targets the remove commands do nothing.
        QFile::remove("AppFile/Apps.cfg");
        for (QPushButton *b : {app->rmappbtn, app->rmorgbtn, app->rmoubtn})
            b->click();
        QVERIFY(!QFile::exists("AppFile/Apps.cfg"));
    }

    void failedSaveIsShownAndRecovered()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        QVERIFY(QDir("AppFile").removeRecursively());

        app->aent->setText("gamma");
        app->urlent->setText("g");
        app->addappbtn->click();
        QVERIFY(app->msglbl->isVisible());
        QVERIFY2(app->msglbl->text().contains("AppFile/Apps.cfg"), qPrintable(app->msglbl->text()));
        QCOMPARE(rows(app->alst), QStringList({"alpha", "beta", "gamma"}));

        // The file became a folder: still a clear message.
        QVERIFY(QDir().mkpath("AppFile/Apps.cfg"));
        app->addappbtn->click();
        QVERIFY(app->msglbl->isVisible());
        QVERIFY(QDir().rmdir("AppFile/Apps.cfg"));

        app->aent->setText("delta");
        app->addappbtn->click();
        QVERIFY(app->msglbl->isHidden());
        Apps expected = printers;
        expected.push_back({"gamma", "g", {}});
        expected.push_back({"gamma", "g", {}});
        expected.push_back({"delta", "g", {}});
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);
    }

    void firstSaveReplacesAnOldFileStartedAnew()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        App app;
        app.setWindowTitle("Quorndale");
        app.show();
        whenShown("Login", [](QWidget *login) { button(login, "Create New File")->click(); });
        whenShown("", [](QWidget *naming) { button(naming, "Create")->click(); });
        whenShown("Confirm New File", [](QWidget *confirm) { button(confirm, "Yes")->click(); });
        QSignalSpy signedIn(&app, &App::signedIn);
        QVERIFY(signedIn.wait(5000));
        QCOMPARE(app.alst->count(), 0);
        app.aent->setText("n");
        app.urlent->setText("u");
        app.addappbtn->click();
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", ""), Apps({{"n", "u", {}}}));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
