// The real main window, driven by lines on standard input, for tools/sync-trial: it signs in
// to AppFile/FILE in the current folder and edits through the window's own controls, while a
// sync tool changes the folder under it. Every text the message row shows is printed on
// standard error as "said: ...", so the trial can tell what the user was told.
//
// Usage: quorndale-sync-window FILE   (QT_QPA_PLATFORM=offscreen)
// The first line on standard input is the password. Then commands, one a line, fields separated by tabs; each is answered by one line "ok ..." or
// "error ..." on standard output once the window's looks and saves are done:
//   add NAME URL | addpath NAME PATH | addext NAME PATH EXT
//   rm NAME | rmpath NAME PATH | rmext NAME PATH EXT
//   settle        waits until no look or save runs
//   follow        follows the link the message row offers, if any
//   msg           the message row as it reads
//   quit
#include "app.h"
#include "background.h"
#include "listdocument.h"
#include "listwindows.h"
#include "widgets.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTextDocumentFragment>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Until the window's work on other threads has reported back, as the GUI tests wait.
void settle()
{
    for (int i = 0; i < 1000 && (Background::pending != 0 || ListDocument::anyBusy()); ++i)
        wait(10);
}

QString plain(const QString &html) { return QTextDocumentFragment::fromHtml(html).toPlainText(); }

// One line of text, escaped so that tabs and line ends can't split it.
std::string oneLine(const QString &text)
{
    QString out = text;
    out.replace('\\', "\\\\").replace('\n', "\\n").replace('\t', "\\t");
    return out.toStdString();
}

class Driver : public QObject {
public:
    Driver(const QString &file, const QString &password) : app_(App::SignIn::Later)
    {
        app_.setUrlOpener([](const QString &, auto done) { done({}); });
        app_.show();
        const std::string path = Widgets::listFilePath(file);
        Decode::Unlocked opened = ListWindows::signInOpen(path, password.toStdString());
        app_.httpsbtn->setChecked(true);
        if (auto *apps = std::get_if<Apps>(&opened.opened.result))
            app_.signIn({opened.key, std::move(*apps), path, opened.opened.identity});
        else {
            std::fprintf(stderr, "cannot sign in to %s\n", path.c_str());
            std::exit(2);
        }
        // Every message the row shows, however briefly.
        auto *watch = new QTimer(this);
        connect(watch, &QTimer::timeout, this, [this] { noteMessage(); });
        watch->start(5);
        auto *in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(in, &QSocketNotifier::activated, this, [this, in] { readInput(in); });
        std::printf("ready\n");
        std::fflush(stdout);
    }

private:
    void noteMessage()
    {
        const QString now = app_.msglbl->isVisible() ? plain(app_.msglbl->text()) : QString();
        if (now == lastSaid_)
            return;
        lastSaid_ = now;
        if (!now.isEmpty()) {
            std::fprintf(stderr, "said: %s\n", oneLine(now).c_str());
            std::fflush(stderr);
        }
    }

    void readInput(QSocketNotifier *in)
    {
        // Commands wait for the window in nested loops: no read meanwhile.
        in->setEnabled(false);
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            pending_.append(buffer, std::size_t(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!run(QString::fromStdString(line).split('\t')))
                return;
        }
        if (n <= 0)
            quit();
        else
            in->setEnabled(true);
    }

    // Chooses the application called `name`, and its path `path`, in the list boxes, as a
    // click would, and lets the poller see it.
    bool choose(const QString &name, const std::optional<QString> &path = {},
                const std::optional<QString> &extension = {})
    {
        const std::string n = name.toStdString();
        for (std::size_t i = 0; i < app_.Apps.size(); ++i) {
            if (app_.Apps[i].name() != n)
                continue;
            const auto row = app_.alstmodel->row(int(i));
            if (!row)
                return false;
            app_.alst->setCurrentRow(*row);
            app_.loop();
            if (!path)
                return true;
            const auto paths = app_.Apps[i].paths();
            for (std::size_t p = 0; p < paths.size(); ++p) {
                if (paths[p].path != path->toStdString())
                    continue;
                app_.olst->setCurrentRow(int(p));
                app_.loop();
                if (!extension)
                    return true;
                const auto extensions = paths[p].extensions.toVector();
                for (std::size_t e = 0; e < extensions.size(); ++e)
                    if (extensions[e] == extension->toStdString()) {
                        app_.oulst->setCurrentRow(int(e));
                        app_.loop();
                        return true;
                    }
                return false;
            }
            return false;
        }
        return false;
    }

    // False once the command was quit.
    bool run(const QStringList &f)
    {
        const QString &cmd = f.value(0);
        bool ok = true;
        settle();
        if (cmd == "add" && f.size() == 3) {
            app_.aent->setText(f[1]);
            app_.urlent->setText(f[2]);
            app_.addappbtn->click();
        } else if (cmd == "addpath" && f.size() == 3) {
            if ((ok = choose(f[1]))) {
                app_.oent->setText(f[2]);
                app_.addorgbtn->click();
            }
        } else if (cmd == "addext" && f.size() == 4) {
            if ((ok = choose(f[1], f[2]))) {
                app_.ouent->setText(f[3]);
                app_.addoubtn->click();
            }
        } else if (cmd == "rm" && f.size() == 2) {
            if ((ok = choose(f[1])))
                app_.rmappbtn->click();
        } else if (cmd == "rmpath" && f.size() == 3) {
            if ((ok = choose(f[1], f[2])))
                app_.rmorgbtn->click();
        } else if (cmd == "rmext" && f.size() == 4) {
            if ((ok = choose(f[1], f[2], f[3])))
                app_.rmoubtn->click();
        } else if (cmd == "follow") {
            ok = app_.msglbl->text().contains("<a href=");
            if (ok)
                emit app_.msglbl->linkActivated(QStringLiteral("act"));
        } else if (cmd == "settle" || cmd == "msg") {
        } else if (cmd == "quit") {
            quit();
            return false;
        } else {
            std::printf("error unknown command\n");
            std::fflush(stdout);
            return true;
        }
        settle();
        noteMessage();
        if (getenv("SYNC_WINDOW_DEBUG"))
            std::fprintf(stderr, "debug: unsaved=%d lalst=%d lolst=%d loulst=%d apps=%zu\n", int(app_.list.unsaved()), app_.lalst.value_or(-1), app_.lolst.value_or(-1), app_.loulst.value_or(-1), app_.Apps.size());
        std::printf("%s %s\n", ok ? "ok" : "error not-found", oneLine(lastSaid_).c_str());
        std::fflush(stdout);
        return true;
    }

    void quit()
    {
        settle();
        app_.close();
        settle();
        QCoreApplication::quit();
    }

    App app_;
    std::string pending_;
    QString lastSaid_;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 64;
    }
    // Byte by byte, so nothing after the password's line is taken from the commands.
    std::string password;
    for (char c; ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n';)
        password += c;
    Driver driver(QString::fromLocal8Bit(argv[1]), QString::fromStdString(password));
    return application.exec();
}
