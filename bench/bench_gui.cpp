// Figures for the window program on large lists, offscreen: sign-in to 10,000 and 100,000
// records (its time, and in a fresh process the memory it takes and where that goes), one
// filter pass, one save after an edit, and what the idle poller costs. Prints figures;
// asserts nothing.
#include "app.h"
#include "encode.h"
#include "widgets.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <malloc.h>
#include <sys/statvfs.h>

namespace {

Apps makeList(int records)
{
    Apps apps;
    apps.reserve(std::size_t(records));
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string((i * 7919) % records);
        AppValue app{"Application " + n, "host-" + n + ".intranet.example.org/", {}};
        for (const char *path : {"status", "admin/settings", "reports/daily"})
            app.paths.push_back({std::string(path) + n, {"html", "php", "json"}});
        apps.emplace_back(app);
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

// A field of /proc/self/status in KiB: VmRSS (resident now) or VmHWM (its high-water mark).
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line; !(line = status.readLine()).isEmpty();)
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Heap bytes in use, mapped blocks included.
std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double mib(double bytes) { return bytes / (1 << 20); }

// The load average over the last minute: times mean little on a busy machine.
QByteArray loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').value(0) : QByteArray("unknown");
}

// Filter texts typed one after the other, and what each pass is.
struct FilterStep {
    const char *text;
    const char *what;
};
const FilterStep filterSteps[] = {
    {"application 12", "a new text"},
    {"application 123", "narrower"},
    {"host", "every record matches"},
    {"", "cleared"},
};

