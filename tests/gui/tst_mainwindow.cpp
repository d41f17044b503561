// The main window after sign-in: the poller, the link, "Go To URL" and the editing commands.
#include "guitest.h"
#include "opener.h"

#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>

using namespace GuiTest;
using namespace std::string_literals;

namespace {

// Tests the main window after sign-in. Each test builds a signed-in window over a fixture list of
// applications, chooses rows, clicks buttons or presses keys, and lets events settle before it
// checks the link box, the list rows, the message row, the clipboard and the list saved on disk
// under the password "pw". The URL opener is replaced by a lambda that records the link and
// reports through its done callback, so Go To URL is checked without starting any program; only
// openerOutcomes runs Opener::run on real programs. Press describes one key or double-click for
// the keys table, and withPath and withExtension derive the list expected on disk. Waits of 300 ms
// give timers such as the poller a chance to run, to show that they change nothing.
QString linkShown(const App &app) { return app.url->toPlainText(); }

// A key pressed in a widget of the main window, or a double-click on a row without one.
struct Press {
    QString target; // accessible name
    int row = -1;   // for a list box: the row made current first, without waiting for a poll
    // Left as Key_unknown, the Press stands for a double-click on the row instead of a key, which
    // is the case isKey tells apart.
    QKeyCombination key = Qt::Key_unknown;
    bool isKey() const { return key.key() != Qt::Key_unknown; }
};

// Copies the fixture and appends a path with no extensions to its first application, giving the
// list that Add Path should save: withPath("cgi") gives alpha the paths status, admin and cgi.
Apps withPath(const std::string &path)
{
    AppValues apps = toValues(printers);
    apps[0].paths.push_back({path, {}});
    return toRecords(apps);
}

// Appends an extension to the first path of the first application: withExtension("txt") makes
// alpha's status path read html, php, txt, which is what the Extension entry saves while status is
// chosen.
Apps withExtension(const std::string &ext)
{
    AppValues apps = toValues(printers);
    apps[0].paths[0].extensions.push_back(ext);
    return toRecords(apps);
}

} // namespace

