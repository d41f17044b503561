// Figures for the window program on a large list, offscreen: sign-in, one save after an
// edit, and what the idle poller costs. Prints a table; asserts nothing.
#include "app.h"
#include "encode.h"
#include "widgets.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

Apps makeList(int records)
{
    Apps apps;
    apps.reserve(std::size_t(records));
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string((i * 7919) % records);
        AppRecord app{"Application " + n, "host-" + n + ".intranet.example.org/", {}};
        for (const char *path : {"status", "admin/settings", "reports/daily"})
            app.paths.push_back({std::string(path) + n, {"html", "php", "json"}});
        apps.push_back(std::move(app));
    }
    return apps;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Signs in to AppFile/big.cfg; gives the milliseconds from Submit to the filled list.
double signIn(App &app)
{
    QElapsedTimer clock;
    auto *answer = new QTimer(&app);
    QObject::connect(answer, &QTimer::timeout, [answer, &clock] {
        QWidget *login = Widgets::findWindow("Login");
        if (!login)
            return;
        answer->stop();
        for (QLineEdit *e : login->findChildren<QLineEdit *>())
            if (e->accessibleName() == "Password")
                e->setText("pw");
        for (QPushButton *b : login->findChildren<QPushButton *>())
            if (b->text() == "Submit") {
                clock.start();
                b->click();
            }
    });
    answer->start(10);
    double ms = -1;
    QEventLoop done;
    QObject::connect(&app, &App::signedIn, &done, [&] {
        ms = double(clock.nsecsElapsed()) / 1e6;
        done.quit();
    });
    app.show();
    done.exec();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int records = 10000;
    const int runs = argc > 1 && QByteArray(argv[1]) == "--quick" ? 1 : 5;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkdir("AppFile");
    if (auto error = Encode::writeout(makeList(records), "AppFile/big.cfg", Encode::passdigest("pw"))) {
        std::fprintf(stderr, "%s\n", error->message.c_str());
        return 2;
    }
    const double mb = double(QFileInfo("AppFile/big.cfg").size()) / 1e6;
    std::printf("window program, %d records (%.1f MB encrypted), offscreen, median of %d runs\n\n", records, mb, runs);

    std::vector<double> signIns, saves, idle;
    for (int run = 0; run < runs; ++run) {
        App app;
        app.setUrlOpener([](const QString &, auto done) { done({}); });
        signIns.push_back(signIn(app));

        // One edit and its save: Add Path on a chosen application.
        app.alst->setCurrentRow(records / 2);
        wait(300);
        app.oent->setText("new/path");
        QElapsedTimer clock;
        clock.start();
        app.addorgbtn->click();
        saves.push_back(double(clock.nsecsElapsed()) / 1e6);

        // The idle poller with an application chosen, so every poll composes the link:
        // process CPU time over a few seconds, scaled to a minute.
        const int idleMs = runs == 1 ? 2000 : 4000;
        const double before = cpuSeconds();
        wait(idleMs);
        idle.push_back((cpuSeconds() - before) * 60000.0 / idleMs * 1000.0);
    }
    std::printf("%-52s %10.1f ms\n", "sign-in: Submit to application list filled", median(signIns));
    std::printf("%-52s %10.1f ms\n", "one edit saved (Add Path: encode, write, sync)", median(saves));
    std::printf("%-52s %10.1f ms CPU per minute\n", "idle poller, application chosen", median(idle));
    return 0;
}
