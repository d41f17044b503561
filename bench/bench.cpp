// quorndale-bench: how fast list files are written and opened against reading their bytes
// as cat does, how fast a wrong password fails, how much memory opening a large encrypted
// file takes, and whether reading stays linear on hostile input. It prints figures and
// targets; it fails only when something doesn't work at all.
//
//   quorndale-bench [--quick] [SECTION...]    sections: speed short plain sealed edits in-memory
//                                               linearity history
//   quorndale-bench --write-short RECORDS FILE  the short shape's encrypted file, password
//                                               "bench password", for measuring by hand
#include "decode.h"
#include "encode.h"
#include "history.h"
#include "sealed.h"
#include "shapes.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs each chosen section in turn against one temporary folder, timing the list writer and reader
// in this process and the companion command-line program as whole processes, and printing each
// figure beside its target. Small helpers time work (median or fastest of runs after a warm-up),
// spawn programs with standard input from a file, read memory figures from /proc, and make
// deterministic lists. Memory peaks come from a second process: this same program started again
// with --peak-child, or a separate probe program, so this process's own size never counts.
// Sections share only the temporary folder and the quick flag; the in-memory section reuses the
// speed section's 10,000-record encrypted file when it is there. The allocator is changed only
// after the sections that spawn processes or write files have run.
extern char **environ;

namespace {

// A plain key ignores the digest; the encrypted one carries it, so one call site serves both
// forms.
ListKey keyFor(const std::string &digest, bool encrypt)
{
    return encrypt ? ListKey::encrypted(digest) : ListKey::plain();
}

using Clock = std::chrono::steady_clock;

// Set by --quick in main; every section reads it to choose fewer runs.
bool quick = false;

const char *const password = "bench password";

double msSince(Clock::time_point start)
{
    // Fractional milliseconds on the steady clock, so a wall-clock change cannot make a run
    // negative or huge.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median of several runs, after one run to warm caches.
double medianMs(int runs, const std::function<void()> &work)
{
    // The warm-up run's time is thrown away; only the next `runs` are kept.
    work();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        ms.push_back(msSince(start));
    }
    std::sort(ms.begin(), ms.end());
    // With an even count this takes the upper of the two middle values; with one run it is that
    // run.
    return ms[ms.size() / 2];
}

// Used where the allocator keeps freed memory: the fastest run is the one least disturbed by other
// processes.
double fastestMs(int runs, const std::function<void()> &work)
{
    work();
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, msSince(start));
    }
    return best;
}

// Bytes over milliseconds in decimal MB per second: 11,000,000 bytes in 10 ms give 11 / 0.01 =
// 1100 MB/s. Zero time gives 0 rather than a division by zero.
double mbPerSec(std::size_t bytes, double ms) { return ms > 0 ? double(bytes) / 1e6 / (ms / 1e3) : 0; }

[[noreturn]] void die(const std::string &why)
{
    // Every failure goes to standard error and ends the process with status 1, so no half-measured
    // figure is printed.
    std::fprintf(stderr, "quorndale-bench: %s\n", why.c_str());
    std::exit(1);
}

// Median time of opening a file, its outcome checked; letting go of the records after each
// run is not part of the open.
double medianOpenMs(int runs, const std::function<OpenResult()> &open,
                    const std::function<bool(const OpenResult &)> &ok)
{
    std::vector<double> ms;
    // One run more than asked: the first (i == 0) only warms caches, yet its outcome is still
    // checked.
    for (int i = 0; i <= runs; ++i) {
        const auto start = Clock::now();
        const OpenResult r = open();
        // Taken before the check and before `r` goes out of scope, so neither the check nor
        // freeing the records is timed.
        const double took = msSince(start);
        if (!ok(r))
            die("a generated list opened wrongly");
        if (i > 0)
            ms.push_back(took);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A list as people keep them: host names, URLs with ports and paths, three paths of three
// extensions each. Deterministic, so runs compare.
Apps makeList(int records)
{
    static const char *const kinds[] = {"printer", "switch", "camera", "nas", "router", "wiki", "build", "mail"};
    static const char *const paths[] = {"status",        "admin/settings", "cgi-bin/system", "reports/daily",
                                        "api/v2/health", "portal/login",   "docs/index",     "monitor/graphs"};
    static const char *const exts[] = {"html", "php", "cgi", "aspx", "json", "jsp", "xml", "htm"};
    Apps apps;
    apps.reserve(std::size_t(records));
    // A fixed seed and a linear congruential step keeping the high bits: every run builds the same
    // list. Each record draws 14 numbers (kind, port, and three paths of one path and three
    // extensions).
    unsigned seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < records; ++i) {
        const std::string kind = kinds[next() % 8];
        // Numbers start at 1000, so names stay unique for every record count used here.
        const std::string num = std::to_string(1000 + i);
        AppValue app;
        app.name() = kind + "-" + num + " web console";
        app.url() = kind + "-" + num + ".lab.example.org:" + std::to_string(8000 + next() % 1000) + "/";
        for (int p = 0; p < 3; ++p) {
            PathEntry entry;
            entry.path = paths[next() % 8];
            for (int e = 0; e < 3; ++e)
                entry.extensions.push_back(exts[next() % 8]);
            app.paths.push_back(std::move(entry));
        }
        // `app` is copied into the list, not moved.
        apps.emplace_back(app);
    }
    return apps;
}

std::string readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        die("cannot read " + path.toStdString());
    std::string text;
    // Reserving the file's size up front keeps the appends from reallocating for a regular file.
    text.reserve(std::size_t(f.size()));
    char chunk[1 << 16];
    for (qint64 got; (got = f.read(chunk, sizeof chunk)) > 0;)
        text.append(chunk, std::size_t(got));
    return text;
}

// What `cat` does: the file's bytes through one buffer of the reader's piece size, kept
// nowhere. No open can beat it; the reader is measured against it.
void catRead(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot read " + path);
    // Static, so a large buffer is not put on the stack; sharing one buffer is harmless since its
    // contents are never used.
    static char buffer[Decode::defaultChunkSize];
    ssize_t n;
    // Stops at end of file (0) or at an error (-1); the error is checked only after the descriptor
    // is closed.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {}
    ::close(fd);
    if (n < 0)
        die("cannot read " + path);
}

