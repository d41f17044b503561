// quorndale-bench: how fast list files are written and opened, how much memory opening a
// large encrypted file takes, and whether reading stays linear on hostile input. It prints
// figures and targets; it fails only when something doesn't work at all.
//
//   quorndale-bench [--quick]
#include "decode.h"
#include "encode.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <malloc.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool quick = false;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median of several runs, after one run to warm caches.
double medianMs(int runs, const std::function<void()> &work)
{
    work();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        ms.push_back(msSince(start));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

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

double mbPerSec(std::size_t bytes, double ms) { return ms > 0 ? double(bytes) / 1e6 / (ms / 1e3) : 0; }

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "quorndale-bench: %s\n", why.c_str());
    std::exit(1);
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
    unsigned seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < records; ++i) {
        const std::string kind = kinds[next() % 8];
        const std::string num = std::to_string(1000 + i);
        AppRecord app;
        app.name = kind + "-" + num + " web console";
        app.url = kind + "-" + num + ".lab.example.org:" + std::to_string(8000 + next() % 1000) + "/";
        for (int p = 0; p < 3; ++p) {
            PathEntry entry;
            entry.path = paths[next() % 8];
            for (int e = 0; e < 3; ++e)
                entry.extensions.push_back(exts[next() % 8]);
            app.paths.push_back(std::move(entry));
        }
        apps.push_back(std::move(app));
    }
    return apps;
}

std::string readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        die("cannot read " + path.toStdString());
    // The same way the reader takes a file in: one reserved string, 64 KiB at a time.
    std::string text;
    text.reserve(std::size_t(f.size()));
    char chunk[1 << 16];
    for (qint64 got; (got = f.read(chunk, sizeof chunk)) > 0;)
        text.append(chunk, std::size_t(got));
    return text;
}

// Saving bytes already made, the way writeout saves: QSaveFile, which syncs before it
// puts the file in place.
void saveBytes(const QString &path, const std::string &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !f.commit())
        die("cannot save " + path.toStdString());
}

const Apps &opened(const OpenResult &r)
{
    if (!std::holds_alternative<Apps>(r))
        die("a generated list did not read back");
    return std::get<Apps>(r);
}

// The resident-set high-water mark of this process image. Not getrusage's ru_maxrss: that
// one survives exec, so a child started by a large parent would inherit its peak.
long maxRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        die("cannot read /proc/self/status");
    for (QByteArray line; !(line = status.readLine()).isEmpty();)
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    die("no VmHWM in /proc/self/status");
}

// Child mode: open one file and tell the memory high-water mark before and after.
int peakChild(const std::string &file, const std::string &password)
{
    const std::string key = Encode::passdigest(password);
    const long before = maxRssKiB();
    const OpenResult r = Decode::fileopen(file, key, true);
    const long after = maxRssKiB();
    if (!std::holds_alternative<Apps>(r))
        return 1;
    std::printf("%ld %ld %zu\n", before, after, std::get<Apps>(r).size());
    return 0;
}

const char *const password = "bench password";

struct Sizes {
    std::size_t file = 0;
    double writeMs = 0;
    double openMs = 0;
};