// Signs in to AppFile/big.cfg; gives the milliseconds from Submit to the filled list.
// `beforeSubmit` runs just before Submit is pressed.
double signIn(App &app, const std::function<void()> &beforeSubmit = {})
{
    QElapsedTimer clock;
    auto *answer = new QTimer(&app);
    QObject::connect(answer, &QTimer::timeout, [answer, &clock, &beforeSubmit] {
        QWidget *login = Widgets::findWindow("Login");
        if (!login)
            return;
        answer->stop();
        for (QLineEdit *e : login->findChildren<QLineEdit *>())
            if (e->accessibleName() == "Password")
                e->setText("pw");
        for (QPushButton *b : login->findChildren<QPushButton *>())
            if (b->text() == "Submit") {
                if (beforeSubmit)
                    beforeSubmit();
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

// Child mode, in the folder the parent prepared: signs in once and tells the resident size
// before Submit, the peak during the sign-in, and what the heap keeps: all of it, the
// records, and the list boxes with what they show.
int signInChild(int argc, char **argv)
{
    QApplication application(argc, argv);
    App app;
    app.setUrlOpener([](const QString &, auto done) { done({}); });
    long before = 0;
    std::size_t heapBefore = 0;
    signIn(app, [&] {
        // Start the high-water mark from here (writing 5 to clear_refs resets it).
        if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
            clear.write("5");
        before = statusKiB("VmRSS:");
        heapBefore = heapInUse();
    });
    const long peak = statusKiB("VmHWM:");
    const std::size_t kept = heapInUse() - heapBefore;
    // A copy of the records costs what they do.
    std::size_t records = 0;
    {
        const std::size_t start = heapInUse();
        const Apps copy = app.Apps;
        records = heapInUse() - start;
    }
    const std::size_t start = heapInUse();
    for (QObject *box : {static_cast<QObject *>(app.alst), static_cast<QObject *>(app.olst),
                         static_cast<QObject *>(app.oulst), static_cast<QObject *>(app.alstmodel),
                         static_cast<QObject *>(app.olstmodel), static_cast<QObject *>(app.oulstmodel)})
        delete box;
    const std::size_t boxes = start - heapInUse();
    std::printf("%ld %ld %zu %zu %zu\n", before, peak, kept, records, boxes);
    // The window is gone with its list boxes: the process ends here.
    std::fflush(stdout);
    std::_Exit(0);
    return 0;
}

// Free bytes where the folder is.
std::uint64_t freeBytes(const QString &folder)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return 0;
    return std::uint64_t(st.f_bavail) * st.f_frsize;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && QByteArray(argv[1]) == "--signin-child")
        return signInChild(argc, argv);
    QApplication application(argc, argv);
    const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkdir("AppFile");
    std::printf("The window program, offscreen; sign-in: from Submit to the application list filled; memory:\n"
                "in a fresh process, the resident-set high-water mark above the resident size just before\n"
                "Submit; filter passes: five a run. Load average at the start: %s\n",
                loadAverage().constData());
    double perRecord = 0; // encrypted bytes per record, from the smaller list
    for (const int records : {10000, 100000}) {
        if (perRecord > 0) {
            const double needed = perRecord * records * 1.2;
            const double room = double(freeBytes(dir.path()));
            if (room < needed) {
                std::printf("\n%d records: skipped, needs about %.0f MiB free in %s, there are %.0f MiB\n", records,
                            mib(needed), qPrintable(dir.path()), mib(room));
                continue;
            }
        }
        if (auto error = Encode::writeout(makeList(records), "AppFile/big.cfg", ListKey::encrypted(Encode::passdigest("pw")))) {
            std::fprintf(stderr, "%s\n", error->message.c_str());
            return 2;
        }
        const double bytes = double(QFileInfo("AppFile/big.cfg").size());
        perRecord = bytes / records;
        const bool large = records > 10000;
        const int runs = quick ? 1 : large ? 3 : 5;
        std::printf("\n%d records (%.1f MB encrypted), median of %d runs\n", records, bytes / 1e6, runs);

        std::vector<double> signIns, saves, idle;
        std::vector<std::vector<double>> filters(std::size(filterSteps));
        std::vector<QString> counts(std::size(filterSteps));
        for (int run = 0; run < runs; ++run) {
            App app;
            app.setUrlOpener([](const QString &, auto done) { done({}); });
            signIns.push_back(signIn(app));

            // Filter passes, each from the text of the one before, as typing goes: from the text
            // set to the list box laid out and painted anew. The steps end with no filter, so
            // they can run again.
            for (int again = 0; again < 5; ++again)
                for (std::size_t step = 0; step < std::size(filterSteps); ++step) {
                    QElapsedTimer clock;
                    clock.start();
                    app.filterent->setText(QString::fromUtf8(filterSteps[step].text));
                    app.filterapps();
                    QCoreApplication::processEvents();
                    filters[step].push_back(double(clock.nsecsElapsed()) / 1e6);
                    counts[step] = app.filterlbl->text();
                }
            if (large)
                continue;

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

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setWorkingDirectory(dir.path());
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--signin-child")});
        long before = 0, peak = 0;
        std::size_t kept = 0, recordBytes = 0, boxes = 0;
        const bool measured = child.waitForFinished(600000) && child.exitStatus() == QProcess::NormalExit
                && child.exitCode() == 0
                && std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %zu %zu %zu", &before, &peak, &kept,
                               &recordBytes, &boxes)
                        == 5;

        const double signInMs = median(signIns);
        const double targetMs = large ? 1000 : 150;
        std::printf("  %-48s %8.1f ms   (target: under %.0f ms) %s\n", "sign-in", signInMs, targetMs,
                    signInMs < targetMs ? "met" : "MISSED");
        if (measured) {
            const double extra = double(peak - before) / 1024;
            std::printf("  %-48s %8.1f MiB", "memory of the sign-in, at its peak", extra);
            if (large)
                std::printf("  (target: at most 80 MiB) %s", extra <= 80 ? "met" : "MISSED");
            std::printf("\n  %-48s %8.1f MiB\n", "  kept on the heap after it", mib(double(kept)));
            std::printf("  %-48s %8.1f MiB\n", "    of which the records", mib(double(recordBytes)));
            std::printf("  %-48s %8.1f MiB\n", "    of which the list boxes and their models", mib(double(boxes)));
            std::printf("  %-48s %8.1f MiB\n", "  above what it keeps, only while reading",
                        std::max(0.0, extra - mib(double(kept))));
        } else {
            std::printf("  memory of the sign-in: the probe failed\n");
        }
        for (std::size_t step = 0; step < std::size(filterSteps); ++step) {
            const double ms = median(filters[step]);
            const double best = *std::min_element(filters[step].begin(), filters[step].end());
            const QString label = QStringLiteral("filter pass, %1").arg(QString::fromUtf8(filterSteps[step].what));
            std::printf("  %-48s %8.1f ms   (best %.1f; target: within 20 ms) %s; shows \"%s\"\n", qPrintable(label),
                        ms, best, ms <= 20 ? "met" : "MISSED", qPrintable(counts[step]));
        }
        if (!large) {
            std::printf("  %-48s %8.1f ms\n", "one edit saved (Add Path: encode, write, sync)", median(saves));
            std::printf("  %-48s %8.1f ms CPU per minute\n", "idle poller, application chosen", median(idle));
        }
        QFile::remove(QStringLiteral("AppFile/big.cfg"));
    }
    std::printf("\nLoad average at the end: %s\n", loadAverage().constData());
    return 0;
}
