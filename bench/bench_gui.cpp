// Figures for the window program on large lists, offscreen: for 10,000 and 100,000 records
// in each form, the longest time the window's thread is busy at a stretch during each action
// (sign-in, edits, undo, filter, the maintenance windows) and the action's whole time; the
// memory a sign-in takes in a fresh process and where it goes; what the idle poller costs.
// Prints figures; asserts nothing.
//
//   quorndale-bench-gui [--quick] [--records N]... [--form encrypted|sealed]...
#include "app.h"
#include "background.h"
#include "encode.h"
#include "shapes.h"
#include "widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <malloc.h>
#include <sys/statvfs.h>

namespace {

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

// The thread's own CPU time: what it worked, not what it waited for or was kept from running.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Nothing runs off the window's thread for it: no look or save, no read or key in the works.
bool quiet() { return Background::pending == 0 && !ListDocument::anyBusy(); }

// Waits, with the event loop running, until nothing runs in the background.
void settle()
{
    do
        wait(50);
    while (!quiet());
}

// What an action cost the window's thread.
struct Busy {
    double longestMs = 0; // the longest stretch between two turns of its event loop
    double cpuMs = 0;     // the most CPU time the thread itself worked in one stretch
    double totalMs = 0;   // from the click until the action was done and all was quiet
    bool done = false;
};

// The worse of two, figure by figure.
Busy worse(const Busy &a, const Busy &b)
{
    return {std::max(a.longestMs, b.longestMs), std::max(a.cpuMs, b.cpuMs), std::max(a.totalMs, b.totalMs),
            a.done && b.done};
}

// Runs an action in the window's event loop and watches the loop: a timer due every
// millisecond fires late by as long as the thread was busy at a stretch, nested loops
// included. `ready` is waited for before the action starts (the window it clicks in is up).
// The action is done once `finished` holds and nothing has run in the background for a
// while, so that what a save or a read brings back to the window, and what the file watcher
// then starts, counts with it.
Busy watch(
        const std::function<void()> &act, const std::function<bool()> &finished,
        const std::function<bool()> &ready = [] { return true; })
{
    constexpr qint64 calmNs = 200'000'000;
    constexpr qint64 limitNs = 600'000'000'000;
    Busy busy;
    QElapsedTimer clock;
    clock.start();
    bool started = false;
    qint64 last = 0;
    double lastCpu = 0;
    std::optional<qint64> doneAt;
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now > limitNs) {
            loop.quit();
            return;
        }
        if (!started) {
            if (!ready())
                return;
            started = true;
            clock.restart();
            last = 0;
            lastCpu = threadCpuMs();
            // Its own time is the first stretch.
            act();
            return;
        }
        const double cpu = threadCpuMs();
        busy.longestMs = std::max(busy.longestMs, double(now - last) / 1e6);
        busy.cpuMs = std::max(busy.cpuMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        if (!finished() || !quiet()) {
            doneAt.reset();
        } else if (!doneAt) {
            doneAt = now;
        } else if (now - *doneAt >= calmNs) {
            busy.totalMs = double(*doneAt) / 1e6;
            busy.done = true;
            loop.quit();
        }
    });
    beat.start();
    loop.exec();
    return busy;
}

const char *formName(Form form)
{
    switch (form) {
    case Form::Plain:
        return "plain";
    case Form::Encrypted:
        return "encrypted";
    case Form::Sealed:
        return "sealed";
    }
    return "?";
}

ListKey keyFor(Form form, std::string_view password)
{
    auto made = makeKey(form, password);
    if (auto *error = std::get_if<ListError>(&made)) {
        std::fprintf(stderr, "%s\n", error->message.c_str());
        std::exit(2);
    }
    return std::get<ListKey>(std::move(made));
}

template <typename T>
T *named(QWidget *window, const QString &name)
{
    for (T *w : window->findChildren<T *>())
        if (w->accessibleName() == name || w->property("text").toString() == name)
            return w;
    std::fprintf(stderr, "no \"%s\" in %s\n", qPrintable(name), qPrintable(window->windowTitle()));
    std::exit(2);
}