// Runs a program as a whole process, without a shell: standard input from `input`, its
// output (and with `quiet` its messages) to /dev/null. Its wall time from spawn to exit; it
// must end with status 0.
double runMs(const std::vector<std::string> &args, const std::string &input, bool quiet = false)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is opened from `input` by the spawn itself, so the caller's
    // descriptors stay untouched.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The pointers point into `args`, which outlives the spawn; the child gets copies at exec.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The clock starts before the spawn, so program start-up and loading count in the time.
    const auto start = Clock::now();
    // The p variant searches PATH, which is how a bare "cat" is found.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        die("cannot start " + args[0] + ": " + std::strerror(error));
    int status = 0;
    // A signal can interrupt the wait; only other errors end the benchmark.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die("lost sight of " + args[0]);
    const double took = msSince(start);
    // A crash, a signal or a non-zero exit all die; the message carries the raw wait status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(args[0] + " failed (status " + std::to_string(status) + ")");
    return took;
}

using Command = std::vector<std::string>;

// Medians of many whole-process runs of several programs, taken in turns so that a change
// in the machine's load touches all alike; one run of each first warms the page cache.
std::vector<double> medianTurnsMs(int runs, const std::vector<Command> &commands, const std::string &input)
{
    // This warm-up round is not timed; each command reads the input once so the page cache holds
    // it.
    for (const Command &c : commands)
        runMs(c, input);
    std::vector<std::vector<double>> ms(commands.size());
    // Outer loop over runs, inner over commands: run i of every command happens before run i + 1
    // of any.
    for (int i = 0; i < runs; ++i)
        for (std::size_t c = 0; c < commands.size(); ++c)
            ms[c].push_back(runMs(commands[c], input));
    // Medians come back in the order of `commands`.
    std::vector<double> medians;
    for (std::vector<double> &m : ms) {
        std::sort(m.begin(), m.end());
        medians.push_back(m[m.size() / 2]);
    }
    return medians;
}

std::pair<double, double> medianRunsMs(int runs, const Command &a, const Command &b, const std::string &input)
{
    const std::vector<double> ms = medianTurnsMs(runs, {a, b}, input);
    return {ms[0], ms[1]};
}

// The peak resident memory of a whole process in KiB (median of a few runs), taken by a
// small process of its own: a process's peak starts from its parent's at exec, and this
// one is large.
long peakKiB(const Command &command, const std::string &input)
{
    std::vector<long> kib;
    for (int i = 0; i < 3; ++i) {
        // The probe program gets the measured command as its arguments and prints one number, read
        // below as KiB.
        QProcess probe;
        QStringList args;
        for (const std::string &a : command)
            args << QString::fromStdString(a);
        probe.setStandardInputFile(QString::fromStdString(input));
        probe.start(QStringLiteral(QUORNDALE_BENCH_PEAK), args);
        // Ten minutes at most; a timeout, a crash or a non-zero exit all count as failure.
        if (!probe.waitForFinished(600000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            die("the peak of " + command[0] + " could not be measured");
        kib.push_back(probe.readAllStandardOutput().trimmed().toLong());
    }
    std::sort(kib.begin(), kib.end());
    // The middle of three sorted peaks.
    return kib[1];
}

// Saving bytes already made, the way writeout saves: QSaveFile, which syncs before it
// puts the file in place.
void saveBytes(const QString &path, const std::string &bytes)
{
    QSaveFile f(path);
    // A short write or a failed commit both die; an empty `bytes` saves an empty file, which the
    // edits use as the empty list.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !f.commit())
        die("cannot save " + path.toStdString());
}

const Apps &opened(const OpenResult &r)
{
    // A wrong form or an error dies here, so callers can compare the records directly.
    if (!std::holds_alternative<Apps>(r))
        die("a generated list did not read back");
    return std::get<Apps>(r);
}

// A field of /proc/self/status in KiB, such as VmRSS (resident now) or VmHWM (its high-water
// mark). Not getrusage's ru_maxrss: that one survives exec, so a child started by a large
// parent would inherit its peak.
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        die("cannot read /proc/self/status");
    // readLine gives an empty array only at end of file, since each real line keeps its line feed.
    for (QByteArray line; !(line = status.readLine()).isEmpty();)
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    // Reached only when no line starts with the field; die never returns, so there is no missing
    // return.
    die(std::string("no ") + field + " in /proc/self/status");
}

// Heap bytes in use, mapped blocks included.
std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    // glibc's counts: bytes in use from the main heap plus bytes in separately mapped blocks,
    // which large allocations get.
    return m.uordblks + m.hblkhd;
}

// Child mode: open one file in a fresh process and tell its size before the open, the peak
// during it, and the heap the records keep.
int peakChild(const std::string &file, const std::string &password)
{
    // The digest is made before the counters are read, so its cost stays out of both the peak and
    // the heap figure.
    const std::string key = Encode::passdigest(password);
    // Start the high-water mark from here (writing 5 to clear_refs resets it).
    if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
        clear.write("5");
    const long before = statusKiB("VmRSS:");
    // Taken after VmRSS, so the heap difference below covers only what the open leaves allocated.
    const std::size_t heapBefore = heapInUse();
    const OpenResult r = Decode::fileopen(file, ListKey::encrypted(key));
    const long peak = statusKiB("VmHWM:");
    // Exit status 1 makes the parent's probe die.
    if (!std::holds_alternative<Apps>(r))
        return 1;
    // The heap is measured while `r` still holds the records; the record count goes out as the
    // fourth number.
    std::printf("%ld %ld %zu %zu\n", before, peak, heapInUse() - heapBefore, std::get<Apps>(r).size());
    return 0;
}

struct Peak {
    // Resident size before the open, the peak above it, both in MiB, and the heap the records keep
    // in MiB.
    double beforeMiB = 0, extraMiB = 0, recordsMiB = 0;
};

