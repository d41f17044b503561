// Reading and saving list files under faults: a full disk, odd files in the folder, files
// that change while they are read. Each case checks the message and that nothing was lost.
#include "decode.h"
#include "encode.h"
#include "fileio.h"
#include "listdocument.h"
#include "lockholder.h"
#include "testprint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

std::string readAll(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll().toStdString();
}

bool writeAll(const std::string &path, const std::string &bytes)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly) && f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// A tmpfs of a few pages mounted over a temporary folder, where the machine lets us.
class SmallDisk {
public:
    explicit SmallDisk(int kib)
    {
        const std::string options = "size=" + std::to_string(kib) + "k";
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string path(const std::string &name) const
    {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    QStringList names() const
    {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Writes `size` bytes in pieces of 4000, as a save of that size would.
FileIo::Producer bytesOf(std::size_t size)
{
    return [size](const auto &write) {
        const std::string piece(4000, 'x');
        for (std::size_t left = size; left > 0;) {
            const std::size_t n = std::min(left, piece.size());
            write(std::string_view(piece).substr(0, n));
            left -= n;
        }
    };
}

// Replaces a file as every save does, holding its folder's lock.
std::variant<FileIo::Identity, ListError> replaceLocked(const std::string &path, const FileIo::Producer &produce)
{
    auto lock = FileIo::FolderLock::take(path);
    if (auto *error = std::get_if<ListError>(&lock))
        return *error;
    return FileIo::replace(std::get<FileIo::FolderLock>(lock), path, produce);
}

std::string errorOf(const std::variant<FileIo::Identity, ListError> &r)
{
    const auto *e = std::get_if<ListError>(&r);
    return e ? e->message : "<saved>";
}

std::string errorOf(const OpenResult &r)
{
    const auto *e = std::get_if<ListError>(&r);
    return e ? e->message : "<no error>";
}

// What a folder holds, hidden names included, sorted.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Makes a FIFO, a socket or a folder at `path`; the socket's descriptor lands in `sock`.
bool makeSpecial(const QString &kind, const std::string &path, int &sock)
{
    if (kind == "FIFO")
        return ::mkfifo(path.c_str(), 0600) == 0;
    if (kind == "folder")
        return ::mkdir(path.c_str(), 0700) == 0;
    sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (sock < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    return ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// The list the background-save children start from: large enough that a save takes a while
// (its encrypted form is some 20 MB).
Apps bigList()
{
    Apps apps;
    for (int i = 0; i < 5000; ++i)
        apps.push_back({"app " + std::to_string(i), "https://host" + std::to_string(i) + "/", {{"p", {"html"}}}});
    return apps;
}

// The application the nth edit of such a child adds.
AppRecord editNo(int n) { return {"edit " + std::to_string(n), "https://edit/", {}}; }

ListKey childKey() { return ListKey::encrypted(Encode::passdigest("pw")); }

// How many applications the child that ends adds.
constexpr int editsBeforeEnd = 300;

// The child: opens the list as a window does and adds applications in bursts, one every
// millisecond or so while the saves they start run (up to `edits` in all, or on and on);
// says "saved N" whenever all N made are on disk, and the next burst starts. Once the last
// is saved it says how many it made while a save ran. It says "editing" as it starts.
int editWhileSaving(int argc, char **argv, const std::string &path, std::optional<int> edits)
{
    constexpr int burst = 40;
    QCoreApplication app(argc, argv);
    auto opened = OpenList::open(path, childKey());
    if (!std::holds_alternative<OpenList>(opened))
        return 2;
    ListDocument document;
    document.open(std::get<OpenList>(std::move(opened)));
    int made = 0, madeDuringSave = 0, inBurst = 0;
    QTimer editing;
    editing.setInterval(1);
    QObject::connect(&document, &ListDocument::idle, &app, [&] {
        if (document.list().unsaved() || editing.isActive())
            return;
        std::cout << "saved " << made << std::endl;
        if (edits && made == *edits) {
            std::cout << "during " << madeDuringSave << std::endl;
            app.quit();
            return;
        }
        inBurst = 0;
        editing.start();
    });
    QObject::connect(&editing, &QTimer::timeout, &app, [&] {
        if (document.busy())
            ++madeDuringSave;
        const AppRecord next = editNo(++made);
        document.edit([&](OpenList &l) { return l.addApp({}, std::string(next.name()), std::string(next.url())); });
        if (++inBurst == burst || (edits && made == *edits))
            editing.stop();
    });
    std::cout << "editing" << std::endl;
    editing.start();
    return app.exec();
}

// A save run in a child process (this test program, started again): by another user, or
// killed while it writes. The child's modes are in main() below.
QProcess *startChild(QObject *parent, const QStringList &prefix, const QString &mode, const std::string &path)
{
    auto *child = new QProcess(parent);
    QStringList arguments = prefix;
    QString program = QCoreApplication::applicationFilePath();
    if (!prefix.isEmpty()) {
        program = arguments.takeFirst();
        arguments << QCoreApplication::applicationFilePath();
    }
    child->start(program, arguments << mode << QString::fromStdString(path));
    return child;
}

// Renames `replacement` over `path` while this process reads `path` through a descriptor
// that got past `after` bytes, and tells whether that read was still under way after the
// rename: only then did the rename meet the read.
class RenameMidRead {
public:
    RenameMidRead(std::string path, std::string replacement, long long after, long long size)
        : path_(std::move(path)), replacement_(std::move(replacement)), after_(after), size_(size), thread_([this] {
              run();
          })
    {
    }
    ~RenameMidRead() { met(); }

    bool met()
    {
        if (thread_.joinable())
            thread_.join();
        return met_;
    }

private:
    static std::string linkOf(const std::string &fd)
    {
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target);
        return n > 0 ? std::string(target, std::size_t(n)) : std::string();
    }

    static long long positionOf(const std::string &fd)
    {
        std::ifstream info("/proc/self/fdinfo/" + fd);
        std::string key;
        long long value = -1;
        while (info >> key >> value)
            if (key == "pos:")
                return value;
        return -1;
    }

    void run()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            DIR *fds = ::opendir("/proc/self/fd");
            std::string reading;
            while (const dirent *entry = fds ? ::readdir(fds) : nullptr)
                if (linkOf(entry->d_name) == path_ && positionOf(entry->d_name) > after_)
                    reading = entry->d_name;
            if (fds)
                ::closedir(fds);
            if (reading.empty()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (::rename(replacement_.c_str(), path_.c_str()) != 0)
                return;
            const std::string deleted = path_ + " (deleted)";
            met_ = linkOf(reading) == deleted && positionOf(reading) < size_ && linkOf(reading) == deleted;
            return;
        }
    }

    std::string path_;
    std::string replacement_;
    long long after_;
    long long size_;
    bool met_ = false;
    std::thread thread_;
};

#define VERIFY_CONTAINS(text, part)                                                                                    \
    QVERIFY2(std::string(text).find(part) != std::string::npos, (std::string(text) + " lacks: " + (part)).c_str())

} // namespace

class TestFileIo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As the programs do: a file size limit gives an error, not a killed process.
        ::signal(SIGXFSZ, SIG_IGN);
    }

    // A disk that fills up at some point of the new file: the save says so, and the old
    // file is whole and alone.
    void fullDisk_data()
    {
        QTest::addColumn<int>("diskKib");
        QTest::addColumn<int>("newBytes");
        // The old file takes 8 KiB of the disk.
        QTest::newRow("no room at all") << 8 << 4096;
        QTest::newRow("full half-way") << 64 << 100'000;
        QTest::newRow("all but the last few KiB") << 64 << 60 * 1024;
    }

    void fullDisk()
    {
        QFETCH(int, diskKib);
        QFETCH(int, newBytes);
        SmallDisk disk(diskKib);
        if (!disk.mounted())
            QSKIP("cannot mount a tmpfs here; tst_listfiles' file size limit case covers a failing write");
        const std::string path = disk.path("Apps.cfg");
        const std::string old(8000, 'o');
        QVERIFY(writeAll(path, old));
        const auto result = replaceLocked(path, bytesOf(std::size_t(newBytes)));
        VERIFY_CONTAINS(errorOf(result), "Cannot save " + path + ": no space left on device");
        QCOMPARE(readAll(path), old);
        QCOMPARE(disk.names(), QStringList{"Apps.cfg"});
    }

    // Any name that can be created can be saved: the temporary name doesn't grow with it.
    void longestNameSaves()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QString(251, 'n') + ".cfg").toStdString();
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        QVERIFY(!Encode::writeout({{"a", "b", {}}}, path, ListKey::encrypted(Encode::passdigest(""))));
        QVERIFY(std::holds_alternative<Apps>(Decode::fileopen(path, ListKey::encrypted(Encode::passdigest("")))));
    }

    // Only regular files are read or written; the rest are named, never opened for long,
    // never replaced.
    void notListFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("FIFO") << "fifo"
                              << "it is a FIFO, not a list file";
        QTest::newRow("link to a FIFO") << "link-to-fifo"
                                        << "it is a FIFO, not a list file";
        QTest::newRow("socket") << "socket"
                                << "it is a socket, not a list file";
        QTest::newRow("device node") << "device"
                                     << "it is a character device, not a list file";
        QTest::newRow("folder") << "folder"
                                << "it is a folder, not a list file";
    }

    void notListFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const std::string path = dir.filePath("x.cfg").toStdString();
        const std::string fifo = dir.filePath("fifo").toStdString();
        int sock = -1;
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        } else if (kind == "link-to-fifo") {
            QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
            QCOMPARE(::symlink(fifo.c_str(), path.c_str()), 0);
        } else if (kind == "socket") {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(path.size() < sizeof address.sun_path);
            std::copy(path.begin(), path.end(), address.sun_path);
            QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        } else if (kind == "device") {
            QCOMPARE(::symlink("/dev/zero", path.c_str()), 0);
        } else {
            QVERIFY(QDir().mkpath(QString::fromStdString(path)));
        }
        struct stat before {};
        QCOMPARE(::stat(path.c_str(), &before), 0);

        const std::string expected = message.toStdString();
        for (bool encrypt : {true, false})
            VERIFY_CONTAINS(errorOf(Decode::fileopen(path, testKey(Encode::passdigest(""), encrypt))),
                            "Cannot read " + path + ": " + expected);
        VERIFY_CONTAINS(std::get<ListError>(FileIo::identify(path)).message, expected);
        VERIFY_CONTAINS(errorOf(replaceLocked(path,
                                              [](const auto &write) {
                                                  write(Encode::plainform({{"a", "b", {}}}));
                                              })),
                        "Cannot save " + path + ": " + expected);

        struct stat after {};
        QCOMPARE(::stat(path.c_str(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (sock >= 0)
            ::close(sock);
    }

    // A link that points nowhere yet is a name in use, and saving writes where it points.
    void danglingLink()
    {
        QTemporaryDir dir;
        const std::string link = dir.filePath("Apps.cfg").toStdString();
        const std::string target = dir.filePath("elsewhere/target.cfg").toStdString();
        QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
        QCOMPARE(::symlink("elsewhere/target.cfg", link.c_str()), 0);
        QVERIFY(std::holds_alternative<FileIo::Missing>(FileIo::identify(link)));
        QVERIFY(FileIo::nameTaken(link));
        QCOMPARE(FileIo::writeTarget(link), dir.filePath("elsewhere/target.cfg").toStdString());
        QVERIFY(!Encode::writeout({{"a", "b", {}}}, link, ListKey::plain()));
        QVERIFY(QFileInfo(QString::fromStdString(link)).isSymLink());
        QVERIFY(readAll(target).starts_with("[App]"));
    }

    // A file cut short or grown while it is read is not taken, in either form.
    void changedWhileReading_data()
    {
        QTest::addColumn<bool>("grow");
        QTest::addColumn<bool>("encrypt");
        QTest::newRow("grows, plain") << true << false;
        QTest::newRow("cut short, plain") << false << false;
        QTest::newRow("grows, encrypted") << true << true;
        QTest::newRow("cut short, encrypted") << false << true;
    }

    void changedWhileReading()
    {
        QFETCH(bool, grow);
        QFETCH(bool, encrypt);
        QTemporaryDir dir;
        const std::string path = dir.filePath("list.cfg").toStdString();
        const std::string key = Encode::passdigest("");
        const Apps apps(200, AppRecord{"printer01 web", "printer01/", {{"status", {"html", "php"}}}});
        QVERIFY(!Encode::writeout(apps, path, testKey(key, encrypt)));
        bool changed = false;
        const auto read = FileIo::readChunks(path, 1024, [&](std::string_view) {
            if (!changed)
                changed = ::truncate(path.c_str(), grow ? 1 << 20 : 2048) == 0;
            return true;
        });
        QVERIFY(changed);
        QVERIFY(std::holds_alternative<FileIo::Changed>(read));
    }

    void ownerAndModeAreKept()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QTemporaryDir dir;
        const std::string path = dir.filePath("theirs.cfg").toStdString();
        QVERIFY(writeAll(path, ""));
        QCOMPARE(::chown(path.c_str(), 4321, 4322), 0);
        QCOMPARE(::chmod(path.c_str(), 0640), 0);
        QVERIFY(!Encode::writeout({{"a", "b", {}}}, path, ListKey::encrypted(Encode::passdigest(""))));
        struct stat st {};
        QCOMPARE(::stat(path.c_str(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(4321));
        QCOMPARE(st.st_gid, gid_t(4322));
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }

    // While another program holds the folder's lock, nothing gets it: not at once, not after
    // waiting, not while that program is stopped. Once it ends, the lock is free.
    void folderLockIsNeverSkipped()
    {
        using namespace std::chrono_literals;
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        LockHolder holder(dir.path().toStdString());
        QVERIFY(holder.holding());
        QVERIFY(std::holds_alternative<FileIo::FolderLock::Busy>(FileIo::FolderLock::take(path)));

        for (bool stopped : {false, true}) {
            if (stopped)
                QVERIFY(holder.stop());
            int said = 0;
            std::chrono::steady_clock::duration saidAfter{};
            const auto start = std::chrono::steady_clock::now();
            const auto waited = FileIo::FolderLock::wait(path, 300ms, 100ms, [&] {
                ++said;
                saidAfter = std::chrono::steady_clock::now() - start;
            });
            QVERIFY(std::holds_alternative<FileIo::FolderLock::Busy>(waited));
            QVERIFY(std::chrono::steady_clock::now() - start >= 300ms);
            QCOMPARE(said, 1);
            QVERIFY(saidAfter >= 100ms);
        }

        holder.end();
        auto free = FileIo::FolderLock::take(path);
        QVERIFY(std::holds_alternative<FileIo::FolderLock>(free));
        // Held here now: a second owner in this process waits like any other program.
        QVERIFY(std::holds_alternative<FileIo::FolderLock::Busy>(FileIo::FolderLock::take(path)));
    }

    // A wait that outlasts the other program's save gets the lock then.
    void waitGetsTheLockOnceTheHolderEnds()
    {
        using namespace std::chrono_literals;
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        LockHolder holder(dir.path().toStdString());
        QVERIFY(holder.holding());
        std::thread ender([&] {
            std::this_thread::sleep_for(400ms);
            holder.endNow();
        });
        int said = 0;
        const auto waited = FileIo::FolderLock::wait(path, 20s, 100ms, [&] { ++said; });
        ender.join();
        QVERIFY(std::holds_alternative<FileIo::FolderLock>(waited));
        QCOMPARE(said, 1);
        QVERIFY(!std::holds_alternative<ListError>(
                FileIo::replace(std::get<FileIo::FolderLock>(waited), path, [](const auto &write) { write("new"); })));
    }

    // A lock is for its own folder: the folder a path is written in, past its links.
    void replaceNeedsTheLockOfItsFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("a") && QDir(dir.path()).mkdir("b"));
        const std::string inA = dir.filePath("a/Apps.cfg").toStdString();
        const std::string inB = dir.filePath("b/Apps.cfg").toStdString();
        const std::string linkInA = dir.filePath("a/Link.cfg").toStdString();
        QVERIFY(writeAll(inB, "old"));
        QCOMPARE(::symlink("../b/Apps.cfg", linkInA.c_str()), 0);
        auto a = FileIo::FolderLock::take(inA);
        QVERIFY(std::holds_alternative<FileIo::FolderLock>(a));
        const FileIo::FolderLock &lockA = std::get<FileIo::FolderLock>(a);
        QVERIFY(lockA.covers(inA));
        QVERIFY(!lockA.covers(inB));
        QVERIFY(!lockA.covers(linkInA));

        const auto write = [](const auto &w) { w("new"); };
        for (const std::string &path : {inB, linkInA})
            QCOMPARE(errorOf(FileIo::replace(lockA, path, write)),
                     "Cannot save " + path + ": its folder is not locked against other saves");
        QCOMPARE(readAll(inB), "old"s);
        QCOMPARE(namesIn(dir.filePath("b")), QStringList{"Apps.cfg"});

        // Through the link, the lock taken is the target's folder's, however it is named.
        auto b = FileIo::FolderLock::take(linkInA);
        QVERIFY(std::holds_alternative<FileIo::FolderLock>(b));
        QVERIFY(std::get<FileIo::FolderLock>(b).covers(inB));
        QCOMPARE(errorOf(FileIo::replace(std::get<FileIo::FolderLock>(b), linkInA, write)), "<saved>"s);
        QCOMPARE(readAll(inB), "new"s);
    }

    // The lock is the folder's, not its name's: a folder moved away while its lock is held,
    // and another put in its place, is not locked by it.
    void folderSwappedUnderTheLock()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("AppFile");
        QVERIFY(QDir().mkdir(folder));
        const std::string path = (folder + "/Apps.cfg").toStdString();
        auto taken = FileIo::FolderLock::take(path);
        QVERIFY(std::holds_alternative<FileIo::FolderLock>(taken));
        QVERIFY(QDir().rename(folder, folder + ".away"));
        QVERIFY(QDir().mkdir(folder));
        const FileIo::FolderLock &lock = std::get<FileIo::FolderLock>(taken);
        QVERIFY(!lock.covers(path));
        QCOMPARE(errorOf(FileIo::replace(lock, path, [](const auto &write) { write("new"); })),
                 "Cannot save " + path + ": its folder is not locked against other saves");
        QVERIFY(namesIn(folder).isEmpty());
        // And the one moved away is still the locked one.
        QVERIFY(lock.covers((folder + ".away/Apps.cfg").toStdString()));
    }

    // A window's saves run in the background while its edits go on: one killed at any moment
    // leaves the list as before or after one of them, never a mix, and holds at least what
    // was said saved; edits made while a save runs go into the next. The child adds an
    // application every millisecond or so and says how many are saved whenever all are.
    void killedBackgroundSave_data()
    {
        QTest::addColumn<int>("killAfterMs"); // none: the child stops editing and ends
        QTest::newRow("not killed: every edit saved, those made during a save with the next") << -1;
        QTest::newRow("killed at the first edit") << 0;
        // Moments from the first edit on, spread over many saves; seeded, so a failure repeats.
        std::mt19937 random(20261216);
        for (int i = 0; i < 5; ++i) {
            const int ms = std::uniform_int_distribution<int>(1, 4000)(random);
            QTest::addRow("killed after %d ms", ms) << ms;
        }
    }

    void killedBackgroundSave()
    {
        QFETCH(int, killAfterMs);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        const Apps before = bigList();
        QVERIFY(!Encode::writeout(before, path, childKey()));

        QProcess *child = startChild(this, {}, killAfterMs < 0 ? "--edits-then-end" : "--edits-until-killed", path);
        QVERIFY(child->waitForStarted(10000));
        if (killAfterMs < 0) {
            QVERIFY(child->waitForFinished(120000));
            QCOMPARE(child->exitCode(), 0);
        } else {
            // From the first edit on: reading the list takes its own while.
            QByteArray said;
            while (!said.contains("editing\n") && child->waitForReadyRead(20000))
                said = child->peek(1 << 20);
            QVERIFY(said.contains("editing\n"));
            child->waitForFinished(killAfterMs);
            QCOMPARE(::kill(pid_t(child->processId()), SIGKILL), 0);
            QVERIFY(child->waitForFinished(10000));
            QCOMPARE(child->exitStatus(), QProcess::CrashExit);
        }
        // What the child said last: how many edits were all saved, and how many it made
        // while a save ran.
        int saved = 0, madeDuringSave = -1;
        for (const QByteArray &line : child->readAllStandardOutput().split('\n')) {
            if (line.startsWith("saved "))
                saved = line.mid(6).toInt();
            if (line.startsWith("during "))
                madeDuringSave = line.mid(7).toInt();
        }

        const OpenResult read = Decode::fileopen(path, childKey());
        QVERIFY2(std::holds_alternative<Apps>(read), "the list no longer reads");
        const Apps &onDisk = std::get<Apps>(read);
        QVERIFY(onDisk.size() >= before.size());
        const int edits = int(onDisk.size() - before.size());
        Apps expected = before;
        for (int n = 1; n <= edits; ++n)
            expected.push_back(editNo(n));
        QVERIFY2(onDisk == expected, "the file holds no list a save made");
        QVERIFY2(edits >= saved, qPrintable(QStringLiteral("%1 edits said saved, %2 on disk").arg(saved).arg(edits)));
        if (killAfterMs < 0) {
            QCOMPARE(edits, saved);
            QCOMPARE(edits, editsBeforeEnd);
            QVERIFY2(madeDuringSave > 0, "no edit was made while a save ran");
        }
    }

    // A save killed part-way leaves its temporary file; the next save in the folder removes
    // it. A temporary file a live save holds stays, and so does every other name.
    void leftoversAreCleaned()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(writeAll(path, "old"));

        QProcess *killed = startChild(this, {}, "--save-and-hang", path);
        QVERIFY(killed->waitForReadyRead(10000));
        QCOMPARE(killed->readAllStandardOutput(), QByteArray("writing\n"));
        killed->kill();
        QVERIFY(killed->waitForFinished(5000));
        QStringList leftover = namesIn(folder).filter(QRegularExpression("^\\.quorndale-.{6}$"));
        QCOMPARE(leftover.size(), 1);
        QCOMPARE(readAll(path), "old"s);

        // A live save's: its lock held by another process.
        const QString live = ".quorndale-L1veSv";
        QVERIFY(writeAll(dir.filePath(live).toStdString(), "live"));
        LockHolder holder(dir.filePath(live).toStdString());
        QVERIFY(holder.holding());
        // Names that only look like ours, and things of our names that are no files.
        const QStringList others{".quorndale-abc12", ".quorndale-abc1234", "quorndale-abc123", ".quorndale-abc123.cfg",
                                 ".Quorndale-abc123"};
        for (const QString &name : others)
            QVERIFY(writeAll(dir.filePath(name).toStdString(), "x"));
        QVERIFY(QDir(folder).mkdir(".quorndale-fo1der"));
        QCOMPARE(::symlink("Apps.cfg", dir.filePath(".quorndale-l1nk00").toLocal8Bit().constData()), 0);

        QCOMPARE(errorOf(replaceLocked(path, [](const auto &write) { write("new"); })), "<saved>"s);
        QCOMPARE(readAll(path), "new"s);
        QStringList expected = others;
        expected << "Apps.cfg" << live << ".quorndale-fo1der"
                 << ".quorndale-l1nk00";
        expected.sort();
        QCOMPARE(namesIn(folder), expected);
        QCOMPARE(readAll(dir.filePath(live).toStdString()), "live"s);
    }

    // A file this process can't write is never replaced, though its folder would let a
    // rename go over it. Run as another user: root writes any file.
    void writeProtectedIsRefused_data()
    {
        QTest::addColumn<bool>("ownedByThem");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("saves");
        QTest::newRow("someone else's, read-only to them") << false << 0644 << false;
        QTest::newRow("theirs, but read-only") << true << 0444 << false;
        QTest::newRow("theirs and writable") << true << 0600 << true;
    }

    void writeProtectedIsRefused()
    {
        QFETCH(bool, ownedByThem);
        QFETCH(int, mode);
        QFETCH(bool, saves);
        if (::geteuid() != 0)
            QSKIP("needs root, to run the save as another user");
        if (QProcess::execute("setpriv", {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "true"}) != 0)
            QSKIP("setpriv cannot run a program as nobody here");
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(writeAll(path, "old"));
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        if (ownedByThem)
            QCOMPARE(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        QCOMPARE(::chmod(path.c_str(), mode_t(mode)), 0);

        QProcess *child = startChild(this, {"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups"},
                                     "--save", path);
        QVERIFY(child->waitForFinished(10000));
        QCOMPARE(child->exitCode(), 0);
        const std::string said = child->readAllStandardOutput().trimmed().toStdString();
        if (saves) {
            QCOMPARE(said, "<saved>"s);
            QCOMPARE(readAll(path), "new"s);
        } else {
            QCOMPARE(said, "Cannot save " + path + ": it is write-protected");
            QCOMPARE(readAll(path), "old"s);
        }
        QCOMPARE(namesIn(dir.path()), QStringList{"Apps.cfg"});
    }

    // A new name gives an empty private file; a taken name gives Exists when a list may be
    // there and the error naming what is there otherwise. Nothing that was there changes.
    void create_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("nothing") << ""
                                 << "created";
        QTest::newRow("a file") << "file"
                                << "exists";
        QTest::newRow("a link to a file") << "link"
                                          << "exists";
        QTest::newRow("a dangling link") << "dangling"
                                         << "exists";
        QTest::newRow("a FIFO") << "FIFO"
                                << "it is a FIFO, not a list file";
        QTest::newRow("a socket") << "socket"
                                  << "it is a socket, not a list file";
        QTest::newRow("a folder") << "folder"
                                  << "it is a folder, not a list file";
        QTest::newRow("a missing folder") << "no folder"
                                          << "no such file or directory";
    }

    void create()
    {
        QFETCH(QString, there);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        std::string path = dir.filePath("New.cfg").toStdString();
        const std::string target = dir.filePath("target.cfg").toStdString();
        int sock = -1;
        if (there == "file") {
            QVERIFY(writeAll(path, "kept"));
        } else if (there == "link" || there == "dangling") {
            if (there == "link")
                QVERIFY(writeAll(target, "kept"));
            QCOMPARE(::symlink(target.c_str(), path.c_str()), 0);
        } else if (there == "no folder") {
            path = dir.filePath("missing/New.cfg").toStdString();
        } else if (!there.isEmpty()) {
            QVERIFY(makeSpecial(there, path, sock));
        }
        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;

        const auto created = FileIo::create(path);
        if (sock >= 0)
            ::close(sock);
        if (outcome == "created") {
            QVERIFY(std::holds_alternative<FileIo::Identity>(created));
            const auto now = FileIo::identify(path);
            QVERIFY(std::holds_alternative<FileIo::Identity>(now));
            QCOMPARE(std::get<FileIo::Identity>(created), std::get<FileIo::Identity>(now));
            struct stat st {};
            QCOMPARE(::stat(path.c_str(), &st), 0);
            QCOMPARE(st.st_size, off_t(0));
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
            return;
        }
        if (outcome == "exists")
            QVERIFY(std::holds_alternative<FileIo::Exists>(created));
        else
            QCOMPARE(std::get<ListError>(created).message, "Cannot create " + path + ": " + outcome.toStdString());
        struct stat after {};
        QCOMPARE(::lstat(path.c_str(), &after) == 0, existed);
        if (existed) {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
        }
        if (there == "file" || there == "link")
            QCOMPARE(readAll(path), "kept"s);
        if (there == "dangling")
            QVERIFY(!QFile::exists(QString::fromStdString(target)));
    }

    // What a whole read says of a file that something happened to while it was read: a file
    // renamed over was read whole, but the name holds another now; one cut, grown or
    // rewritten in place was not read whole.
    void readMeetsAChange_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("nothing") << ""
                                 << "read";
        QTest::newRow("renamed over") << "rename"
                                      << "replaced";
        QTest::newRow("removed") << "remove"
                                 << "replaced";
        QTest::newRow("rewritten in place") << "rewrite"
                                            << "changed";
        QTest::newRow("cut short") << "cut"
                                   << "changed";
    }

    void readMeetsAChange()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        const std::string path = dir.filePath("list.cfg").toStdString();
        const std::string old
                = Encode::plainform(Apps(50, AppRecord{"printer01 web", "printer01/", {{"status", {"html"}}}}));
        QVERIFY(writeAll(path, old));
        // Its times in the past, so that a write in place moves them whatever the clock's grain.
        const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        const auto before = std::get<FileIo::Identity>(FileIo::identify(path));
        const std::string theirs = dir.filePath("theirs.cfg").toStdString();
        QVERIFY(writeAll(theirs, "theirs"));

        std::string got;
        bool done = meanwhile.isEmpty();
        const auto read = FileIo::readChunks(path, 512, [&](std::string_view chunk) {
            got.append(chunk);
            if (!done) {
                if (meanwhile == "rename")
                    done = ::rename(theirs.c_str(), path.c_str()) == 0;
                else if (meanwhile == "remove")
                    done = ::unlink(path.c_str()) == 0;
                else if (meanwhile == "rewrite")
                    done = writeAll(path, std::string(old.size(), 'x'));
                else
                    done = ::truncate(path.c_str(), 2048) == 0;
            }
            return true;
        });
        QVERIFY(done);
        if (outcome == "changed") {
            QVERIFY(std::holds_alternative<FileIo::Changed>(read));
            return;
        }
        QVERIFY(std::holds_alternative<FileIo::Read>(read));
        QCOMPARE(std::get<FileIo::Read>(read).replaced, outcome == "replaced");
        QCOMPARE(got, old);
        QCOMPARE(std::get<FileIo::Read>(read).identity.inode, before.inode);
        QCOMPARE(std::get<FileIo::Read>(read).identity.size, before.size);
    }

    // A list file renamed over while it is read, as another save or a sync tool does: the
    // read goes on to its end, sees the name holds another file, and reads that one.
    void listReplacedWhileRead_data()
    {
        QTest::addColumn<Form>("form");
        // Pieces small enough that the read lasts a good while, in every form.
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("plain") << Form::Plain << 1;
        QTest::newRow("encrypted") << Form::Encrypted << 256;
        QTest::newRow("sealed") << Form::Sealed << 1;
    }

    void listReplacedWhileRead()
    {
        QFETCH(Form, form);
        QFETCH(int, chunkSize);
        auto made = makeKey(form, "pw");
        QVERIFY(std::holds_alternative<ListKey>(made));
        const ListKey key = std::get<ListKey>(made);
        const Apps old(1500, AppRecord{"printer01 web", "printer01/", {{"status", {"html", "php"}}}});
        Apps theirs = old;
        theirs.push_back({"theirs", "t", {}});
        // A few tries at most: the rename has to land while the read is under way, which
        // reading in small pieces makes all but certain.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QTemporaryDir dir;
            const std::string path = QFileInfo(dir.filePath("Apps.cfg")).absoluteFilePath().toStdString();
            const std::string next = dir.filePath("next.cfg").toStdString();
            QVERIFY(!Encode::writeout(old, path, key));
            QVERIFY(!Encode::writeout(theirs, next, key));
            const auto size = std::get<FileIo::Identity>(FileIo::identify(path)).size;
            RenameMidRead renamer(path, next, 4096, size);
            const Decode::Opened opened = Decode::openfile(path, key, std::size_t(chunkSize));
            if (!renamer.met())
                continue;
            QVERIFY(std::holds_alternative<Apps>(opened.result));
            QCOMPARE(std::get<Apps>(opened.result), theirs);
            QCOMPARE(opened.identity, std::get<FileIo::Identity>(FileIo::identify(path)));
            return;
        }
        QSKIP("the rename never landed while the file was read");
    }

    // A file far larger than memory is an error, not the end of the program.
    void tooLargeForMemory()
    {
        // GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer ends the program where new would throw");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        QSKIP("AddressSanitizer ends the program where new would throw");
#endif
#endif
        QTemporaryDir dir;
        const std::string path = dir.filePath("huge.cfg").toStdString();
        QVERIFY(writeAll(path, ""));
        // Where the kernel promises any amount of memory, the read would go on for hours.
        QFile overcommit("/proc/sys/vm/overcommit_memory");
        if (overcommit.open(QIODevice::ReadOnly) && overcommit.readAll().trimmed() == "1")
            QSKIP("this kernel grants any allocation");
        if (::truncate(path.c_str(), std::int64_t{4} << 40) != 0)
            QSKIP("this file system can't hold a sparse file of 4 TiB");
        VERIFY_CONTAINS(errorOf(Decode::fileopen(path, ListKey::plain())),
                        "Cannot read " + path + ": not enough memory");
    }
};

// Started again by the tests above as a child: "--save PATH" saves "new" over PATH and prints
// the outcome; "--save-and-hang PATH" starts a save, says "writing" and waits to be killed;
// "--edits-until-killed PATH" and "--edits-then-end PATH" edit the list at PATH as a window
// does (editWhileSaving).
int main(int argc, char **argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "--edits-until-killed" || mode == "--edits-then-end")
        return editWhileSaving(argc, argv, argv[2],
                               mode == "--edits-then-end" ? std::optional<int>(editsBeforeEnd) : std::nullopt);
    if (mode == "--save" || mode == "--save-and-hang") {
        const std::string path = argv[2];
        const auto saved = replaceLocked(path, [&](const auto &write) {
            write("new");
            if (mode == "--save-and-hang") {
                std::cout << "writing" << std::endl;
                ::pause();
            }
        });
        std::cout << errorOf(saved) << std::endl;
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestFileIo test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fileio.moc"
