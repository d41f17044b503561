// Reading and saving list files under faults: a full disk, odd files in the folder, files
// that change while they are read. Each case checks the message and that nothing was lost.
#include "decode.h"
#include "encode.h"
#include "fileio.h"
#include "testprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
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
    std::string path(const std::string &name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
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

#define VERIFY_CONTAINS(text, part)                                                                \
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
        QTest::newRow("FIFO") << "fifo" << "it is a FIFO, not a list file";
        QTest::newRow("link to a FIFO") << "link-to-fifo" << "it is a FIFO, not a list file";
        QTest::newRow("socket") << "socket" << "it is a socket, not a list file";
        QTest::newRow("device node") << "device" << "it is a character device, not a list file";
        QTest::newRow("folder") << "folder" << "it is a folder, not a list file";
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
        VERIFY_CONTAINS(errorOf(replaceLocked(path, [](const auto &write) { write(Encode::plainform({{"a", "b", {}}})); })),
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

    // A file far larger than memory is an error, not the end of the program.
    void tooLargeForMemory()
    {
#if defined(__has_feature)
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
        VERIFY_CONTAINS(errorOf(Decode::fileopen(path, ListKey::plain())), "Cannot read " + path + ": not enough memory");
    }
};

QTEST_GUILESS_MAIN(TestFileIo)
#include "tst_fileio.moc"