// Gone, or closed: a maintenance window that did its work.
bool closed(const QPointer<QDialog> &window) { return !window || !window->isVisible(); }

// The figures of the actions, in the order they were first met.
struct Table {
    struct Key {
        std::string action;
        int records;
        Form form;
        friend auto operator<=>(const Key &, const Key &) = default;
    };
    std::vector<Key> order;
    std::map<Key, std::vector<Busy>> runs;

    void add(const std::string &action, int records, Form form, const Busy &busy)
    {
        const Key key{action, records, form};
        if (!runs.count(key))
            order.push_back(key);
        runs[key].push_back(busy);
    }
};

// One session in a prepared folder: the sign-in to AppFile/big.cfg (password "pw") and every
// action after it, as a user would click them.
void session(Table &table, int records, Form form, bool plainToo, bool idleToo)
{
    auto add = [&](const std::string &action, const Busy &busy, Form as) { table.add(action, records, as, busy); };
    App app;
    app.setUrlOpener([](const QString &, auto done) { done({}); });
    bool signedIn = false;
    QObject::connect(&app, &App::signedIn, [&] { signedIn = true; });
    app.show();
    add("sign-in",
        watch(
                [] {
                    QWidget *login = Widgets::findWindow("Login");
                    named<QLineEdit>(login, "Password")->setText("pw");
                    named<QPushButton>(login, "Submit")->click();
                },
                [&] { return signedIn; }, [] { return Widgets::findWindow("Login") != nullptr; }),
        form);
    if (!signedIn) {
        std::printf("  the sign-in did not end\n");
        return;
    }

    // Filter passes, each from the text of the one before, as typing goes; the steps end with
    // no filter.
    Busy filter{0, 0, 0, true};
    for (int again = 0; again < 2; ++again)
        for (const FilterStep &step : filterSteps)
            filter = worse(filter,
                           watch(
                                   [&] {
                                       app.filterent->setText(QString::fromUtf8(step.text));
                                       app.filterapps();
                                   },
                                   [] { return true; }));
    add("filter (the worst of 8 passes)", filter, form);

    auto saved = [&] { return !app.list.unsaved(); };
    auto choose = [&](int row) {
        app.alst->setCurrentRow(row);
        wait(300);
    };
    add("Add App",
        watch(
                [&] {
                    app.aent->setText("Bench console");
                    app.urlent->setText("bench.example.lan:8443/");
                    app.addappbtn->click();
                },
                saved),
        form);
    choose(records / 2);
    add("Remove App", watch([&] { app.rmappbtn->click(); }, saved), form);
    add("undo (of the removal)", watch([&] { app.undo(); }, saved), form);

    if (idleToo) {
        // The idle poller with an application chosen, so every poll composes the link: process
        // CPU time over a few seconds, scaled to a minute.
        choose(records / 3);
        const double before = cpuSeconds();
        wait(2000);
        std::printf("  idle poller, application chosen: %.1f ms CPU per minute\n", (cpuSeconds() - before) * 30000.0);
    }

    auto exportAs = [&](Form as) {
        app.exportfile();
        QPointer<QDialog> window = app.exportframe;
        app.expassent->setText("pw");
        if (as != Form::Plain) {
            app.encryptbox->click();
            app.exsealbox->setChecked(as == Form::Sealed);
            app.exfilepassent->setText("export pw");
        }
        app.exnameent->setText(QStringLiteral("export-%1").arg(formName(as)));
        add("Export File",
            watch([&] { named<QPushButton>(window, "Export")->click(); }, [&] { return closed(window); }), as);
    };
    exportAs(form);
    if (plainToo)
        exportAs(Form::Plain);

    app.setpasswd();
    app.curpassent->setText("pw");
    app.newpassent->setText("pw2");
    app.confpassent->setText("pw2");
    add("Set Password",
        watch([&] { named<QPushButton>(app.setpasswdframe, "Change Password")->click(); },
              [&] { return closed(app.setpasswdframe) && saved(); }),
        form);

    // Another list of the same size to change to, and the list signed in to for importing.
    QFile::copy("source.cfg", "AppFile/other.cfg");
    settle();
    app.filechange();
    app.chfilecombo->setCurrentText("other.cfg");
    app.chpassent->setText("pw");
    add("Change File",
        watch([&] { named<QPushButton>(app.changeframe, "Change File")->click(); },
              [&] { return closed(app.changeframe) && QString::fromStdString(app.file).endsWith("/other.cfg"); }),
        form);

    auto importFrom = [&](const QString &name, const char *password, Form as) {
        app.importfile();
        app.imnameent->setText(QDir::current().absoluteFilePath("AppFile/" + name));
        app.impassent->setText(password);
        add("Import File",
            watch([&] { named<QPushButton>(app.importframe, "Import File")->click(); },
                  [&] { return closed(app.importframe) && saved(); }),
            as);
    };
    importFrom("big.cfg", "pw2", form);
    add("undo (of the import)", watch([&] { app.undo(); }, saved), form);
    if (plainToo)
        importFrom("export-plain.cfg", "", Form::Plain);
    settle();
}