// Registers Press as a metatype, which QTest::addColumn<Press> needs before keys_data can use it
// as a column.
Q_DECLARE_METATYPE(Press)

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void linkFollowsTheSelections()
    {
        SignedIn app(printers);
        // Before any application is chosen, the link is empty and Go To URL stays disabled.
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

        // settle runs the clicked button's slot before the port is typed, so the scheme and the
        // port are applied in that order.
        app->httpbtn->click();
        settle();
        // The expected link shows that blanks, the leading zero and the underscore in " 08_1 " are
        // ignored, which leaves port 81.
        app->portent->setText(" 08_1 ");
        // QTRY_COMPARE retries until its timeout, because the link may follow the port entry only
        // on a later event rather than during setText.
        QTRY_COMPARE(linkShown(*app), QStringLiteral("http://alpha.example:81/status.php"));
        app->nonebtn->click();
        settle();
        // "80a" doesn't read as a port. With None chosen, the link loses its scheme and the port
        // entry is emptied.
        app->portent->setText("80a");
        QTRY_COMPARE(linkShown(*app), QStringLiteral("alpha.example/status.php"));
        QCOMPARE(app->portent->text(), QString()); // a port that doesn't read is emptied

        // Another application forgets the path and extension, and empties the extensions.
        choose(app->alst, 1);
        // beta's URL has no trailing slash and nothing below it is chosen, so the link is the bare
        // URL, still without a scheme because None stays chosen.
        QCOMPARE(linkShown(*app), QStringLiteral("beta.example"));
        QCOMPARE(rows(app->olst), QStringList({"docs"}));
        QCOMPARE(rows(app->oulst), QStringList());
        // Switching application clears the remembered path and extension rows, which are empty
        // optionals.
        QVERIFY(!app->lolst && !app->loulst);
    }

    // Clearing the highlight in a list box doesn't clear the remembered rows (lalst, lolst), so
    // the link keeps naming alpha's admin path.
    void noSelectionShownChangesNothing()
    {
        SignedIn app(printers);
        choose(app->alst, 0);
        choose(app->olst, 1);
        app->alst->clearSelection();
        app->olst->clearSelection();
        // Gives pending timers, the poller among them, time to run before the remembered rows are
        // checked.
        QTest::qWait(300);
        QCOMPARE(app->lalst, std::optional(0));
        QCOMPARE(app->lolst, std::optional(1));
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/admin"));

        // Re-choosing the remembered application is no change: the path list isn't refilled.
        choose(app->olst, 0);
        // Choosing the path status fills the extension list with its html and php.
        QCOMPARE(rows(app->oulst), QStringList({"html", "php"}));
        // If re-choosing alpha counted as a change, the path list would be refilled and lolst
        // reset. Both stay as they were.
        choose(app->alst, 0);
        QCOMPARE(rows(app->oulst), QStringList({"html", "php"}));
        QCOMPARE(app->lolst, std::optional(0));
    }

    void goToUrlHandsOverExactlyTheLink_data()
    {
        QTest::addColumn<std::string>("url");
        QTest::addColumn<QString>("expected");
        // If any shell ran this link, the $(...) part would create a file named pwned. The test
        // checks that no such file exists.
        QTest::newRow("shell characters") << "host/a;b$(touch pwned)'\" c|d`e`"s
                                          << "https://host/a;b$(touch pwned)'\" c|d`e`";
        QTest::newRow("no scheme") << "printer01/status"s
                                   << "https://printer01/status";
    }

    void goToUrlHandsOverExactlyTheLink()
    {
        QFETCH(std::string, url);
        QFETCH(QString, expected);
        // A single application named x whose URL is the row's string and which has no paths.
        SignedIn app(Apps{{"x", url, {}}});
        QStringList opened;
        app->setUrlOpener([&](const QString &link, auto done) {
            opened << link;
            done({});
        });
        choose(app->alst, 0);
        app->openurlbtn->click();
        settle();
        QCOMPARE(opened, QStringList{expected});
        QVERIFY(!QFile::exists("pwned"));
        // On success the message row stays hidden.
        QVERIFY(app->msglbl->isHidden());
    }

    // An error passed to done is shown after "Cannot open the link", and the link box keeps the
    // link that failed.
    void goToUrlWithoutAnOpenerSaysSo()
    {
        SignedIn app(printers);
        app->setUrlOpener([](const QString &, auto done) { done("no program to open links"); });
        choose(app->alst, 0);
        app->openurlbtn->click();
        settle();
        QVERIFY(app->msglbl->isVisible());
        QVERIFY(app->msglbl->text().contains("Cannot open the link"));
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/"));
    }

    // A link without a scheme is a file name to the opener: its failure says what to choose.
    void goToUrlWithoutASchemeSaysWhatToChoose_data()
    {
        // With None chosen, a failure also tells the user to pick HTTP or HTTPS. With HTTPS
        // chosen, only the opener's own words follow the prefix.
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("said");
        // The common text is the window's prefix followed by the error the opener reports below.
        const QString failed = "Cannot open the link: xdg-open: file 'alpha.example/' does not exist";
        QTest::newRow("None") << "None" << failed + ". The link has no scheme: choose HTTP or HTTPS.";
        QTest::newRow("HTTPS") << "HTTPS" << failed;
    }

    void goToUrlWithoutASchemeSaysWhatToChoose()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, said);
        SignedIn app(printers);
        app->setUrlOpener([](const QString &, auto done) { done("xdg-open: file 'alpha.example/' does not exist"); });
        // Finds the scheme radio button by its label, "None" or "HTTPS".
        button<QRadioButton>(app.get(), scheme)->click();
        settle();
        choose(app->alst, 0);
        app->openurlbtn->click();
        settle();
        // An exact comparison, so the hint must be appended only when the scheme is None.
        QCOMPARE(app->msglbl->text(), said);
    }

    // The opener runs as a child; how it ended is what the window says.
    void openerOutcomes_data()
    {
        // Columns: the program to run, the length of the link made of x characters (a negative
        // length stands for "--help"), and the expected start of the error, where empty means
        // success.
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("linkLength");
        QTest::addColumn<QString>("error");
        QTest::newRow("works") << "true" << 10 << "";
        // A program that exits with a nonzero status is reported with that status.
        QTest::newRow("fails") << "false" << 10 << "false ended with status 1";
        // ls can't find a file named by the ten x characters. Its own message is passed on.
        QTest::newRow("says why") << "ls" << 10 << "ls: cannot access 'xxxxxxxxxx'";
        // sleep gets "3" as its argument, and an empty error is expected, the same as for a
        // success.
        QTest::newRow("keeps running: handed over") << "sleep" << 10 << "";
        // A program that can't be started gives "could not start" followed by the reason.
        QTest::newRow("missing") << "/nonexistent/opener" << 10 << "could not start /nonexistent/opener: ";
        // A 300,000-character argument is too long to pass to a child, so the start fails, and the
        // check below also expects the words "too long".
        QTest::newRow("link too long to pass") << "true" << 300'000 << "could not start true: ";
        // A link beginning with "-" is refused, so the program never reads it as an option.
        QTest::newRow("link that looks like an option") << "true" << -1 << "it begins with \"-\"";
    }

    void openerOutcomes()
    {
        QFETCH(QString, program);
        QFETCH(int, linkLength);
        QFETCH(QString, error);
        // The object the callback is tied to. It lives until the end of the test, so it outlives
        // the wait for the answer.
        QObject context;
        std::optional<QString> said;
        // For example, a length of 10 gives "xxxxxxxxxx" and -1 gives "--help".
        QString link = linkLength < 0 ? QStringLiteral("--help") : QString(linkLength, 'x');
        // sleep needs a number of seconds rather than a string of x characters.
        if (program == "sleep")
            link = QStringLiteral("3");
        Opener::run(program, link, &context, [&](const QString &e) { said = e; });
        // The answer comes back through the callback, possibly after the child ends, so the test
        // waits up to 5 s for it to be set.
        QTRY_VERIFY_WITH_TIMEOUT(said, 5000);
        // An empty expectation needs an empty answer; otherwise only the start is compared. The
        // answer is printed if the check fails.
        QVERIFY2(error.isEmpty() ? said->isEmpty() : said->startsWith(error), qPrintable(*said));
        // Only the too-long row passes this threshold.
        if (linkLength > 100'000)
            QVERIFY2(said->contains("too long"), qPrintable(*said));
    }

    // answer is captured by reference, so clearing it makes the second Go To URL succeed, and that
    // success must hide the earlier failure.
    void openerFailureIsShownUntilTheNextSuccess()
    {
        SignedIn app(printers);
        QString answer = "xdg-open exited with status 4";
        app->setUrlOpener([&](const QString &, auto done) { done(answer); });
        choose(app->alst, 0);
        app->openurlbtn->click();
        settle();
        QCOMPARE(app->msglbl->text(), QStringLiteral("Cannot open the link: xdg-open exited with status 4"));
        answer.clear();
        app->openurlbtn->click();
        settle();
        QVERIFY(app->msglbl->isHidden());
    }

    // Each Add command writes the list to disk at once. The test adds an application, a path under
    // it and an extension under that path, then compares memory and disk.
    void addCommandsSaveAtOnce()
    {
        SignedIn app(printers);

        // The name is stored exactly as typed, blanks included.
        app->aent->setText(" gamma ");
        app->urlent->setText("gamma.example");
        app->addappbtn->click();
        settle();
        // The new application is appended after the existing ones rather than sorted in.
        QCOMPARE(rows(app->alst), QStringList({"alpha", "beta", " gamma "}));
        // Adding doesn't clear the entries.
        QCOMPARE(app->aent->text(), QStringLiteral(" gamma ")); // entries keep their text

        // The new application is row 2, and it must be chosen for Add Path to act on it.
        choose(app->alst, 2);
        app->oent->setText("root");
        app->addorgbtn->click();
        settle();
        choose(app->olst, 0);
        app->ouent->setText("cgi");
        app->addoubtn->click();
        settle();
        QCOMPARE(rows(app->oulst), QStringList({"cgi"}));

        Apps expected = printers;
        // The record as name, URL, and paths each with their extensions.
        expected.push_back({" gamma ", "gamma.example", {{"root", {"cgi"}}}});
        QCOMPARE(app->Apps, expected);
        // The file format keeps leading blanks but may lose one trailing blank on reading.
        expected.back() = expected.back().withField(Fields::name, " gamma");
        // Reads the saved file back with the password the list was written with.
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);
        QCOMPARE(linkShown(*app), QStringLiteral("https://gamma.example/root"));
        choose(app->oulst, 0);
        QCOMPARE(linkShown(*app), QStringLiteral("https://gamma.example/root.cgi"));
    }

    // Each says why it added nothing.
    void blankValuesAddNothingButStillSave()
    {
        // Checks each refusal by the absence of the file or by its unchanged contents, and checks
        // the message that names the reason.
        SignedIn app(printers);
        // Without a remembered application, "Add Path" does nothing at all.
        QFile::remove("AppFile/Apps.cfg");
        app->oent->setText("x");
        app->addorgbtn->click();
        settle();
        QVERIFY(!QFile::exists("AppFile/Apps.cfg"));
        QCOMPARE(app->msglbl->text(), QStringLiteral("Choose an application first."));

        // With an application but no path remembered, Add Extension refuses and writes nothing.
        choose(app->alst, 0);
        app->ouent->setText("x");
        app->addoubtn->click();
        settle();
        QVERIFY(!QFile::exists("AppFile/Apps.cfg"));
        QCOMPARE(app->msglbl->text(), QStringLiteral("Choose a path first."));
        // A URL of only blanks and a tab counts as empty, so Add App refuses. Even so, the list is
        // written again, since the file removed earlier is back with the fixture.
        choose(app->olst, 0);
        app->aent->setText("name");
        app->urlent->setText("  \t");
        app->addappbtn->click();
        settle();
        QCOMPARE(rows(app->alst), QStringList({"alpha", "beta"}));
        QCOMPARE(rows(app->olst), QStringList({"status", "admin"}));
        // The refused add leaves the chosen path highlighted.
        QCOMPARE(highlighted(app->olst), QList<int>{0});
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), printers);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Nothing added: type a name and a URL."));

        // A path of a single blank is refused, and the file is again rewritten with the unchanged
        // list.
        QFile::remove("AppFile/Apps.cfg");
        app->oent->setText(" ");
        app->addorgbtn->click();
        settle();
        QCOMPARE(rows(app->olst), QStringList({"status", "admin"}));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), printers);
        // (and that the file, removed here, was written again)
        QVERIFY2(app->msglbl->text().startsWith("Nothing added: type a path. "), qPrintable(app->msglbl->text()));

        // What a command did replaces what the last one said.
        app->oent->setText("cgi");
        // A successful add hides the message of the refused one.
        app->addorgbtn->click();
        settle();
        QVERIFY(app->msglbl->isHidden());
    }

    // Each remove command acts on the remembered row and saves. Removing extension row 0 (html)
    // leaves php, and the remembered extension is cleared.
    void removeCommands()
    {
        SignedIn app(printers);
        choose(app->alst, 0);
        choose(app->olst, 0);
        choose(app->oulst, 0);
        app->rmoubtn->click();
        settle();
        QCOMPARE(rows(app->oulst), QStringList({"php"}));
        QVERIFY(!app->loulst);

        // Removing the remembered path status leaves admin, and the link falls back to the
        // application's URL.
        app->rmorgbtn->click();
        settle();
        QCOMPARE(rows(app->olst), QStringList({"admin"}));
        QTRY_COMPARE(linkShown(*app), QStringLiteral("https://alpha.example/"));

        Apps expected = printers;
        // The saved list is the fixture without alpha's first path.
        expected[0] = expected[0].withoutPath(0);
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);

        // The link of a removed application goes with it, and Go To URL opens nothing then.
        QStringList opened;
        app->setUrlOpener([&](const QString &link, auto done) {
            opened << link;
            done({});
        });
        // Removing alpha clears the link. The wait shows that no timer brings it back.
        app->rmappbtn->click();
        settle();
        QTest::qWait(300);
        QCOMPARE(rows(app->alst), QStringList({"beta"}));
        QCOMPARE(linkShown(*app), QString());
        app->openurlbtn->click();
        settle();
        QCOMPARE(opened, QStringList());
        // With no application remembered, Go To URL hands nothing to the opener and asks for an
        // application.
        QCOMPARE(app->msglbl->text(), QStringLiteral("Choose an application first."));
        // Removing beta as well leaves an empty list, which is saved as a zero-byte file.
        choose(app->alst, 0);
        app->rmappbtn->click();
        settle();
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), QByteArray()); // the empty list is an empty file

        // Without remembered targets the remove commands do nothing, and say why.
        QFile::remove("AppFile/Apps.cfg");
        // Each of the three remove buttons gives the same message, because an application must be
        // chosen before a path or an extension can be.
        for (QPushButton *b : {app->rmappbtn, app->rmorgbtn, app->rmoubtn}) {
            b->click();
            settle();
            QCOMPARE(app->msglbl->text(), QStringLiteral("Choose an application first."));
        }
        QVERIFY(!QFile::exists("AppFile/Apps.cfg"));
    }

    // Removing AppFile makes every save fail, but the change is kept in memory. The message names
    // the file it couldn't write.
    void failedSaveIsShownAndRecovered()
    {
        SignedIn app(printers);
        QVERIFY(QDir("AppFile").removeRecursively());

        app->aent->setText("gamma");
        app->urlent->setText("g");
        app->addappbtn->click();
        settle();
        QVERIFY(app->msglbl->isVisible());
        QVERIFY2(app->msglbl->text().contains("AppFile/Apps.cfg"), qPrintable(app->msglbl->text()));
        QCOMPARE(rows(app->alst), QStringList({"alpha", "beta", "gamma"}));

        // The file became a folder: still a clear message.
        QVERIFY(QDir().mkpath("AppFile/Apps.cfg"));
        // The entries still read gamma and g, so this click adds a second gamma record, and its
        // save fails on the folder in the file's place.
        app->addappbtn->click();
        settle();
        QVERIFY(app->msglbl->isVisible());
        // Removes only the folder at the file's path. AppFile itself stays, recreated by mkpath,
        // so the next save can write there.
        QVERIFY(QDir().rmdir("AppFile/Apps.cfg"));

        // Saved at last, and said so.
        app->aent->setText("delta");
        app->addappbtn->click();
        settle();
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("AppFile/Apps.cfg is saved now: the changes kept here are on disk."));
        // Both gamma records kept in memory through the failed saves reach disk with delta in one
        // write.
        Apps expected = printers;
        expected.push_back({"gamma", "g", {}});
        expected.push_back({"gamma", "g", {}});
        expected.push_back({"delta", "g", {}});
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);
    }

    // Every key binding of the main window and what it does. Each row starts with alpha and
    // its path "status" chosen, and the entries filled.
    void keys_data()
    {
        // Columns: the key or double-click, the list expected both on disk and in memory, the link
        // the opener should get (empty for none), the clipboard text, and whether the window
        // closes.
        QTest::addColumn<Press>("press");
        QTest::addColumn<Apps>("onDisk");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<bool>("closes");
        // Return in the App or URL entry runs Add App with the entries filled in by keys(),
        // "gamma" and "gamma.example".
        const Apps withGamma = [] {
            Apps apps = printers;
            apps.push_back({"gamma", "gamma.example", {}});
            return apps;
        }();
        const QKeyCombination ret = Qt::Key_Return;
        QTest::newRow("Return in App") << Press{"App", -1, ret} << withGamma << ""
                                       << "" << false;
        QTest::newRow("Return in URL") << Press{"URL", -1, ret} << withGamma << ""
                                       << "" << false;
        // The Path entry holds "cgi", so Enter there adds it to alpha.
        QTest::newRow("Enter in Path") << Press{"Path", -1, Qt::Key_Enter} << withPath("cgi") << ""
                                       << "" << false;
        // The Extension entry holds "txt", added under the chosen path status.
        QTest::newRow("Return in Extension") << Press{"Extension", -1, ret} << withExtension("txt") << ""
                                             << "" << false;
        // Return in the Port entry changes nothing that is saved.
        QTest::newRow("Return in Port") << Press{"Port", -1, ret} << printers << ""
                                        << "" << false;
        // Row 1 of Apps is beta. Return there opens beta's link, not the link of alpha, which was
        // remembered before.
        QTest::newRow("Return on an application") << Press{"Apps", 1, ret} << printers << "https://beta.example"
                                                  << "" << false;
        // No key is given, so this Press is a double-click on row 1.
        QTest::newRow("double-click on an application") << Press{"Apps", 1, {}} << printers << "https://beta.example"
                                                        << "" << false;
        // Row 1 of Paths is admin under alpha.
        QTest::newRow("Return on a path") << Press{"Paths", 1, ret} << printers << "https://alpha.example/admin"
                                          << "" << false;
        // Row 1 of Extensions is php under the chosen path status.
        QTest::newRow("double-click on an extension")
                << Press{"Extensions", 1, {}} << printers << "https://alpha.example/status.php"
                << "" << false;
        // Ctrl+Shift+C copies the current link, alpha's status path, and opens nothing.
        QTest::newRow("Ctrl+Shift+C") << Press{"Apps", -1, Qt::CTRL | Qt::SHIFT | Qt::Key_C} << printers << ""
                                      << "https://alpha.example/status" << false;
        // Ctrl+Q closes the main window.
        QTest::newRow("Ctrl+Q") << Press{"App", -1, Qt::CTRL | Qt::Key_Q} << printers << ""
                                << "" << true;
    }

    void keys()
    {
        QFETCH(Press, press);
        QFETCH(Apps, onDisk);
        QFETCH(QString, opened);
        QFETCH(QString, copied);
        QFETCH(bool, closes);
        SignedIn app(printers);
        QStringList opens;
        app->setUrlOpener([&](const QString &link, auto done) {
            opens << link;
            done({});
        });
        choose(app->alst, 0);
        choose(app->olst, 0);
        app->aent->setText("gamma");
        app->urlent->setText("gamma.example");
        app->oent->setText("cgi");
        app->ouent->setText("txt");
        // Cleared so that the clipboard comparison sees only what this row's key copied.
        QGuiApplication::clipboard()->clear();
        // The window must be active for key events to reach the focused widget.
        QVERIFY(activate(app.get()));

        // Looks up the widget by its accessible name, such as "App" or "Paths".
        QWidget *target = named<QWidget>(app.get(), press.target);
        QVERIFY(target);
        target->setFocus();
        // For a list box row, a key Press moves the current row directly. A double-click Press
        // first clicks the row centre, settles, then double-clicks there.
        if (auto *list = qobject_cast<ListBox *>(target); list && press.row >= 0) {
            if (press.isKey())
                list->setCurrentRow(press.row);
            else {
                const QPoint at = rowCentre(list, press.row);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                settle();
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            }
        }
        // Double-click rows have already acted, so only key rows send a key.
        if (press.isKey())
            QTest::keyClick(target, press.key.key(), press.key.keyboardModifiers());
        // The link was composed before the key's action, not by a later poll.
        QCOMPARE(opens, opened.isEmpty() ? QStringList() : QStringList{opened});
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        QCOMPARE(app->isVisible(), !closes);
        // Both checks are needed: a key that changed memory without saving would pass one but fail
        // the other.
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), onDisk);
        QCOMPARE(app->Apps, onDisk);
    }

    // The link box's context menu offers Copy Link, which copies beta's link. The signal is
    // emitted directly at (5, 5).
    void copyLinkFromTheContextMenu()
    {
        SignedIn app(printers);
        choose(app->alst, 1);
        QGuiApplication::clipboard()->clear();
        emit app->url->customContextMenuRequested(QPoint(5, 5));
        // The menu is found as the active popup once the signal returns.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction *copy = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == "Copy Link")
                copy = a;
        QVERIFY(copy && copy->isEnabled());
        copy->trigger();
        // Closed so that the popup doesn't outlive the test.
        menu->close();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://beta.example"));
    }

    // After each kind of refill the list boxes show what the remembered selections choose,
    // the remembered rows highlighted (what the link and the commands act on stays in sight),
    // and the highlight is no choice of the poller's: nothing is refilled or forgotten by it.
    void highlightAfterRefills_data()
    {
        // Columns: how the lists are refilled, the highlighted rows expected in the Apps, Paths
        // and Extensions list boxes, and the rows the path and extension lists should hold.
        QTest::addColumn<QString>("refill");
        QTest::addColumn<QList<int>>("apps");
        QTest::addColumn<QList<int>>("paths");
        QTest::addColumn<QList<int>>("extensions");
        QTest::addColumn<QStringList>("pathRows");
        QTest::addColumn<QStringList>("extensionRows");
        const QList<int> none;
        const QList<int> first{0};
        const QList<int> second{1};
        const QStringList paths{"status", "admin"};
        const QStringList extensions{"html", "php"};
        // An add keeps alpha, status and php highlighted as they were chosen.
        QTest::newRow("Add App") << "Add App" << first << first << second << paths << extensions;
        QTest::newRow("Add Path") << "Add Path" << first << first << second << QStringList{"status", "admin", "cgi"}
                                  << extensions;
        QTest::newRow("Add Extension") << "Add Extension" << first << first << second << paths
                                       << QStringList{"html", "php", "txt"};
        // The chosen extension php is removed, so no extension is highlighted.
        QTest::newRow("Remove Extension")
                << "Remove Extension" << first << first << none << paths << QStringList{"html"};
        // Removing status leaves admin unchosen and empties the extension list.
        QTest::newRow("Remove Path") << "Remove Path" << first << none << none << QStringList{"admin"} << QStringList();
        QTest::newRow("Remove App") << "Remove App" << none << none << none << QStringList() << QStringList();
        // Imports a plain copy of the same list, so every remembered row survives.
        QTest::newRow("import") << "import" << first << first << second << paths << extensions;
        // The file is rewritten from outside with one extra record and reloaded, and the
        // selections hold.
        QTest::newRow("changed elsewhere") << "elsewhere" << first << first << second << paths << extensions;
        // Reopening Apps.cfg through Change File starts with nothing remembered and nothing
        // highlighted.
        QTest::newRow("Change File") << "Change File" << none << none << none << QStringList() << QStringList();
    }

    void highlightAfterRefills()
    {
        QFETCH(QString, refill);
        QFETCH(QList<int>, apps);
        QFETCH(QList<int>, paths);
        QFETCH(QList<int>, extensions);
        QFETCH(QStringList, pathRows);
        QFETCH(QStringList, extensionRows);
        SignedIn app(printers);
        // Writes the fixture with ListKey::plain() for the import row. writeout's result is
        // expected to be false here.
        QVERIFY(!Encode::writeout(printers, "AppFile/plain.cfg", ListKey::plain()));
        choose(app->alst, 0);
        choose(app->olst, 0);
        choose(app->oulst, 1);
        app->aent->setText("gamma");
        app->urlent->setText("g");
        app->oent->setText("cgi");
        app->ouent->setText("txt");

        if (refill == "import") {
            app->importfilebtn->click();
            settle();
            app->imnameent->setText("AppFile/plain.cfg");
            button(app->importframe, "Import File")->click();
            settle();
        } else if (refill == "elsewhere") {
            Apps changed = printers;
            changed.push_back({"theirs", "t", {}});
            // The window notices the outside write on its own, so the test waits for the message
            // that it reloaded.
            writeList("AppFile/Apps.cfg", changed, "pw");
            QTRY_VERIFY(app->msglbl->text().contains("reloaded"));
        } else if (refill == "Change File") {
            app->filechangebtn->click();
            settle();
            app->chfilecombo->setEditText("Apps.cfg");
            app->chpassent->setText("pw");
            button(app->changeframe, "Change File")->click();
            settle();
        } else {
            // The other rows are buttons whose text equals the row name.
            button<QPushButton>(app.get(), refill)->click();
            settle();
        }
        QCOMPARE(highlighted(app->alst), apps);
        QCOMPARE(highlighted(app->olst), paths);
        QCOMPARE(highlighted(app->oulst), extensions);
        QCOMPARE(rows(app->olst), pathRows);
        QCOMPARE(rows(app->oulst), extensionRows);
        // A snapshot of the remembered rows. After the wait, neither they nor the list rows may
        // have changed, which shows that the poller kept them.
        const Selection before{app->lalst, app->lolst, app->loulst};
        QTest::qWait(300);
        // The extra parentheses stop the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE((Selection{app->lalst, app->lolst, app->loulst}), before);
        QCOMPARE(rows(app->olst), pathRows);
        QCOMPARE(rows(app->oulst), extensionRows);
    }

    // The filter shows only the matching applications. A row chosen among them is the record
    // the link and the commands act on, and what is remembered stays a record whatever the
    // filter shows.
    void filterShowsMatchingRows()
    {
        // "PRINT" matches names and URLs in any case: Mail through "Printers" in its URL, Printer,
        // and print server. NAS and Wiki don't match.
        const Apps five{{"Mail", "mail.example/Printers", {}},
                        {"NAS", "nas.local", {}},
                        {"Printer", "printer01/", {}},
                        {"Wiki", "wiki.example/", {}},
                        {"print server", "ps.example", {}}};
        SignedIn app(five);
        QCOMPARE(app->filterent->placeholderText(), QStringLiteral("Filter"));
        QVERIFY(activate(app.get()));
        // Ctrl+F from another widget moves the focus to the filter.
        QTest::keyClick(app->aent, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(app->filterent->hasFocus());

        // Records accessibility announcements, so the test can check that the count "3 of 5" is
        // announced.
        Announcements heard;
        QTest::keyClicks(app->filterent, "PRINT");
        QCOMPARE(rows(app->alst), QStringList({"Mail", "Printer", "print server"})); // names or URLs, any case
        QCOMPARE(app->filterlbl->text(), QStringLiteral("3 of 5"));
        QVERIFY(heard.alerted(app->filterlbl, "3 of 5"));

        // Shown row 2 is print server, which is record 4. lalst holds the record index, not the
        // shown row.
        choose(app->alst, 2);
        QCOMPARE(app->lalst, std::optional(4));
        QCOMPARE(linkShown(*app), QStringLiteral("https://ps.example"));
        app->oent->setText("status");
        app->addorgbtn->click();
        settle();
        // The path is saved under record 4, the record behind the shown row.
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw")[4].paths().size(), std::size_t(1));
        app->aent->setText("Pad");
        app->urlent->setText("pad.example");
        // Pad doesn't match "PRINT", so it is counted in "3 of 6" but not shown.
        app->addappbtn->click();
        settle();
        QCOMPARE(rows(app->alst), QStringList({"Mail", "Printer", "print server"})); // the refill keeps the filter
        QCOMPARE(highlighted(app->alst), QList<int>{2});
        QCOMPARE(app->filterlbl->text(), QStringLiteral("3 of 6"));

        // A filter that leaves the remembered record out highlights nothing, and the poller
        // forgets nothing; shown again, it is highlighted again.
        QTest::keyClicks(app->filterent, "ER");
        QCOMPARE(rows(app->alst), QStringList({"Mail", "Printer"}));
        QCOMPARE(highlighted(app->alst), QList<int>());
        QTest::qWait(300);
        QCOMPARE(app->lalst, std::optional(4));
        QCOMPARE(rows(app->olst), QStringList{"status"});
        QCOMPARE(linkShown(*app), QStringLiteral("https://ps.example"));
        // Two backspaces bring the filter back to "PRINT".
        QTest::keyClick(app->filterent, Qt::Key_Backspace);
        QTest::keyClick(app->filterent, Qt::Key_Backspace);
        QCOMPARE(highlighted(app->alst), QList<int>{2});
        // Choosing it again is no change: its path stays chosen.
        choose(app->olst, 0);
        choose(app->alst, 2);
        QCOMPARE(app->lolst, std::optional(0));

        // Remove App removes record 4 while the filter is on, leaving five records with Pad last.
        app->rmappbtn->click();
        settle();
        Apps expected = five;
        expected.erase(expected.begin() + 4);
        expected.push_back({"Pad", "pad.example", {}});
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), expected);
        QCOMPARE(rows(app->alst), QStringList({"Mail", "Printer"}));
        QCOMPARE(app->filterlbl->text(), QStringLiteral("2 of 5"));

        // Escape clears the filter and its count and shows every row in record order.
        QTest::keyClick(app->filterent, Qt::Key_Escape);
        QCOMPARE(app->filterent->text(), QString());
        QCOMPARE(app->filterlbl->text(), QString());
        QCOMPARE(rows(app->alst), QStringList({"Mail", "NAS", "Printer", "Wiki", "Pad"}));
    }

    // Down or Return in the filter entry takes the keyboard to the first application shown
    // and chooses it; with nothing shown, the focus stays.
    void filterKeysChooseTheFirstRow_data()
    {
        // Columns: how many records to make, the filter text, the key pressed, the record expected
        // to be remembered (none when nothing is shown), and the count label.
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<std::optional<int>>("chosen");
        QTest::addColumn<QString>("count");
        // Among app 0000 to app 0002, whose URLs are a, b and c, "b" matches only record 1, by its
        // URL.
        QTest::newRow("Down") << 3 << "b" << int(Qt::Key_Down) << std::optional(1) << "1 of 3";
        QTest::newRow("Return") << 3 << "0002" << int(Qt::Key_Return) << std::optional(2) << "1 of 3";
        // With no filter, the key chooses the first record and the count label stays empty.
        QTest::newRow("Enter, no filter") << 3 << "" << int(Qt::Key_Enter) << std::optional(0) << "";
        QTest::newRow("nothing shown") << 3 << "zz" << int(Qt::Key_Down) << std::optional<int>() << "0 of 3";
        // A long list is filtered once typing pauses: the key doesn't wait for the pause.
        QTest::newRow("before the pause")
                << 6000 << "app 5999" << int(Qt::Key_Return) << std::optional(5999) << "1 of 6,000";
    }

    void filterKeysChooseTheFirstRow()
    {
        QFETCH(int, records);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(std::optional<int>, chosen);
        QFETCH(QString, count);
        Apps apps;
        // Names are zero-padded to four digits (7 gives "app 0007", 5999 gives "app 5999"), and
        // URLs cycle through a, b and c by i % 3.
        for (int i = 0; i < records; ++i) {
            const std::string n = std::to_string(i);
            // The min keeps the pad width from going below zero for numbers of five digits or
            // more.
            apps.push_back({"app " + std::string(4 - std::min<std::size_t>(4, n.size()), '0') + n,
                            std::string(1, char('a' + i % 3)) + ".example",
                            {}});
        }
        SignedIn app(apps);
        QVERIFY(activate(app.get()));
        app->filterent->setFocus();
        QTest::keyClicks(app->filterent, typed);
        // The column holds an int, so it is cast back to Qt::Key.
        QTest::keyClick(app->filterent, Qt::Key(key));
        QCOMPARE(app->filterlbl->text(), count);
        if (!chosen) {
            QVERIFY(app->filterent->hasFocus());
            QCOMPARE(highlighted(app->alst), QList<int>());
            return;
        }
        // The focus moves to the application list, and its first shown row is highlighted.
        QVERIFY(app->alst->hasFocus());
        QCOMPARE(highlighted(app->alst), QList<int>{0});
        // QTRY because the remembered record may follow the key only once the filtering is done.
        QTRY_COMPARE(app->lalst, chosen);
        // The URL letter follows from the record index: 5999 % 3 = 2 gives c.example.
        QCOMPARE(linkShown(*app), QStringLiteral("https://%1.example").arg(QChar('a' + *chosen % 3)));
    }

    // An application's tooltip is its URL, with its name first when the row cuts it off; a
    // path's is the path, only when the row cuts it off.
    void rowTooltips()
    {
        // 200 characters are enough for the row to cut the text off.
        const std::string longName(200, 'n');
        const std::string longPath(200, 'p');
        // The short application's URL contains markup characters, which its tooltip must show as
        // typed.
        SignedIn app(
                Apps{{"short", "<b>printer01</b>/", {{"status", {}}, {longPath, {}}}}, {longName, "long.example", {}}});
        // Sends a tooltip help event at a row's centre and returns the tooltip as plain text after
        // parsing it as HTML, or empty if no tooltip shows.
        auto tipAt = [&](QAbstractItemView *list, int row) {
            QToolTip::hideText();
            const QPoint pos = rowCentre(list, row);
            QHelpEvent help(QEvent::ToolTip, pos, list->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(list->viewport(), &help);
            // What the tooltip reads as, markup and all.
            QTextDocument shown;
            shown.setHtml(QToolTip::isVisible() ? QToolTip::text() : QString());
            return shown.toPlainText();
        };
        // For a row whose name fits, the tooltip is only the URL, and its markup is read as text.
        QCOMPARE(tipAt(app->alst, 1), QStringLiteral("<b>printer01</b>/"));
        // A cut-off name comes first, then a newline and the URL.
        QCOMPARE(tipAt(app->alst, 0), QString::fromStdString(longName) + "\nlong.example");
        // Shows the short application's paths: status fits and has no tooltip, while the long path
        // does.
        choose(app->alst, 1);
        QCOMPARE(tipAt(app->olst, 0), QString());
        QCOMPARE(tipAt(app->olst, 1), QString::fromStdString(longPath));
    }

    // What screen readers are told: the main window is a window; the rows of the list boxes
    // read as shown, filtered or not, and choosing one through them is choosing its record;
    // the prefix buttons are a group named by their label; the link box is "Link".
    void screenReadersSeeTheMainWindow()
    {
        SignedIn app(printers);
        QCOMPARE(role(app.get()), QAccessible::Window);

        // A list box tells a screen reader when its rows change, and the reader reads them
        // anew. Offscreen no reader runs and nobody is told: the list box is asked anew here.
        auto read = [](QWidget *list) {
            // Drops the cached interface, so the next query builds one that reads the current
            // rows.
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(list)));
            return QAccessible::queryAccessibleInterface(list);
        };
        QAccessibleInterface *apps = read(app->alst);
        QCOMPARE(apps->role(), QAccessible::List);
        QCOMPARE(apps->text(QAccessible::Name), QStringLiteral("Apps"));
        auto readRows = [](QAccessibleInterface *list) {
            QStringList out;
            for (int i = 0; i < list->childCount(); ++i)
                out << list->child(i)->text(QAccessible::Name);
            return out;
        };
        // Chooses a row as a screen reader would, through its toggle action, then waits for the
        // window to react.
        auto chooseRow = [](QAccessibleInterface *list, int row) {
            QAccessibleInterface *cell = list->child(row);
            QVERIFY(cell && cell->actionInterface());
            cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            QTest::qWait(300);
        };
        QCOMPARE(readRows(apps), QStringList({"alpha", "beta"}));
        chooseRow(apps, 1);
        QCOMPARE(app->lalst, std::optional(1));
        QCOMPARE(linkShown(*app), QStringLiteral("https://beta.example"));

        // With the filter "alp", accessible row 0 is alpha, and choosing it remembers record 0.
        app->filterent->setText("alp");
        apps = read(app->alst);
        QCOMPARE(readRows(apps), QStringList{"alpha"});
        chooseRow(apps, 0);
        QCOMPARE(app->lalst, std::optional(0));
        QAccessibleInterface *paths = read(app->olst);
        QCOMPARE(paths->text(QAccessible::Name), QStringLiteral("Paths"));
        QCOMPARE(readRows(paths), QStringList({"status", "admin"}));
        chooseRow(paths, 1);
        QCOMPARE(linkShown(*app), QStringLiteral("https://alpha.example/admin"));
        // The count label reads as its text.
        QCOMPARE(QAccessible::queryAccessibleInterface(app->filterlbl)->text(QAccessible::Name),
                 QStringLiteral("1 of 2"));

        // The scheme buttons share a parent that reads as a group named by its label.
        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(app->httpsbtn)->parent();
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Prepend HTTP"));
        QCOMPARE(group->childCount(), 4); // the label and the three buttons

        // Found as a screen reader finds it: among the window's children, by what it is called.
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(app.get());
        QAccessibleInterface *link = nullptr;
        for (int i = 0; i < window->childCount(); ++i)
            if (window->child(i)->text(QAccessible::Name) == "Link")
                link = window->child(i);
        QVERIFY(link);
        QCOMPARE(link->object(), app->url);
        QVERIFY(link->textInterface());
        QCOMPARE(link->textInterface()->text(0, link->textInterface()->characterCount()), linkShown(*app));
        // And as it is told when the keyboard reaches it.
        QVERIFY(activate(app.get()));
        app->url->setFocus();
        // The window's focused child is the link box, which is read-only to the reader.
        QAccessibleInterface *focused = window->focusChild();
        QVERIFY(focused);
        QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("Link"));
        QVERIFY(focused->state().readOnly);
    }

    // Every command waits for a list, and Go To URL for a link too.
    void commandsWaitForWhatTheyNeed()
    {
        // A window that signs in later has no list. All 11 push buttons must be disabled, and the
        // count makes a button added later fail this test until it is covered.
        App waiting(App::SignIn::Later);
        const QList<QPushButton *> buttons = waiting.findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 11);
        for (QPushButton *b : buttons)
            QVERIFY2(!b->isEnabled(), qPrintable(b->text()));

        SignedIn app(printers);
        // After sign-in, every button but Go To URL is enabled, and Go To URL also waits for an
        // application to be chosen.
        for (QPushButton *b : app->findChildren<QPushButton *>())
            QVERIFY2(b->isEnabled() == (b != app->openurlbtn), qPrintable(b->text()));
        choose(app->alst, 0);
        QVERIFY(app->openurlbtn->isEnabled());
    }

    // A secondary window opened through openWindow: one at a time in its slot, brought to the
    // front when asked for again, closed by Escape, and closed with the main window.
    void secondaryWindowsOpenOnce()
    {
        SignedIn app(printers);
        app->setWindowTitle("Quorndale");
        QPointer<QDialog> notes;
        // The first call creates the dialog and stores it in the slot. While the slot holds a live
        // dialog, a second call returns null and leaves the slot unchanged.
        QDialog *first = app->openWindow(notes, "Notes");
        QVERIFY(first);
        QCOMPARE(notes.data(), first);
        QCOMPARE(first->windowTitle(), QStringLiteral("Notes"));
        QVERIFY(!first->isModal());
        Widgets::raise(first);
        QVERIFY(QTest::qWaitForWindowExposed(first));
        // The dialog's window is transient for the main window.
        QCOMPARE(first->windowHandle()->transientParent(), app->windowHandle());
        QVERIFY(!app->openWindow(notes, "Notes"));
        QCOMPARE(notes.data(), first);

        QVERIFY(activate(first));
        QTest::keyClick(first, Qt::Key_Escape);
        // The QPointer turning null shows that Escape destroyed the dialog, not only hid it.
        QTRY_VERIFY(!notes);

        QPointer<QDialog> other;
        // Two slots each hold their own window, so both are open at once.
        for (QPointer<QDialog> *slot : {&notes, &other}) {
            QDialog *window = app->openWindow(*slot, "Window");
            QVERIFY(window);
            Widgets::raise(window);
        }
        // Closing the main window destroys both dialogs.
        app->close();
        QTRY_VERIFY(!notes && !other);
    }

    // The message row keeps its room from the start: no message grows the window or moves a
    // button, and one too long for its two lines scrolls, whole.
    void messagesKeepTheWindowSteady()
    {
        SignedIn app(printers);
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QString answer = "xdg-open exited with status 4";
        app->setUrlOpener([&](const QString &, auto done) { done(answer); });
        choose(app->alst, 0);
        // Records the window's geometry together with that of every push button.
        auto places = [&] {
            QList<QRect> out{app->geometry()};
            for (QWidget *w : app->findChildren<QPushButton *>())
                out << w->geometry();
            return out;
        };
        const QList<QRect> before = places();
        app->openurlbtn->click();
        settle();
        QVERIFY(app->msglbl->isVisible());
        QCOMPARE(places(), before);

        // Six more clauses make the message longer than its two lines.
        for (int i = 0; i < 6; ++i)
            answer += " and then it said something else that takes room";
        app->openurlbtn->click();
        settle();
        QCOMPARE(places(), before);
        // The label is at least as tall as its whole text needs, so the text is kept whole and the
        // area around it scrolls.
        QTRY_VERIFY(app->msglbl->height() >= app->msglbl->heightForWidth(app->msglbl->width()));
        // Two levels up from the label is the scroll area that holds it, and its range must be
        // above zero.
        auto *area = qobject_cast<QScrollArea *>(app->msglbl->parentWidget()->parentWidget());
        QVERIFY(area && area->verticalScrollBar()->maximum() > 0);
        QVERIFY(app->rect().contains(area->geometry()));

        // The filter keeps its width when its count shows.
        const int filterWidth = app->filterent->width();
        app->filterent->setText("alp");
        QCOMPARE(app->filterlbl->text(), QStringLiteral("1 of 2"));
        QCOMPARE(app->filterent->width(), filterWidth);
        QCOMPARE(places(), before);
    }

    // A file already saved with "pw" is replaced by starting anew through the sign-in dialogs, and
    // the first save writes over it.
    void firstSaveReplacesAnOldFileStartedAnew()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", printers, "pw");
        App app;
        app.setWindowTitle("Quorndale");
        app.show();
        // Each handler clicks through its dialog when that dialog appears, in the order Login,
        // Create New File, Confirm New File.
        whenShown("Login", [](QWidget *login) { button(login, "Create New File")->click(); });
        whenShown("Create New File", [](QWidget *naming) { button(naming, "Create")->click(); });
        whenShown("Confirm New File", [](QWidget *confirm) { button(confirm, "Yes")->click(); });
        // Waits up to 5 s for signedIn.
        QSignalSpy signedIn(&app, &App::signedIn);
        QVERIFY(signedIn.wait(5000));
        // Starting anew begins with an empty list.
        QCOMPARE(app.alst->count(), 0);
        app.aent->setText("n");
        app.urlent->setText("u");
        app.addappbtn->click();
        settle();
        // The old records are gone: the file holds only the record added after starting anew.
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", ""), Apps({{"n", "u", {}}}));
    }
};

// QTEST_MAIN creates the application object and runs the slots. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