QString speedTable(const QTemporaryDir &dir)
{
    const std::string key = Encode::passdigest(password);
    std::printf("Writing (Encode::writeout: build, encrypt, save to a temporary file, fdatasync, put it in\n"
                "place) and opening (Decode::fileopen) generated lists; median of several runs, warm page cache.\n"
                "MB = 1,000,000 bytes of the file.\n\n");
    std::printf("%8s  %-9s  %12s  %10s  %10s  %10s  %10s\n", "records", "form", "file bytes", "write ms",
                "write MB/s", "open ms", "open MB/s");
    Sizes big;
    std::string bigPath;
    for (int records : {100, 1000, 10000}) {
        const Apps apps = makeList(records);
        for (bool encrypt : {false, true}) {
            const std::string path =
                dir.filePath(QStringLiteral("list-%1-%2.cfg").arg(records).arg(encrypt ? "enc" : "plain")).toStdString();
            const int runs = quick ? 3 : records >= 10000 ? 7 : 15;
            Sizes s;
            s.writeMs = medianMs(runs, [&] {
                if (auto error = Encode::writeout(apps, path, key, encrypt))
                    die(error->message);
            });
            s.openMs = medianMs(runs, [&] {
                if (opened(Decode::fileopen(path, key, encrypt)).size() != apps.size())
                    die("a generated list read back changed");
            });
            s.file = QFile(QString::fromStdString(path)).size();
            std::printf("%8d  %-9s  %12zu  %10.2f  %10.1f  %10.2f  %10.1f\n", records, encrypt ? "encrypted" : "plain",
                        s.file, s.writeMs, mbPerSec(s.file, s.writeMs), s.openMs, mbPerSec(s.file, s.openMs));
            if (records == 10000 && encrypt) {
                big = s;
                bigPath = path;
            }
        }
    }

    // For scale: the same bytes, only read, and only saved the same way.
    const QString bigFile = QString::fromStdString(bigPath);
    const std::string bytes = readBytes(bigFile);
    const int runs = quick ? 3 : 7;
    const double readMs = medianMs(runs, [&] {
        if (readBytes(bigFile).size() != bytes.size())
            die("short read");
    });
    const QString copy = dir.filePath("copy.cfg");
    const double saveMs = medianMs(runs, [&] { saveBytes(copy, bytes); });
    std::printf("\nThe 10,000-record encrypted file (%zu bytes), against moving its bytes:\n", bytes.size());
    std::printf("  read the bytes only (QFile, 64 KiB reads into one string):    %8.2f ms  %8.1f MB/s\n", readMs,
                mbPerSec(bytes.size(), readMs));
    std::printf("  save the bytes only (QSaveFile: temporary, fdatasync, place): %8.2f ms  %8.1f MB/s\n", saveMs,
                mbPerSec(bytes.size(), saveMs));
    const double openRatio = big.openMs / readMs;
    const double writeRatio = big.writeMs / saveMs;
    std::printf("  open / read  = %5.2fx   (target: within 3x)  %s\n", openRatio, openRatio <= 3 ? "met" : "MISSED");
    std::printf("  write / save = %5.2fx   (target: within 3x)  %s\n", writeRatio, writeRatio <= 3 ? "met" : "MISSED");

    // Memory: a fresh process opens the file, so nothing of this one counts.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--peak-child"), bigFile, QString::fromUtf8(password)});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        die("the memory probe failed");
    long before = 0, after = 0;
    std::size_t count = 0;
    if (std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %zu", &before, &after, &count) != 3)
        die("the memory probe said nothing");
    std::printf("\nPeak memory opening it in a fresh process (VmHWM, the resident-set high-water mark):\n"
                "  %.1f MiB at the end (%.1f MiB before opening, so %.1f MiB for the open);\n"
                "  the file is %.1f MiB, its plain text %.1f MiB.\n",
                double(after) / 1024, double(before) / 1024, double(after - before) / 1024,
                double(bytes.size()) / (1 << 20), double(Encode::plainform(makeList(10000)).size()) / (1 << 20));
    return bigFile;
}

// The reader's own work on the large encrypted file, with the file system out of the way.
void inMemory(const QString &bigFile)
{
    const std::string key = Encode::passdigest(password);
    const std::string bytes = readBytes(bigFile);
    const int runs = quick ? 3 : 7;
    const double copyMs = fastestMs(runs, [&] {
        std::string copy = bytes;
        if (copy.size() != bytes.size())
            die("short copy");
    });
    const double openMs = fastestMs(runs, [&] { opened(Decode::textopen(bytes, key, true, "big")); });
    std::printf("\nThe same bytes already in memory (fastest of several runs, memory kept by the allocator):\n"
                "  copy them: %.2f ms; Decode::textopen on them: %.2f ms (%.1f MB/s)\n",
                copyMs, openMs, mbPerSec(bytes.size(), openMs));
}

// Reading must stay linear in the text's length: hostile shapes at n, 2n and 4n bytes.
struct Shape {
    const char *name;
    bool encrypted;
    std::function<std::string(std::size_t)> make;
};

std::string repeatTo(std::size_t n, const std::string &head, const std::string &unit, const std::string &tail)
{
    std::string s = head;
    while (s.size() + unit.size() + tail.size() <= n)
        s += unit;
    return s + tail;
}

std::string record(const std::string &uri) { return "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n" + uri + "\t[/URI]\n[/App]\n\n"; }

void linearity()
{
    const std::string key = Encode::passdigest(password);
    const std::string head = "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n";
    const std::string tail = "\t[/URI]\n[/App]\n\n";
    const std::vector<Shape> shapes = {
        {"one path entry, many extensions, no tabs", false,
         [&](std::size_t n) { return repeatTo(n, "[App][Name]n[/Name][URL]u[/URL][URI]<p>", "ext,", "[/URI][/App]"); }},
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
         [&](std::size_t n) { return repeatTo(n, "", "[App]\r\n\t[Name]\r\n\t\tn\r\n\t[/Name]\r\n\t[URL]\r\n\t\tu\r\n\t[/URL]\r\n\t[URI]\r\n\t\t<p>\r\n\t\t\tx,\r\n\t[/URI]\r\n[/App]\r\n\r\n", ""); }},
        {"encrypted list", true,
         [&](std::size_t n) { return Encode::enc(repeatTo(n / 40, "", record("\t\t<p>\n\t\t\tx,\n"), ""), key); }},
        {"key almost repeated (hex)", true,
         [&](std::size_t n) { return repeatTo(n, "", key.substr(0, 127) + (key[127] == '1' ? "2" : "1"), ""); }},
        {"first key digit repeated", true, [&](std::size_t n) { return std::string(n & ~std::size_t(1), key[0]); }},
    };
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
            const std::string text = shape.make(n << k);
            OpenResult r;
            ms[k] = fastestMs(quick ? 3 : 7, [&] { r = Decode::textopen(text, key, shape.encrypted, "hostile"); });
            outcome = std::holds_alternative<Apps>(r)       ? std::to_string(std::get<Apps>(r).size()) + " rec"
                      : std::holds_alternative<WrongForm>(r) ? "wrong form"
                                                             : "error";
        }
        const double r2 = ms[1] / ms[0], r4 = ms[2] / ms[0];
        if (r4 > 8)
            linear = false;
        std::printf("%-46s  %-10s  %9.3f  %9.3f  %9.3f  %6.2f  %6.2f%s\n", shape.name, outcome.c_str(), ms[0], ms[1],
                    ms[2], r2, r4, r4 > 8 ? "  SUPERLINEAR" : "");
    }
    std::printf("\n%s\n", linear ? "All shapes read in linear time." : "Some shapes read in superlinear time.");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--peak-child")
        return peakChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick") {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: quorndale-bench [--quick]\n");
            return 64;
        }
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        die("no temporary folder");
    const QString bigFile = speedTable(dir);
    // From here on freed memory stays in the process: page faults on fresh memory can cost
    // more than the reading itself, and how many there are depends on the allocator's
    // thresholds, not on the reader.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    inMemory(bigFile);
    linearity();
    return 0;
}