// The sign-in's memory in a fresh process, in a folder holding only the list.
struct Memory {
    long before = 0, peak = 0;
    std::size_t kept = 0, records = 0, boxes = 0;
};

std::optional<Memory> signInMemory(const QString &folder)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setWorkingDirectory(folder);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--signin-child")});
    Memory m;
    if (child.waitForFinished(600000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %zu %zu %zu", &m.before, &m.peak, &m.kept,
                       &m.records, &m.boxes)
                == 5)
        return m;
    return std::nullopt;
}

template <typename Get>
double medianOf(const std::vector<Busy> &runs, Get get)
{
    std::vector<double> v;
    for (const Busy &b : runs)
        v.push_back(get(b));
    return median(v);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says, for every window, what it can't do: not figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (!text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "warning: " : "", qPrintable(text));
    });
    if (argc > 1 && QByteArray(argv[1]) == "--signin-child")
        return signInChild(argc, argv);
    QApplication application(argc, argv);
    bool quick = false;
    std::vector<int> sizes;
    std::vector<Form> forms;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--records" && i + 1 < argc) {
            sizes.push_back(std::atoi(argv[++i]));
        } else if (arg == "--form" && i + 1 < argc
                   && (QByteArray(argv[i + 1]) == "encrypted" || QByteArray(argv[i + 1]) == "sealed")) {
            forms.push_back(QByteArray(argv[++i]) == "sealed" ? Form::Sealed : Form::Encrypted);
        } else {
            std::fprintf(stderr,
                         "usage: quorndale-bench-gui [--quick] [--records N]... [--form encrypted|sealed]...\n");
            return 64;
        }
    }
    if (sizes.empty())
        sizes = {10000, 100000};
    if (forms.empty())
        forms = {Form::Encrypted, Form::Sealed};

    QTemporaryDir dir;
    // What the program remembers per user goes there too, never into the real home.
    qputenv("XDG_STATE_HOME", dir.filePath("state").toLocal8Bit());
    std::printf("The window program, offscreen, on lists of the short shape. For each action: the longest\n"
                "time the window's thread was busy at a stretch: \"longest\" is the longest gap between two\n"
                "turns of its event loop, seen by a timer due every millisecond (on a loaded machine it holds\n"
                "time the thread waited for a core), \"CPU\" the most the thread itself worked within one\n"
                "gap; and the whole time from the click until the action was done (the list filled, the\n"
                "file on disk) and the background quiet. Median of the runs. Target at 100,000 records:\n"
                "busy at most 50 ms at a time, judged on the thread's own work.\n"
                "Load average at the start: %s\n",
                loadAverage().constData());
    Table table;
    struct MemoryRow {
        int records;
        Form form;
        std::size_t plainBytes, fileBytes;
        std::optional<Memory> memory;
    };
    std::vector<MemoryRow> memories;
    std::map<int, double> perRecord; // bytes on disk per record, from the smaller list
    for (const int records : sizes) {
        const Apps apps = makeShortList(records);
        const std::size_t plainBytes = Encode::plainform(apps).size();
        for (const Form form : forms) {
            const QString folder = dir.filePath(QStringLiteral("%1-%2").arg(formName(form)).arg(records));
            QDir().mkpath(folder + "/AppFile");
            QDir::setCurrent(folder);
            const int runs = quick ? 1 : 3;
            if (const auto known = perRecord.find(int(form)); known != perRecord.end()) {
                // The list, its copy, an export, an import's save and a save's temporary file.
                const double needed = known->second * records * 8;
                if (double(freeBytes(folder)) < needed) {
                    std::printf("\n%d records, %s: skipped, needs about %.0f MiB free in %s\n", records, formName(form),
                                mib(needed), qPrintable(folder));
                    continue;
                }
            }
            if (auto error = Encode::writeout(apps, "source.cfg", keyFor(form, "pw"))) {
                std::fprintf(stderr, "%s\n", error->message.c_str());
                return 2;
            }
            const std::size_t fileBytes = std::size_t(QFileInfo("source.cfg").size());
            perRecord[int(form)] = double(fileBytes) / records;
            std::printf("\n%d records, %s form (%.1f MB; plain text %.1f MB), %d run%s; load average %s\n", records,
                        formName(form), double(fileBytes) / 1e6, double(plainBytes) / 1e6, runs, runs > 1 ? "s" : "",
                        loadAverage().constData());
            std::fflush(stdout);
            QFile::copy("source.cfg", "AppFile/big.cfg");
            memories.push_back({records, form, plainBytes, fileBytes, signInMemory(folder)});
            for (int run = 0; run < runs; ++run) {
                session(table, records, form, form == Form::Encrypted, run == 0 && records == sizes.front());
                for (const QString &name : QDir("AppFile").entryList(QDir::Files | QDir::Hidden))
                    QFile::remove("AppFile/" + name);
                QFile::copy("source.cfg", "AppFile/big.cfg");
            }
            QDir::setCurrent(dir.path());
            QDir(folder).removeRecursively();
        }
    }

    std::printf("\n%-34s %8s  %-9s  %10s  %9s  %10s\n", "action", "records", "form", "longest ms", "CPU ms",
                "total ms");
    for (const Table::Key &key : table.order) {
        const std::vector<Busy> &runs = table.runs[key];
        const double longest = medianOf(runs, [](const Busy &b) { return b.longestMs; });
        const double cpu = medianOf(runs, [](const Busy &b) { return b.cpuMs; });
        const double total = medianOf(runs, [](const Busy &b) { return b.totalMs; });
        const bool done = std::all_of(runs.begin(), runs.end(), [](const Busy &b) { return b.done; });
        std::printf("%-34s %8d  %-9s  %10.1f  %9.1f  %10.1f", key.action.c_str(), key.records, formName(key.form),
                    longest, cpu, total);
        if (!done)
            std::printf("  (did not finish)");
        else if (key.records >= 100000)
            std::printf("  %s", cpu <= 50 ? "met" : "MISSED");
        std::printf("\n");
    }

    std::printf("\nMemory of the sign-in, in a fresh process: the resident-set high-water mark above the\n"
                "resident size just before Submit (for the sealed form it holds the key derivation's\n"
                "memory too), what stays on the heap, of which the list boxes, and what a copy of the\n"
                "records costs (a save's snapshot); the plain text's size beside it.\n\n");
    std::printf("%8s  %-9s  %10s  %10s  %10s  %10s  %10s  %10s\n", "records", "form", "file MiB", "plain MiB",
                "peak MiB", "kept MiB", "a copy", "list boxes");
    for (const MemoryRow &row : memories) {
        std::printf("%8d  %-9s  %10.1f  %10.1f", row.records, formName(row.form), mib(double(row.fileBytes)),
                    mib(double(row.plainBytes)));
        if (!row.memory) {
            std::printf("  the probe failed\n");
            continue;
        }
        const Memory &m = *row.memory;
        std::printf("  %10.1f  %10.1f  %10.1f  %10.1f\n", double(m.peak - m.before) / 1024, mib(double(m.kept)),
                    mib(double(m.records)), mib(double(m.boxes)));
    }
    std::printf("\nThe plain form is no list to sign in to (it is an export): it has no sign-in row.\n");
    std::printf("Load average at the end: %s\n", loadAverage().constData());
    return 0;
}