// Opens the file in a fresh process, so that nothing of this one counts.
Peak peakOfOpen(const QString &file)
{
    QProcess child;
    // This same program again, handled by the --peak-child branch at the top of main before any
    // QCoreApplication is made.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--peak-child"), file, QString::fromUtf8(password)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        die("the memory probe failed");
    long before = 0, peak = 0;
    std::size_t heap = 0, count = 0;
    // Fewer than four numbers parsed means the child printed nothing usable.
    if (std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %zu %zu", &before, &peak, &heap, &count) != 4)
        die("the memory probe said nothing");
    // The child reports resident sizes in KiB and heap in bytes, hence the two divisors.
    return {double(before) / 1024, double(peak - before) / 1024, double(heap) / (1 << 20)};
}

// Free bytes where the folder is.
std::uint64_t freeBytes(const QString &folder)
{
    struct statvfs st {};
    // Failure reports 0 free bytes, so a caller that checks room skips the large size.
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return 0;
    // Blocks open to unprivileged users times the fragment size.
    return std::uint64_t(st.f_bavail) * st.f_frsize;
}

std::string mib(std::uint64_t bytes)
{
    char text[32];
    // Rounded to whole MiB.
    std::snprintf(text, sizeof text, "%.0f MiB", double(bytes) / (1 << 20));
    return text;
}

struct Row {
    // Size of the file in bytes, and median times of writing, opening and reading it as cat.
    std::size_t file = 0;
    double writeMs = 0;
    double openMs = 0;
    double catMs = 0;
};

// The sizes measured: 100,000 records make an encrypted file of about 1.1 GB.
constexpr int sizes[] = {100, 1000, 10000, 100000};

void speedTable(const QTemporaryDir &dir)
{
    const std::string key = Encode::passdigest(password);
    const std::string wrongKey = Encode::passdigest("not the bench password");
    std::printf("Writing (Encode::writeout: build, encrypt, save to a temporary file, fdatasync, put it in\n"
                "place) and opening (Decode::fileopen) generated lists; median of several runs, warm page\n"
                "cache. \"cat ms\" is reading the same bytes through one %zu KiB buffer, as cat does: the\n"
                "limit of any open. MB = 1,000,000 bytes of the file.\n\n",
                Decode::defaultChunkSize >> 10);
    std::printf("%8s  %-9s  %13s  %9s  %10s  %9s  %9s  %8s  %8s\n", "records", "form", "file bytes", "write ms",
                "write MB/s", "open ms", "open MB/s", "cat ms", "open/cat");
    // The 10,000-record encrypted row, kept for the summary after the table.
    Row big;
    std::string bigPath;
    struct Huge {
        double wrongMs = 0;
        Peak peak;
    };
    // Left empty when the 100,000-record size is skipped for lack of room, so its lines are not
    // printed.
    std::optional<Huge> huge;
    double bigWrongMs = 0;
    // Set by each encrypted run; the 10,000 run's value sizes the room check for 100,000.
    std::size_t perRecord = 0; // encrypted bytes per record, from the sizes before
    for (int records : sizes) {
        // Only the largest size is checked, and only once an encrypted size before it has given a
        // per-record figure.
        if (records >= 100000 && perRecord != 0) {
            // The file, and beside it the temporary file of the next write.
            const std::uint64_t needed = std::uint64_t(perRecord) * std::uint64_t(records) * 5 / 2;
            const std::uint64_t room = freeBytes(dir.path());
            if (room < needed) {
                std::printf("%8d  skipped: needs about %s free in %s, there are %s\n", records, mib(needed).c_str(),
                            qPrintable(dir.path()), mib(room).c_str());
                continue;
            }
        }
        const Apps apps = makeList(records);
        // Plain first, then encrypted, from the same records, so the two rows compare the forms
        // alone.
        for (bool encrypt : {false, true}) {
            const std::string path
                    = dir.filePath(QStringLiteral("list-%1-%2.cfg").arg(records).arg(encrypt ? "enc" : "plain"))
                              .toStdString();
            // Not quick: 3 runs at 100,000, 7 at 10,000, 15 below. Quick: 1 at 100,000, 3
            // otherwise.
            const int runs = quick ? (records >= 100000 ? 1 : 3) : records >= 100000 ? 3 : records >= 10000 ? 7 : 15;
            Row r;
            // Each run writes over the file of the run before, so every write but the first
            // replaces an existing file.
            r.writeMs = medianMs(runs, [&] {
                if (auto error = Encode::writeout(apps, path, keyFor(key, encrypt)))
                    die(error->message);
            });
            r.openMs = medianOpenMs(
                    runs, [&] { return Decode::fileopen(path, keyFor(key, encrypt)); },
                    [&](const OpenResult &got) { return opened(got).size() == apps.size(); });
            r.catMs = medianMs(runs, [&] { catRead(path); });
            // The size is taken after the last write, which left the file in place.
            r.file = std::size_t(QFile(QString::fromStdString(path)).size());
            std::printf("%8d  %-9s  %13zu  %9.2f  %10.1f  %9.2f  %9.1f  %8.2f  %7.2fx\n", records,
                        encrypt ? "encrypted" : "plain", r.file, r.writeMs, mbPerSec(r.file, r.writeMs), r.openMs,
                        mbPerSec(r.file, r.openMs), r.catMs, r.openMs / r.catMs);
            if (encrypt) {
                // Integer bytes per record, rounded down.
                perRecord = r.file / std::size_t(records);
                const double wrongMs = medianOpenMs(
                        runs, [&] { return Decode::fileopen(path, ListKey::encrypted(wrongKey)); },
                        [](const OpenResult &got) { return std::holds_alternative<WrongForm>(got); });
                if (records == 10000) {
                    big = r;
                    bigPath = path;
                    bigWrongMs = wrongMs;
                } else if (records >= 100000) {
                    // The memory probe opens the 100,000-record file before it is removed below.
                    huge = Huge{wrongMs, peakOfOpen(QString::fromStdString(path))};
                }
            }
            // The largest files go as soon as they are measured.
            if (records >= 100000)
                QFile::remove(QString::fromStdString(path));
        }
    }

    const QString bigFile = QString::fromStdString(bigPath);
    // The 10,000-record encrypted file must still exist here; only the 100,000 files are removed
    // in the loop.
    const std::string bytes = readBytes(bigFile);
    const QString copy = dir.filePath("copy.cfg");
    // The same bytes saved the way writeout saves them, so write / save measures only the building
    // and encryption.
    const double saveMs = medianMs(quick ? 3 : 7, [&] { saveBytes(copy, bytes); });
    QFile::remove(copy);
    const double openRatio = big.openMs / big.catMs;
    const double writeRatio = big.writeMs / saveMs;
    std::printf("\nThe 10,000-record encrypted file (%zu bytes), against moving its bytes:\n", bytes.size());
    std::printf("  read the bytes only (%zu KiB buffer, as cat):                   %8.2f ms  %8.1f MB/s\n",
                Decode::defaultChunkSize >> 10, big.catMs, mbPerSec(bytes.size(), big.catMs));
    std::printf("  save the bytes only (QSaveFile: temporary, fdatasync, place): %8.2f ms  %8.1f MB/s\n", saveMs,
                mbPerSec(bytes.size(), saveMs));
    std::printf("  open / cat   = %5.2fx   (target: within 2x)  %s\n", openRatio, openRatio <= 2 ? "met" : "MISSED");
    std::printf("  write / save = %5.2fx   (target: within 3x)  %s\n", writeRatio, writeRatio <= 3 ? "met" : "MISSED");

    std::printf("\nA wrong password (Decode::fileopen, median):\n");
    std::printf("  10,000 records:  %8.2f ms\n", bigWrongMs);
    if (huge)
        std::printf("  100,000 records: %8.2f ms   (target: under 50 ms)  %s\n", huge->wrongMs,
                    huge->wrongMs < 50 ? "met" : "MISSED");

    // Run here rather than in the loop, so the probe for 10,000 records runs after every timing
    // above.
    const Peak peak = peakOfOpen(bigFile);
    std::printf("\nPeak memory of an open in a fresh process (VmHWM, the resident-set high-water mark, above\n"
                "VmRSS just before the open):\n");
    std::printf("  10,000 records:  %6.1f MiB above %.1f MiB (target: under 16 MiB)  %s; the records keep "
                "%.1f MiB of heap;\n"
                "                   the file is %.1f MiB, its plain text %.1f MiB\n",
                peak.extraMiB, peak.beforeMiB, peak.extraMiB < 16 ? "met" : "MISSED", peak.recordsMiB,
                double(bytes.size()) / (1 << 20), double(Encode::plainform(makeList(10000)).size()) / (1 << 20));
    if (huge)
        std::printf("  100,000 records: %6.1f MiB above %.1f MiB; the records keep %.1f MiB of heap\n",
                    huge->peak.extraMiB, huge->peak.beforeMiB, huge->peak.recordsMiB);
}

// The short shape, encrypted: opening it in this process against cat's way of reading, and
// the companion's show as a whole process against cat as a whole process.
void shortShape(const QTemporaryDir &dir)
{
    const std::string key = Encode::passdigest(password);
    const std::string passwordFile = dir.filePath(QStringLiteral("password.txt")).toStdString();
    // The password with a line feed, given as standard input to each show run, as a person would
    // type it.
    saveBytes(QString::fromStdString(passwordFile), std::string(password) + "\n");
    std::printf("\nThe short shape, encrypted: names like \"Grafana59254\", URLs like \"host898.example.lan:2565/\",\n"
                "0-4 paths like \"en-US/docs1\" with 0-3 extensions each. In this process (median): the\n"
                "records (Decode::fileopen), the plain form that show prints (Decode::plainform), and\n"
                "reading the bytes through one %zu KiB buffer, as cat does. As whole processes, output to\n"
                "/dev/null: \"quorndale-cli show FILE\" with the password on standard input from a file,\n"
                "against \"cat FILE\" (median of runs in turns).\n\n",
                Decode::defaultChunkSize >> 10);
    std::printf("%8s  %13s  %9s  %8s  %8s  %8s  %8s  %9s  %8s  %9s\n", "records", "file bytes", "open ms", "plain ms",
                "cat ms", "open/cat", "plain/cat", "show ms", "cat ms", "show/cat");
    std::optional<double> target;
    // Only 10,000 and 100,000 records, so `target` is always set from the first size.
    for (int records : {10000, 100000}) {
        const Apps apps = makeShortList(records);
        const std::string path = dir.filePath(QStringLiteral("short-%1.cfg").arg(records)).toStdString();
        if (records >= 100000) {
            // The room needed is scaled from the plain text's size rather than from a measured
            // file, since no smaller encrypted size of this shape has been written yet.
            const std::uint64_t needed = std::uint64_t(Encode::plainform(apps).size()) * 130 * 5 / 2;
            const std::uint64_t room = freeBytes(dir.path());
            if (room < needed) {
                std::printf("%8d  skipped: needs about %s free in %s, there are %s\n", records, mib(needed).c_str(),
                            qPrintable(dir.path()), mib(room).c_str());
                continue;
            }
        }
        if (auto error = Encode::writeout(apps, path, ListKey::encrypted(key)))
            die(error->message);
        const int runs = quick ? 3 : records >= 100000 ? 5 : 15;
        const double openMs = medianOpenMs(
                runs, [&] { return Decode::fileopen(path, ListKey::encrypted(key)); },
                [&](const OpenResult &got) { return opened(got) == apps; });
        const double plainMs = medianMs(runs, [&] {
            // Times the plain text without building records; an outcome other than a plain form
            // dies.
            if (!std::holds_alternative<Decode::PlainForm>(Decode::plainform(path, ListKey::encrypted(key))))
                die("a generated list did not read back");
        });
        const double catMs = medianMs(runs, [&] { catRead(path); });
        // Whole processes vary more, so far more runs are taken: 41 at 10,000, 9 at 100,000, 5
        // when quick.
        const int processRuns = quick ? 5 : records >= 100000 ? 9 : 41;
        const auto [showMs, catProcessMs]
                = medianRunsMs(processRuns, {QUORNDALE_CLI, "show", path}, {"cat", path}, passwordFile);
        const std::size_t file = std::size_t(QFile(QString::fromStdString(path)).size());
        std::printf("%8d  %13zu  %9.2f  %8.2f  %8.2f  %7.2fx  %8.2fx  %9.2f  %8.2f  %8.2fx\n", records, file, openMs,
                    plainMs, catMs, openMs / catMs, plainMs / catMs, showMs, catProcessMs, showMs / catProcessMs);
        if (records == 10000)
            target = showMs / catProcessMs;
        if (records >= 100000)
            QFile::remove(QString::fromStdString(path));
    }
    if (target)
        std::printf("\n  show / cat on 10,000 records = %.2fx   (target: at most 2x)  %s\n", *target,
                    *target <= 2 ? "met" : "MISSED");
}

// The short shape in the plain form, as the companion reads it: ls and show as whole
// processes, output to /dev/null, against cat of the same file and against a QtCore program
// that does nothing (what any of ours takes to start), and the peak memory of ls above that
// program's, against the text.
void plainShape(const QTemporaryDir &dir)
{
    std::printf("\nThe short shape in the plain form, as whole processes, output to /dev/null (median of runs\n"
                "in turns): \"cat FILE\"; \"idle\", a QtCore program that does nothing; \"quorndale-cli ls\n"
                "--plain FILE\" and \"show --plain FILE\". Peak: the largest resident set of ls above idle's.\n\n");
    std::printf("%8s  %11s  %7s  %7s  %8s  %7s  %8s  %8s  %9s  %9s\n", "records", "file bytes", "cat ms", "idle ms",
                "ls ms", "ls/cat", "show ms", "show/cat", "peak MiB", "peak/text");
    struct Ratios {
        double ls, show, peak, lsBeyondIdle, showBeyondIdle;
    };
    std::optional<Ratios> big;
    for (const int records : {10000, 100000}) {
        const std::string path = dir.filePath(QStringLiteral("short-%1-plain.cfg").arg(records)).toStdString();
        // Each size's plain file is written once, measured, and removed at the end of its
        // iteration.
        if (auto error = Encode::writeout(makeShortList(records), path, ListKey::plain()))
            die(error->message);
        const std::size_t file = std::size_t(QFile(QString::fromStdString(path)).size());
        const Command ls{QUORNDALE_CLI, "ls", "--plain", path}, show{QUORNDALE_CLI, "show", "--plain", path};
        const int runs = quick ? 5 : records >= 100000 ? 21 : 41;
        // Each command's standard input is the list file itself; the programs are timed in turns
        // over the same warm cache.
        const std::vector<double> ms = medianTurnsMs(runs, {{"cat", path}, {QUORNDALE_BENCH_IDLE}, ls, show}, path);
        const double catMs = ms[0], idleMs = ms[1], lsMs = ms[2], showMs = ms[3];
        // Each peak is a median of three; the difference leaves what ls adds above a bare QtCore
        // process.
        const long peak = peakKiB(ls, path) - peakKiB({QUORNDALE_BENCH_IDLE}, path);
        // The text here is the whole plain file in MiB, which is what peak / text compares
        // against.
        const double peakMiB = double(peak) / 1024, text = double(file) / (1 << 20);
        std::printf("%8d  %11zu  %7.2f  %7.2f  %8.2f  %6.2fx  %8.2f  %7.2fx  %9.1f  %8.2fx\n", records, file, catMs,
                    idleMs, lsMs, lsMs / catMs, showMs, showMs / catMs, peakMiB, peakMiB / text);
        // Only the 100,000-record row feeds the targets printed after the table.
        if (records >= 100000)
            big = Ratios{lsMs / catMs, showMs / catMs, peakMiB / text, (lsMs - idleMs) / catMs,
                         (showMs - idleMs) / catMs};
        QFile::remove(QString::fromStdString(path));
    }
    // Always set, since the loop never skips a size; kept as a guard for the summary.
    if (!big)
        return;
    std::printf("\n  100,000 records: ls / cat   = %5.2fx (target: at most 4x)  %s; beyond idle's start %.2fx\n",
                big->ls, big->ls <= 4 ? "met" : "MISSED", big->lsBeyondIdle);
    std::printf("                   show / cat = %5.2fx (target: at most 2x)  %s; beyond idle's start %.2fx\n",
                big->show, big->show <= 2 ? "met" : "MISSED", big->showBeyondIdle);
    std::printf("                   ls peak    = %5.2fx the text (target: at most 2x)  %s\n", big->peak,
                big->peak <= 2 ? "met" : "MISSED");
}

// Import and merge of the short shape against a write of the same records, as whole
// processes of the companion in the encrypted form, each run on a list made anew: import
// adds the records of a JSON export of them to an empty list; merge adds to a list of every
// other record the rest from a copy that has them all; write saves them all.
struct EditMs {
    double write = 0, import = 0, merge = 0;
};

EditMs editFigures(const QTemporaryDir &dir, int records, int runs)
{
    const ListKey key = ListKey::encrypted(Encode::passdigest(password));
    const QString n = QString::number(records);
    const std::string passwordFile = dir.filePath(QStringLiteral("password.txt")).toStdString();
    saveBytes(QString::fromStdString(passwordFile), std::string(password) + "\n");
    const Apps apps = makeShortList(records);
    Apps half;
    // Indices 0, 2, 4 and so on: for 100,000 records, 50,000 of them.
    for (std::size_t i = 0; i < apps.size(); i += 2)
        half.push_back(apps[i]);
    auto path = [&](const char *what) { return dir.filePath(QStringLiteral("%1-%2.cfg").arg(what, n)).toStdString(); };
    const std::string plain = path("edits-plain"), written = path("edits-written"), list = path("edits-list"),
                      copy = path("edits-copy"),
                      json = dir.filePath(QStringLiteral("edits-%1.json").arg(n)).toStdString();
    // The plain file is the input of the write command, so write and import save the same records
    // encrypted.
    if (auto error = Encode::writeout(apps, plain, ListKey::plain()))
        die(error->message);
    // The encrypted copy holding every record is both the source of the JSON export and what merge
    // adds from.
    if (auto error = Encode::writeout(apps, copy, key))
        die(error->message);
    {
        QProcess exporter;
        // The companion reads the password from standard input; its output becomes the export
        // file.
        exporter.setStandardInputFile(QString::fromStdString(passwordFile));
        exporter.setStandardOutputFile(QString::fromStdString(json));
        exporter.start(QStringLiteral(QUORNDALE_CLI),
                       {QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("json"),
                        QString::fromStdString(copy)});
        if (!exporter.waitForFinished(600000) || exporter.exitStatus() != QProcess::NormalExit
            || exporter.exitCode() != 0)
            die("the JSON export failed");
    }
    const Command write{QUORNDALE_CLI, "write", plain, written};
    const Command import{QUORNDALE_CLI, "import", "--format", "json", list, json};
    const Command merge{QUORNDALE_CLI, "merge", list, copy};
    std::vector<double> writeMs, importMs, mergeMs;
    for (int i = 0; i < runs; ++i) {
        // Removed first, so each write makes a new file rather than replacing the last run's.
        QFile::remove(QString::fromStdString(written));
        writeMs.push_back(runMs(write, passwordFile, true));
        // An empty file stands for the empty list that import starts from.
        saveBytes(QString::fromStdString(list), {}); // the empty list
        importMs.push_back(runMs(import, passwordFile, true));
        // Written by this process and not timed; merge then has to add the other half from the
        // copy.
        if (auto error = Encode::writeout(half, list, key))
            die(error->message);
        mergeMs.push_back(runMs(merge, passwordFile, true));
    }
    // Checked after the last merge only: the list must then hold as many records as the full copy.
    if (!(opened(Decode::fileopen(list, key)).size() == apps.size()))
        die("the merge lost records");
    // The password file stays; the next call writes over it.
    for (const std::string &file : {plain, written, list, copy, json})
        QFile::remove(QString::fromStdString(file));
    auto median = [](std::vector<double> &ms) {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    return {median(writeMs), median(importMs), median(mergeMs)};
}

void edits(const QTemporaryDir &dir)
{
    constexpr int records = 100000;
    std::printf("\nImport and merge as whole processes, the short shape in the encrypted form, against\n"
                "\"quorndale-cli write PLAIN LIST\" of the same records (median of runs in turns): \"import\n"
                "--format json LIST EXPORT\" into an empty list; \"merge LIST COPY\" into a list of every\n"
                "other record, from a copy that has them all. Each saves the whole list, synced.\n\n");
    // One to three runs of each command, each on a list made anew.
    const EditMs ms = editFigures(dir, records, quick ? 1 : 3);
    std::printf("%8s  %9s  %10s  %13s  %9s  %12s\n", "records", "write ms", "import ms", "import/write", "merge ms",
                "merge/write");
    std::printf("%8d  %9.0f  %10.0f  %12.2fx  %9.0f  %11.2fx\n", records, ms.write, ms.import, ms.import / ms.write,
                ms.merge, ms.merge / ms.write);
}

// The sealed form: the key made from the password is most of an open, by design.
void sealedForm(const QTemporaryDir &dir)
{
    const int runs = quick ? 3 : 7;
    const Apps apps = makeShortList(10000);
    const std::string path = dir.filePath(QStringLiteral("short-10000-sealed.cfg")).toStdString();
    auto made = makeKey(Form::Sealed, password);
    if (auto *error = std::get_if<ListError>(&made))
        die(error->message);
    const ListKey key = std::get<ListKey>(std::move(made));
    // Written with a key already made, so no derivation is paid for the file itself.
    if (auto error = Encode::writeout(apps, path, key))
        die(error->message);
    const double deriveMs = medianMs(runs, [&] {
        // Only the derivation from the password and the file's header, without reading any
        // records.
        if (!std::holds_alternative<Sealed::KeyPtr>(Sealed::derive(password, key.sealedKey()->header())))
            die("the key derivation failed");
    });
    const double openMs = medianOpenMs(
            runs, [&] { return Decode::fileopen(path, key); },
            [&](const OpenResult &got) { return opened(got) == apps; });
    const double unlockMs = medianOpenMs(
            runs, [&] { return Decode::unlock(path, password).opened.result; },
            [&](const OpenResult &got) { return opened(got) == apps; });
    const double wrongMs = medianOpenMs(
            runs, [&] { return Decode::unlock(path, "not the bench password").opened.result; },
            [](const OpenResult &got) { return std::holds_alternative<WrongForm>(got); });
    // The same records in the encrypted form, so the two wrong-password lines differ only in the
    // form.
    const std::string encrypted = dir.filePath(QStringLiteral("short-10000.cfg")).toStdString();
    if (auto error = Encode::writeout(apps, encrypted, ListKey::encrypted(Encode::passdigest(password))))
        die(error->message);
    const double encryptedWrongMs = medianOpenMs(
            runs, [&] { return Decode::unlock(encrypted, "not the bench password").opened.result; },
            [](const OpenResult &got) { return std::holds_alternative<WrongForm>(got); });
    // The derivation parameters are read from the header of the key made above; memory is printed
    // in MiB from KiB.
    const auto params = key.sealedKey()->header().params;
    std::printf("\nThe sealed form, 10,000 records of the short shape (%lld bytes; Argon2id, %u passes over\n"
                "%u MiB), median:\n",
                static_cast<long long>(QFile(QString::fromStdString(path)).size()), params.opslimit,
                params.memlimitKiB >> 10);
    std::printf("  the key from the password alone (Sealed::derive):  %8.2f ms\n", deriveMs);
    std::printf("  open with the key made (Decode::fileopen):         %8.2f ms\n", openMs);
    std::printf("  open with the password (Decode::unlock):           %8.2f ms\n", unlockMs);
    std::printf("  a wrong password (Decode::unlock):                 %8.2f ms\n", wrongMs);
    std::printf("  a wrong password on the encrypted form (unlock):   %8.2f ms\n", encryptedWrongMs);
}

// What the remembered versions of a list cost: each save or read remembers one, sealed in a
// state folder of the benchmark's own. A version differs from the one before in one record.
void history(const QTemporaryDir &dir)
{
    std::printf("\nThe remembered versions (History), the short shape, encrypted; bound: %zu versions and\n"
                "%zu MiB per list, the newest %zu always:\n",
                History::maxVersions, History::maxBytes >> 20, History::keptAlways);
    std::printf("     records   plain bytes   file bytes   version bytes   remember ms   again ms   kept   base ms\n");
    // One encrypted key for both sizes; every version is sealed with it.
    const ListKey key = ListKey::encrypted(Encode::passdigest(password));
    for (const int records : {10000, 100000}) {
        Apps apps = makeShortList(records);
        const std::string path = dir.filePath(QStringLiteral("history-%1.cfg").arg(records)).toStdString();
        const std::size_t plainBytes = Encode::plainform(apps).size();
        // The size an encrypted file of these records would have, encrypted in memory and never
        // written.
        const std::size_t fileBytes = Encode::enc(Encode::plainform(apps), key.digest()).size();
        // As many versions as the bound could hold and then some, each one record further on.
        const int versions = int(std::min<std::size_t>(History::maxVersions, History::maxBytes / plainBytes + 1)) + 2;
        std::vector<double> rememberMs;
        for (int v = 0; v < versions; ++v) {
            // Version v changes record v modulo the count, so each version differs from the one
            // before in one record.
            apps[std::size_t(v) % apps.size()] = AppRecord("changed" + std::to_string(v), "host.example.lan/");
            const Clock::time_point start = Clock::now();
            // Each remember is timed alone; the median goes in the table.
            if (auto error = History::remember(path, key, apps, History::Source::Saved))
                die(error->message);
            rememberMs.push_back(msSince(start));
        }
        const History::Size size = History::sizeOf(path);
        // The list already remembered as the newest version, remembered again as read.
        const double againMs = medianMs(quick ? 1 : 3, [&] {
            if (auto error = History::remember(path, key, apps, History::Source::Read))
                die(error->message);
        });
        // `list` has one record more than the newest version and `copy` one fewer, so finding
        // their base has to read and compare the versions.
        Apps list = apps;
        list.emplace_back("here", "here.example.lan/");
        Apps copy = apps;
        copy.erase(copy.begin());
        const double baseMs = medianMs(quick ? 1 : 3, [&] {
            if (!std::holds_alternative<std::optional<Apps>>(History::baseFor(path, key, list, copy)))
                die("no base");
        });
        std::sort(rememberMs.begin(), rememberMs.end());
        std::printf("%12d  %12zu  %11zu  %14zu  %12.1f  %9.1f  %5zu  %8.1f\n", records, plainBytes, fileBytes,
                    size.bytes / std::max<std::size_t>(size.versions, 1), rememberMs[rememberMs.size() / 2], againMs,
                    size.versions, baseMs);
    }
    std::printf("  remember: a new version (median), sealed, written and synced with the index; again: one\n"
                "  remembered already; kept: versions within the bound; base: the base of a copy, every\n"
                "  version read and compared.\n");
}

// The reader's own work on the large encrypted file, with the file system out of the way.
void inMemory(const QString &bigFile)
{
    const std::string key = Encode::passdigest(password);
    const std::string bytes = readBytes(bigFile);
    const int runs = quick ? 3 : 7;
    // A plain copy of the same bytes, the floor for textopen, which copies its input too.
    const double copyMs = fastestMs(runs, [&] {
        std::string copy = bytes;
        if (copy.size() != bytes.size())
            die("short copy");
    });
    // opened dies unless the records come back, so a failed read cannot pass for a fast one.
    const double openMs = fastestMs(runs, [&] { opened(Decode::textopen(bytes, ListKey::encrypted(key), "big")); });
    std::printf("\nThe same bytes already in memory (fastest of several runs, memory kept by the allocator):\n"
                "  copy them: %.2f ms; Decode::textopen on them (a copy, the UTF-8 check of the whole\n"
                "  text, then the same reader): %.2f ms (%.1f MB/s)\n",
                copyMs, openMs, mbPerSec(bytes.size(), openMs));
}

// Reading must stay linear in the text's length: hostile shapes at n, 2n and 4n bytes.
struct Shape {
    // Name shown in the table; whether the text is read with the encrypted key; and the maker,
    // which builds a text of about the given length.
    const char *name;
    bool encrypted;
    std::function<std::string(std::size_t)> make;
};

std::string repeatTo(std::size_t n, const std::string &head, const std::string &unit, const std::string &tail)
{
    // The tail is always added, so the result exceeds n only when head and tail alone do.
    std::string s = head;
    // Units are added while head, units and tail stay within n. With n = 10, head "ab", unit "xyz"
    // and tail "c": 6 and 9 fit, 12 does not, giving "abxyzxyzc" of 9 bytes.
    while (s.size() + unit.size() + tail.size() <= n)
        s += unit;
    return s + tail;
}

std::string record(const std::string &uri)
{
    // One whole record with a one-letter name and URL, and `uri` placed between the URI tags as it
    // stands.
    return "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n" + uri + "\t[/URI]\n[/App]\n\n";
}

void linearity(const QTemporaryDir &dir)
{
    const std::string key = Encode::passdigest(password);
    const std::string head = "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n";
    const std::string tail = "\t[/URI]\n[/App]\n\n";
    const std::vector<Shape> shapes = {
            {"one path entry, many extensions, no tabs", false,
             [&](std::size_t n) {
                 return repeatTo(n, "[App][Name]n[/Name][URL]u[/URL][URI]<p>", "ext,", "[/URI][/App]");
             }},
            {"one path entry, many extension lines", false,
             [&](std::size_t n) { return repeatTo(n, head + "\t\t<p>\n", "\t\t\text,\n", tail); }},
            {"many path entries without extensions", false,
             [&](std::size_t n) { return repeatTo(n, head, "\t\t<path>\n", tail); }},
            {"many records without commas", false,
             [&](std::size_t n) { return repeatTo(n, "", record("\t\t<p>\n\t\t<q>\n"), ""); }},
            {"many records, tags in reverse order, no tabs", false,
             [&](std::size_t n) {
                 return repeatTo(n, "", "[App][URI]<p>,x,[/URI][URL]u[/URL][Name]n[/Name][/App]", "App\t");
             }},
            {"one huge name without tabs", false,
             [&](std::size_t n) { return repeatTo(n, "[App][Name]", "x", "[/Name][URL][/URL][URI][/URI][/App]"); }},
            {"line feeds around one tab in a name", false,
             [&](std::size_t n) {
                 // Half of what remains after a fixed allowance on each side of the one tab.
                 const std::string lf((n - 60) / 2, '\n');
                 return "[App][Name]" + lf + "\t" + lf + "[/Name][URL][/URL][URI][/URI][/App]";
             }},
            {"line feeds around tabs, many extensions", false,
             [&](std::size_t n) { return repeatTo(n, head + "\t\t<p>\n", "\n\n\n\t\n\n\nx,", tail); }},
            {"many '<' no tab before", false,
             [&](std::size_t n) { return repeatTo(n, head + "\t\t", "<", ">\n" + tail); }},
            {"path entries that fail alone", false,
             [&](std::size_t n) { return repeatTo(n, head + "\t\t<p>a,", "\t<b", ">\n" + tail); }},
            {"CR LF line ends", false,
             [&](std::size_t n) {
                 return repeatTo(
                         n, "",
                         "[App]\r\n\t[Name]\r\n\t\tn\r\n\t[/Name]\r\n\t[URL]\r\n\t\tu\r\n\t[/URL]\r\n\t[URI]\r\n\t\t<p>\r\n\t\t\tx,\r\n\t[/URI]\r\n[/App]\r\n\r\n",
                         "");
             }},
            {"encrypted list", true,
             [&](std::size_t n) { return Encode::enc(repeatTo(n / 40, "", record("\t\t<p>\n\t\t\tx,\n"), ""), key); }},
            {"key almost repeated (hex)", true,
             [&](std::size_t n) { return repeatTo(n, "", key.substr(0, 127) + (key[127] == '1' ? "2" : "1"), ""); }},
            {"first key digit repeated", true, [&](std::size_t n) { return std::string(n & ~std::size_t(1), key[0]); }},
    };
    // n is 512 KiB when quick, 2 MiB otherwise; the largest text is then 4n.
    const std::size_t n = quick ? (std::size_t(1) << 19) : (std::size_t(2) << 20);
    std::printf("\nReading hostile texts of n = %zu bytes and 2n, 4n (Decode::textopen; fastest of several\n"
                "runs, memory kept by the allocator). Linear reading gives ratios near 2 and 4;\n"
                "quadratic reading near 4 and 16.\n\n",
                n);
    std::printf("%-46s  %-10s  %9s  %9s  %9s  %6s  %6s\n", "text", "outcome", "n ms", "2n ms", "4n ms", "2n/n", "4n/n");
    bool linear = true;
    for (const Shape &shape : shapes) {
        double ms[3];
        std::string outcome;
        for (int k = 0; k < 3; ++k) {
            // Each size is built once, outside the timed work, so building the text is not
            // measured.
            const std::string text = shape.make(n << k);
            OpenResult r;
            ms[k] = fastestMs(quick ? 3 : 7,
                              [&] { r = Decode::textopen(text, keyFor(key, shape.encrypted), "hostile"); });
            // Overwritten at each size, so the outcome shown is that of the 4n text.
            outcome = std::holds_alternative<Apps>(r)      ? std::to_string(std::get<Apps>(r).size()) + " rec"
                    : std::holds_alternative<WrongForm>(r) ? "wrong form"
                                                           : "error";
        }
        const double r2 = ms[1] / ms[0], r4 = ms[2] / ms[0];
        // 8 lies between linear growth (4) and quadratic growth (16) at four times the input, so
        // only clearly worse than linear is flagged.
        if (r4 > 8)
            linear = false;
        std::printf("%-46s  %-10s  %9.3f  %9.3f  %9.3f  %6.2f  %6.2f%s\n", shape.name, outcome.c_str(), ms[0], ms[1],
                    ms[2], r2, r4, r4 > 8 ? "  SUPERLINEAR" : "");
    }
    std::printf("\n%s\n", linear ? "All shapes read in linear time." : "Some shapes read in superlinear time.");

    // Import and merge as the edits section runs them, the input doubled each time.
    const int counts[] = {10000, 20000, 40000, 80000};
    std::vector<EditMs> ms;
    for (const int records : counts)
        ms.push_back(editFigures(dir, records, quick ? 1 : 3));
    std::printf("\nImport and merge of 10,000 to 80,000 records of the short shape, as in the edits section\n"
                "(whole processes, encrypted form, median). Linear work doubles with the input:\n\n");
    std::printf("%-8s  %9s  %9s  %9s  %9s  %7s  %7s  %7s\n", "command", "10k ms", "20k ms", "40k ms", "80k ms",
                "20k/10k", "40k/10k", "80k/10k");
    // A pointer to a member picks which of the three figures one row prints.
    auto row = [&](const char *name, double EditMs::*figure) {
        std::printf("%-8s  %9.0f  %9.0f  %9.0f  %9.0f  %7.2f  %7.2f  %7.2f\n", name, ms[0].*figure, ms[1].*figure,
                    ms[2].*figure, ms[3].*figure, ms[1].*figure / ms[0].*figure, ms[2].*figure / ms[0].*figure,
                    ms[3].*figure / ms[0].*figure);
    };
    row("write", &EditMs::write);
    row("import", &EditMs::import);
    row("merge", &EditMs::merge);
    // Taken at the largest count, 80,000 records, where fixed start-up costs weigh least.
    const double ratio = ms[3].import / ms[3].write;
    std::printf("\n  import / write of 80,000 records = %.2fx   (target: at most 3x)  %s\n", ratio,
                ratio <= 3 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    // Handled before QCoreApplication is made, so the child's measured resident set does not
    // include one.
    if (argc == 4 && std::string(argv[1]) == "--peak-child")
        return peakChild(argv[2], argv[3]);
    // The short shape's file, for measuring by hand (perf, strace, hyperfine).
    if (argc == 4 && std::string(argv[1]) == "--write-short") {
        // The count is parsed with atoi, so text that is not a number gives 0 records.
        if (auto error = Encode::writeout(makeShortList(std::atoi(argv[2])), argv[3],
                                          ListKey::encrypted(Encode::passdigest(password))))
            die(error->message);
        return 0;
    }
    // Made before the sections, since QProcess and applicationFilePath are used in them.
    QCoreApplication app(argc, argv);
    // Sections by name; all of them when none is named.
    const std::vector<std::string> known
            = {"speed", "short", "plain", "sealed", "edits", "in-memory", "linearity", "history"};
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (std::find(known.begin(), known.end(), arg) != known.end()) {
            chosen.push_back(arg);
        } else {
            std::fprintf(stderr,
                         "usage: quorndale-bench [--quick] "
                         "[speed|short|plain|sealed|edits|in-memory|linearity|history]...\n");
            // Exit status 64, the usual code for wrong usage; nothing has run yet.
            return 64;
        }
    }
    auto wanted = [&](const char *name) {
        // No named section means every section runs.
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    };
    QTemporaryDir dir;
    if (!dir.isValid())
        die("no temporary folder");
    // Never the real state folder, here or in the companion's runs.
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toLocal8Bit());
    // Sections run in this fixed order whatever the order on the command line.
    if (wanted("speed"))
        speedTable(dir);
    if (wanted("short"))
        shortShape(dir);
    if (wanted("plain"))
        plainShape(dir);
    if (wanted("edits"))
        edits(dir);
    if (wanted("sealed"))
        sealedForm(dir);
    if (wanted("history"))
        history(dir);
    // From here on freed memory stays in the process: page faults on fresh memory can cost
    // more than the reading itself, and how many there are depends on the allocator's
    // thresholds, not on the reader.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    if (wanted("in-memory")) {
        const QString bigFile = dir.filePath(QStringLiteral("list-10000-enc.cfg"));
        // Reuses the speed section's file when it ran; otherwise writes one, dying when writeout
        // returns an error.
        if (!QFile::exists(bigFile)
            && Encode::writeout(makeList(10000), bigFile.toStdString(),
                                ListKey::encrypted(Encode::passdigest(password))))
            die("cannot write " + bigFile.toStdString());
        inMemory(bigFile);
    }
    if (wanted("linearity"))
        linearity(dir);
    // Reaching here means everything worked; a MISSED target does not change the exit status.
    return 0;
}
