// The sealed form: what it looks like on disk, reading it back in pieces of any size, and
// every kind of damage refused with nothing handed out for a piece that fails; then sealed
// files on disk through the readers, whole and damaged.
#include "decode.h"
#include "encode.h"
#include "sealed.h"
#include "sealedpieces.h"
#include "testprint.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>

using namespace std::string_literals;
using Outcome = Sealed::Unsealer::Outcome;
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Outcome)

namespace Sealed {
char *toString(Unsealer::Outcome o)
{
    return qstrdup(o == Unsealer::Outcome::Whole ? "Whole" : o == Unsealer::Outcome::WrongKey ? "WrongKey" : "Damaged");
}
} // namespace Sealed

namespace {

// Cheap enough to derive many keys; one test uses the real defaults.
constexpr Sealed::Params testParams{crypto_pwhash_OPSLIMIT_MIN, 8 << 10};

// Where the header's fields are, written out so that the layout is checked, not assumed.
constexpr std::size_t atVersion = 25;
constexpr std::size_t atKdf = 26;
constexpr std::size_t atOps = 27;
constexpr std::size_t atMem = 31;
constexpr std::size_t atSalt = 35;
constexpr std::size_t atPieceSize = 51;
constexpr std::size_t atStream = 55;
constexpr std::size_t atPieces = 79;

constexpr std::size_t abytes = crypto_secretstream_xchacha20poly1305_ABYTES;

const std::string name = "apps.cfg";
const std::string password = "correct horse";

Sealed::KeyHeader headerWith(Sealed::Params params)
{
    Sealed::KeyHeader h = Sealed::freshHeader();
    h.params = params;
    return h;
}

// A failed derivation throws, which fails the test that asked.
Sealed::KeyPtr derived(std::string_view pw, const Sealed::KeyHeader &header)
{
    return std::get<Sealed::KeyPtr>(Sealed::derive(pw, header));
}

// Every byte value, in no simple order.
std::string sample(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

struct Written {
    std::string bytes;
    std::size_t largestWrite = 0;
};

Written sealWhole(std::string_view plain, const Sealed::Key &key, std::uint32_t pieceSize = Sealed::defaultPieceSize)
{
    Written w;
    Sealed::seal(
            plain, key,
            [&](std::string_view b) {
                w.bytes.append(b);
                w.largestWrite = std::max(w.largestWrite, b.size());
            },
            pieceSize);
    return w;
}

std::string sealed(std::string_view plain, const Sealed::Key &key, std::uint32_t pieceSize = Sealed::defaultPieceSize)
{
    return sealWhole(plain, key, pieceSize).bytes;
}

struct Read {
    Outcome outcome = Outcome::Whole;
    std::string message;
    std::string plain;
    std::size_t largestHandOut = 0;
};

// Feeds a file to an Unsealer `step` bytes at a time, as a reader would.
Read unseal(std::string_view bytes, Sealed::KeyPtr key, std::size_t step)
{
    Read r;
    auto take = [&](std::string_view p) {
        r.plain.append(p);
        r.largestHandOut = std::max(r.largestHandOut, p.size());
        return true;
    };
    Sealed::Unsealer u(std::move(key), name);
    bool ended = true;
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::string_view piece = rest.substr(0, step);
        rest.remove_prefix(piece.size());
        if (!u.feed(piece, take)) {
            ended = rest.empty();
            break;
        }
    }
    std::tie(r.outcome, r.message) = u.finish(ended, take);
    return r;
}

std::string flip(std::string s, std::size_t at, unsigned char mask = 0x01)
{
    s[at] = char(static_cast<unsigned char>(s[at]) ^ mask);
    return s;
}

std::string setU32(std::string s, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xFF);
    return s;
}

std::uint32_t getU32(std::string_view s, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// Pieces with the tags given, each under the key: files that only a holder of the key could
// make, and the writer never does. The header is the writer's, with the new stream's.
std::string craft(const Sealed::Key &key, std::uint32_t pieceSize,
                  const std::vector<std::pair<std::string, unsigned char>> &pieces)
{
    return sealPieces(key, sealed("", key, pieceSize).substr(0, atPieces), pieces);
}

// A list whose values are easy to spot in a message that quotes any of them.
Apps secretList(int records)
{
    Apps apps;
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        apps.push_back({"payroll intranet " + n,
                        "https://payroll.example/" + n + "/",
                        {{"salaries", {"html", "xlsx"}}, {"staff", {}}}});
    }
    return apps;
}

// What a message about a damaged file must not hold.
const std::vector<std::string> secrets{"payroll", "salaries", "xlsx", "staff", "[App]", password};

// The plain text of secretList(records) and one record more, whose name makes the text a
// whole number of pieces long.
std::string wholePieces(int records, std::uint32_t pieceSize)
{
    const std::string text = Encode::plainform(secretList(records));
    const std::size_t bare = Encode::plainform({{"", "u", {}}}).size();
    const std::size_t target = ((text.size() + bare) / pieceSize + 1) * pieceSize;
    return text + Encode::plainform({{std::string(target - text.size() - bare, 'x'), "u", {}}});
}

void writeFile(const std::string &path, const std::string &bytes)
{
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

std::string readFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<unreadable>";
}

// What is wrong with the outcome of reading a damaged file, or nothing. `says` is a part of
// the error the file must give, or empty where it must read as a wrong password.
std::string refusalProblem(const OpenResult &result, const std::string &path, const std::string &says)
{
    if (std::holds_alternative<Apps>(result))
        return "records were read";
    if (says.empty())
        return std::holds_alternative<WrongForm>(result) ? "" : "an error: " + std::get<ListError>(result).message;
    if (!std::holds_alternative<ListError>(result))
        return "WrongForm, not an error with \"" + says + "\"";
    const std::string &message = std::get<ListError>(result).message;
    if (!message.starts_with(path + " ") || message.find(says) == std::string::npos)
        return "the message \"" + message + "\" lacks \"" + says + "\"";
    for (const std::string &secret : secrets)
        if (message.find(secret) != std::string::npos)
            return "the message \"" + message + "\" quotes the list";
    return {};
}

// Lowers the address space the process may grow by to `headroom` bytes until destroyed.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::size_t headroom)
    {
        ::getrlimit(RLIMIT_AS, &old_);
        unsigned long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        rlimit limit = old_;
        limit.rlim_cur = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + headroom;
        set_ = pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &old_); }
    bool set() const { return set_; }

private:
    rlimit old_{};
    bool set_ = false;
};

} // namespace

class TestSealed : public QObject {
    Q_OBJECT

private:
    Sealed::KeyPtr key_;
    std::string plain_ = sample(4 * 1024);

private slots:
    void initTestCase()
    {
        key_ = derived(password, headerWith(testParams));
        QVERIFY(key_);
    }

    // Sealed with the writer's piece size, read back fed in pieces of every kind of size.
    void roundTrips_data()
    {
        QTest::addColumn<std::size_t>("size");
        constexpr std::size_t piece = Sealed::defaultPieceSize;
        QTest::newRow("empty") << std::size_t(0);
        QTest::newRow("smaller than a piece") << std::size_t(100);
        QTest::newRow("exactly one piece") << piece;
        QTest::newRow("exactly two pieces") << 2 * piece;
        QTest::newRow("several pieces and a partial one") << 3 * piece + 123;
    }

    void roundTrips()
    {
        QFETCH(std::size_t, size);
        const std::string plain = sample(size);
        const Written w = sealWhole(plain, *key_);
        const std::size_t pieces
                = std::max<std::size_t>(1, (size + Sealed::defaultPieceSize - 1) / Sealed::defaultPieceSize);
        QCOMPARE(w.bytes.size(), Sealed::headerSize + size + pieces * abytes);
        QVERIFY(w.largestWrite <= Sealed::defaultPieceSize + abytes);

        for (std::size_t step : {std::size_t(1), std::size_t(7), std::size_t(4096), w.bytes.size()}) {
            const Read r = unseal(w.bytes, key_, step);
            QCOMPARE(r.outcome, Outcome::Whole);
            QCOMPARE(r.message, ""s);
            QVERIFY(r.plain == plain);
            QVERIFY(r.largestHandOut <= Sealed::defaultPieceSize);
        }

        // A new stream every time: the same text under the same key seals differently.
        const std::string again = sealed(plain, *key_);
        QCOMPARE(again.substr(0, atStream), w.bytes.substr(0, atStream));
        QVERIFY(again.substr(atStream, 24) != w.bytes.substr(atStream, 24));
        QVERIFY(again.substr(atPieces) != w.bytes.substr(atPieces));
    }

    // The header field by field, and the first piece opened with the library alone, its
    // additional data being every byte before it.
    void layout()
    {
        const std::string text = "[App]\n";
        const std::string file = sealed(text, *key_);
        QCOMPARE(Sealed::headerSize, atPieces);
        QCOMPARE(file.substr(0, Sealed::firstLineSize), "Quorndale sealed list v1\n"s);
        QCOMPARE(int(file[atVersion]), 1);
        QCOMPARE(int(file[atKdf]), 1);
        QCOMPARE(getU32(file, atOps), testParams.opslimit);
        QCOMPARE(getU32(file, atMem), testParams.memlimitKiB);
        QVERIFY(std::equal(key_->header().salt.begin(), key_->header().salt.end(),
                           reinterpret_cast<const unsigned char *>(file.data() + atSalt)));
        QCOMPARE(getU32(file, atPieceSize), Sealed::defaultPieceSize);

        crypto_secretstream_xchacha20poly1305_state state;
        QCOMPARE(crypto_secretstream_xchacha20poly1305_init_pull(
                         &state, reinterpret_cast<const unsigned char *>(file.data() + atStream), key_->bytes()),
                 0);
        std::string plain(file.size() - atPieces - abytes, '\0');
        unsigned char tag = 0;
        QCOMPARE(crypto_secretstream_xchacha20poly1305_pull(
                         &state, reinterpret_cast<unsigned char *>(plain.data()), nullptr, &tag,
                         reinterpret_cast<const unsigned char *>(file.data() + atPieces), file.size() - atPieces,
                         reinterpret_cast<const unsigned char *>(file.data()), atPieces),
                 0);
        QCOMPARE(plain, text);
        QCOMPARE(tag, (unsigned char)crypto_secretstream_xchacha20poly1305_TAG_FINAL);
    }

    // What a file's first bytes say: sealed, a sealed file's start damaged, or neither.
    void markOf_data()
    {
        using Sealed::Mark;
        QTest::addColumn<std::string>("start");
        QTest::addColumn<bool>("whole"); // the whole file, not its first bytes
        QTest::addColumn<Mark>("mark");
        auto row = [](const char *name, const std::string &start, bool whole, Mark mark) {
            QTest::newRow(name) << start << whole << mark;
        };
        row("first line", "Quorndale sealed list v1\n"s, false, Mark::Sealed);
        row("first line without its end", "Quorndale sealed list v1"s, true, Mark::Sealed);
        row("a later version", "Quorndale sealed list v2\n"s, false, Mark::Sealed);
        row("empty", ""s, true, Mark::None);
        row("plain form", "[App]\n\t[Name]\n\t\tQuorndale sealed list v1\n"s, false, Mark::None);
        row("encrypted form", "5b417"s, true, Mark::None);
        row("encrypted form, a line long", "5b4170705d0a095b4e616d655d0a0909"s, false, Mark::None);
        row("hex in the first line's places", "00000da0e00ea0ed000000010"s, false, Mark::None);
        row("too short to tell", "Quorndale sealed"s, false, Mark::None);
        row("cut short in the first line", "Quorndale sealed"s, true, Mark::CutShort);
        row("cut to its first byte", "Q"s, true, Mark::CutShort);
        row("a byte that is not the first line's", "x"s, true, Mark::None);
        row("lower case", "quorndale sealed list v1\n"s, false, Mark::Altered);
        row("three bytes changed", "Quorndalx sealed lisT v1\r"s, false, Mark::Altered);
        row("four bytes changed", "quorndalx sealed lisT v1\r"s, false, Mark::None);
    }

    void markOf()
    {
        QFETCH(std::string, start);
        QFETCH(bool, whole);
        QFETCH(Sealed::Mark, mark);
        QCOMPARE(Sealed::markOf(start, whole), mark);
        QCOMPARE(Sealed::isSealed(start), mark == Sealed::Mark::Sealed);
    }

    void readKeyHeader()
    {
        const std::string file = sealed(plain_, *key_);
        const auto whole = Sealed::readKeyHeader(file, name);
        QVERIFY(std::holds_alternative<Sealed::KeyHeader>(whole));
        QVERIFY(std::get<Sealed::KeyHeader>(whole) == key_->header());
        // The header is all it needs.
        const auto head = Sealed::readKeyHeader(std::string_view(file).substr(0, Sealed::headerSize), name);
        QVERIFY(std::holds_alternative<Sealed::KeyHeader>(head));
        const auto cut = Sealed::readKeyHeader(std::string_view(file).substr(0, Sealed::headerSize - 1), name);
        QVERIFY(std::holds_alternative<ListError>(cut));
        QCOMPARE(std::get<ListError>(cut).message, name + " is damaged: it is cut short in its header");
    }

    // Damaged files, read as a reader would: with the key derived from the file's own header
    // when it has one that differs. Each is refused fed in pieces of every kind of size, and
    // nothing is handed out beyond the pieces that came before the fault.
    void damage_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("handedOut"); // bytes of plain text, from the start
        QTest::addColumn<std::string>("says");

        constexpr std::uint32_t ps = Sealed::minPieceSize;
        constexpr std::size_t piece = ps + abytes;
        const std::string f = sealed(std::string_view(plain_).substr(0, 3 * ps + 500), *key_, ps);
        QCOMPARE(f.size(), atPieces + 3 * piece + 500 + abytes);
        const std::string full = sealed(plain_, *key_, ps); // four full pieces, the last one final
        auto cut = [&](std::size_t n) { return f.substr(0, n); };
        auto at = [&](std::size_t k) { return atPieces + k * piece; }; // where piece k+1 starts
        const Outcome damaged = Outcome::Damaged;
        const Outcome wrongKey = Outcome::WrongKey;
        const std::string wrong = "is damaged, or the password is wrong";
        const std::string bounds = "out of bounds";

        QTest::newRow("first line") << flip(f, 0) << damaged << 0 << "its first line is changed"s;
        QTest::newRow("another first line") << std::string(Sealed::firstLineSize, 'x') + f.substr(Sealed::firstLineSize)
                                            << damaged << 0 << "is not a sealed list"s;
        std::string v2 = f;
        v2[23] = '2';
        QTest::newRow("first line's version") << v2 << damaged << 0 << "is a sealed list of a newer version"s;
        QTest::newRow("first line's end") << flip(f, 24) << damaged << 0 << "first line is changed"s;
        QTest::newRow("form version") << flip(f, atVersion) << damaged << 0 << "unknown form version 0"s;
        QTest::newRow("form version 2") << flip(f, atVersion, 0x03) << damaged << 0 << "unknown form version 2"s;
        QTest::newRow("key derivation") << flip(f, atKdf, 0x03) << damaged << 0 << "unknown key derivation 2"s;
        QTest::newRow("passes") << flip(f, atOps, 0x02) << wrongKey << 0 << wrong;
        QTest::newRow("memory") << flip(f, atMem) << wrongKey << 0 << wrong;
        QTest::newRow("salt") << flip(f, atSalt + 7, 0x80) << wrongKey << 0 << wrong;
        QTest::newRow("piece size") << flip(f, atPieceSize) << wrongKey << 0 << wrong;
        QTest::newRow("stream header") << flip(f, atStream + 11) << wrongKey << 0 << wrong;

        QTest::newRow("no passes") << setU32(f, atOps, 0) << damaged << 0 << bounds;
        QTest::newRow("passes too many") << setU32(f, atOps, Sealed::maxOpslimit + 1) << damaged << 0 << bounds;
        QTest::newRow("passes all ones") << setU32(f, atOps, 0xFFFFFFFF) << damaged << 0 << bounds;
        QTest::newRow("memory too little") << setU32(f, atMem, Sealed::minMemlimitKiB - 1) << damaged << 0 << bounds;
        QTest::newRow("memory too much") << setU32(f, atMem, Sealed::maxMemlimitKiB + 1) << damaged << 0 << bounds;
        QTest::newRow("memory all ones") << setU32(f, atMem, 0xFFFFFFFF) << damaged << 0 << bounds;
        QTest::newRow("piece size 0") << setU32(f, atPieceSize, 0) << damaged << 0 << bounds;
        QTest::newRow("piece size too small")
                << setU32(f, atPieceSize, Sealed::minPieceSize - 1) << damaged << 0 << bounds;
        QTest::newRow("piece size too large")
                << setU32(f, atPieceSize, Sealed::maxPieceSize + 1) << damaged << 0 << bounds;
        QTest::newRow("piece size all ones") << setU32(f, atPieceSize, 0xFFFFFFFF) << damaged << 0 << bounds;

        QTest::newRow("first piece") << flip(f, at(0) + 5) << wrongKey << 0 << wrong;
        QTest::newRow("second piece") << flip(f, at(1) + 100) << damaged << 1024 << "piece 2 fails its check"s;
        QTest::newRow("final piece") << flip(f, at(3)) << damaged << 3072 << "piece 4 fails its check"s;
        QTest::newRow("final piece's last byte")
                << flip(f, f.size() - 1, 0x80) << damaged << 3072 << "piece 4 fails its check"s;

        QTest::newRow("empty file") << ""s << damaged << 0 << "is not a sealed list"s;
        QTest::newRow("cut in the first line") << cut(24) << damaged << 0 << "cut short in its header"s;
        QTest::newRow("cut in the binary header") << cut(atSalt + 3) << damaged << 0 << "cut short in its header"s;
        QTest::newRow("cut after the header") << cut(atPieces) << damaged << 0 << "cut short after its header"s;
        QTest::newRow("cut before the first piece's check") << cut(at(0) + 10) << damaged << 0 << "cut short"s;
        // A first piece cut short fails like a wrong key: there is nothing else to tell by.
        QTest::newRow("first piece cut short") << cut(at(0) + 500) << wrongKey << 0 << wrong;
        QTest::newRow("cut after piece 1") << cut(at(1)) << damaged << 1024 << "cut short after piece 1"s;
        QTest::newRow("cut after piece 2") << cut(at(2)) << damaged << 2048 << "cut short after piece 2"s;
        QTest::newRow("cut after piece 3") << cut(at(3)) << damaged << 3072 << "cut short after piece 3"s;
        QTest::newRow("cut inside piece 3") << cut(at(2) + 200) << damaged << 2048 << "piece 3 fails its check"s;
        QTest::newRow("one byte short") << cut(f.size() - 1) << damaged << 3072 << "piece 4 fails its check"s;
        QTest::newRow("one byte appended") << f + '\0' << damaged << 3072 << "piece 4 fails its check"s;
        QTest::newRow("full final piece, one byte short")
                << full.substr(0, full.size() - 1) << damaged << 3072 << "piece 4 fails its check"s;
        QTest::newRow("full final piece, one byte appended")
                << full + 'x' << damaged << 4096 << "has bytes after its end"s;
        QTest::newRow("full final piece, then itself again")
                << full + full.substr(at(3)) << damaged << 4096 << "has bytes after its end"s;
        QTest::newRow("the file twice") << f + f << damaged << 3072 << "piece 4 fails its check"s;

        const std::string other = sealed(std::string_view(plain_).substr(0, 3 * ps + 500), *key_, ps);
        auto piecesOf = [&](const std::string &file, std::size_t k) { return file.substr(at(k), piece); };
        QTest::newRow("pieces 2 and 3 swapped") << cut(at(1)) + piecesOf(f, 2) + piecesOf(f, 1) + f.substr(at(3))
                                                << damaged << 1024 << "piece 2 fails its check"s;
        QTest::newRow("piece 2 dropped") << cut(at(1)) + f.substr(at(2)) << damaged << 1024
                                         << "piece 2 fails its check"s;
        QTest::newRow("piece 2 of another seal")
                << cut(at(1)) + piecesOf(other, 1) + f.substr(at(2)) << damaged << 1024 << "piece 2 fails its check"s;
        QTest::newRow("header of another seal")
                << other.substr(0, atPieces) + f.substr(atPieces) << wrongKey << 0 << wrong;

        QTest::newRow("garbage") << std::string(200, '\xa5') << damaged << 0 << "is not a sealed list"s;
        QTest::newRow("garbage after the first line") << std::string(Sealed::firstLine) + std::string(200, '\xa5')
                                                      << damaged << 0 << "unknown form version 165"s;

        // Pieces the key checks, put together as the writer never does.
        const std::string p1 = plain_.substr(0, ps);
        const std::string p2 = plain_.substr(ps, ps);
        constexpr unsigned char message = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        constexpr unsigned char final = crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        constexpr unsigned char push = crypto_secretstream_xchacha20poly1305_TAG_PUSH;
        QTest::newRow("made as the writer does")
                << craft(*key_, ps, {{p1, message}, {p2.substr(0, 9), final}}) << Outcome::Whole << int(ps + 9) << ""s;
        QTest::newRow("final piece followed by another") << craft(*key_, ps, {{p1, final}, {p2.substr(0, 9), message}})
                                                         << damaged << 1024 << "has bytes after its end"s;
        QTest::newRow("final piece followed by a final piece")
                << craft(*key_, ps, {{p1, final}, {p2, final}}) << damaged << 1024 << "has bytes after its end"s;
        QTest::newRow("last piece not final") << craft(*key_, ps, {{p1, message}, {p2.substr(0, 9), message}})
                                              << damaged << 1024 << "cut short after piece 2"s;
        QTest::newRow("empty last piece not final")
                << craft(*key_, ps, {{p1, message}, {"", message}}) << damaged << 1024 << "cut short after piece 2"s;
        QTest::newRow("no pieces at all") << craft(*key_, ps, {}) << damaged << 0 << "cut short after its header"s;
        QTest::newRow("a piece of another tag") << craft(*key_, ps, {{p1, push}, {p2.substr(0, 9), final}}) << damaged
                                                << 0 << "piece 1 has an unknown tag"s;
    }

    void damage()
    {
        QFETCH(std::string, bytes);
        QFETCH(Outcome, outcome);
        QFETCH(int, handedOut);
        QFETCH(std::string, says);

        const auto header = Sealed::readKeyHeader(bytes, name);
        const auto *error = std::get_if<ListError>(&header);
        Sealed::KeyPtr key = key_;
        if (!error && !(std::get<Sealed::KeyHeader>(header) == key_->header()))
            key = derived(password, std::get<Sealed::KeyHeader>(header));
        if (error)
            QCOMPARE(outcome, Outcome::Damaged);

        for (std::size_t step : {std::size_t(1), std::size_t(7), std::size_t(4096), bytes.size()}) {
            const Read r = unseal(bytes, key, std::max<std::size_t>(step, 1));
            QCOMPARE(r.outcome, outcome);
            QCOMPARE(r.plain.size(), std::size_t(handedOut));
            QVERIFY(r.plain == plain_.substr(0, std::size_t(handedOut)));
            if (outcome == Outcome::Whole) {
                QCOMPARE(r.message, ""s);
                continue;
            }
            QVERIFY2(r.message.starts_with(name + " "), r.message.c_str());
            QVERIFY2(r.message.find(says) != std::string::npos, r.message.c_str());
            if (error)
                QCOMPARE(r.message, error->message);
        }
    }

    void wrongPassword()
    {
        const std::string file = sealed(plain_, *key_, Sealed::minPieceSize);
        const Read r = unseal(file, derived("correct horsf", key_->header()), 4096);
        QCOMPARE(r.outcome, Outcome::WrongKey);
        QCOMPARE(r.message, name + " is damaged, or the password is wrong");
        QCOMPARE(r.plain, ""s);
    }

    // A key made under another header opens nothing and takes no deriving to say so.
    void keyOfAnotherHeader()
    {
        const auto other = Sealed::derive(password, headerWith(testParams));
        const auto morePasses = Sealed::derive(password, {{2, testParams.memlimitKiB}, key_->header().salt});
        for (const auto &key : {other, morePasses}) {
            const std::string file = sealed(plain_, *std::get<Sealed::KeyPtr>(key));
            const Read r = unseal(file, key_, file.size());
            QCOMPARE(r.outcome, Outcome::WrongKey);
            QCOMPARE(r.message, name + " is sealed with a different key");
            QCOMPARE(r.plain, ""s);
        }
    }

    // Bounds are checked before anything is allocated: with the process allowed to grow by
    // only 64 MiB, a crafted header gets its message, not an allocation that fails.
    void boundsCheckedBeforeAllocating()
    {
        const std::string file = sealed(plain_, *key_, Sealed::minPieceSize);
        const Sealed::KeyHeader tooMuchMemory{{testParams.opslimit, 1u << 20}, key_->header().salt};
        const Sealed::KeyHeader tooManyPasses{{0xFFFFFFFF, testParams.memlimitKiB}, key_->header().salt};
        const Sealed::KeyHeader allowedButLarge{{1, 128 << 10}, key_->header().salt};

        AddressSpaceLimit limit(64 << 20);
        QVERIFY(limit.set());
        // The limit bites, and leaves room for what is in bounds and small.
        QCOMPARE(std::get<ListError>(Sealed::derive(password, allowedButLarge)).message,
                 "Not enough memory to make the key from the password"s);
        QVERIFY(std::holds_alternative<Sealed::KeyPtr>(Sealed::derive(password, key_->header())));

        for (const auto &header : {tooMuchMemory, tooManyPasses})
            QCOMPARE(std::get<ListError>(Sealed::derive(password, header)).message,
                     "The key derivation parameters are out of bounds"s);
        for (const std::string &bytes : {setU32(file, atMem, 0xFFFFFFFF), setU32(file, atOps, 0xFFFFFFFF),
                                         setU32(file, atPieceSize, 0xFFFFFFFF)}) {
            const auto header = Sealed::readKeyHeader(bytes, name);
            QVERIFY(std::holds_alternative<ListError>(header));
            const Read r = unseal(bytes, key_, bytes.size());
            QCOMPARE(r.outcome, Outcome::Damaged);
            QCOMPARE(r.message, std::get<ListError>(header).message);
        }
    }

    // A reader that says stop gets nothing more, and the file counts as not read.
    void readerStops()
    {
        const std::string file = sealed(plain_, *key_, Sealed::minPieceSize);
        Sealed::Unsealer u(key_, name);
        int handOuts = 0;
        auto stopAtSecond = [&](std::string_view) { return ++handOuts < 2; };
        QVERIFY(!u.feed(file, stopAtSecond));
        QVERIFY(!u.feed("more", stopAtSecond));
        QCOMPARE(handOuts, 2);
        QCOMPARE(u.finish(true, stopAtSecond), std::pair(Outcome::Damaged, name + " was not read to its end"));

        // Nor is a file whose end the caller never reached.
        Sealed::Unsealer early(key_, name);
        QVERIFY(early.feed(file, [](std::string_view) { return true; }));
        QCOMPARE(early.finish(false, [](std::string_view) { return true; }).first, Outcome::Damaged);
    }

    // The key depends on every input, and is Argon2id 1.3 as the header says.
    void keyDerivation()
    {
        Sealed::KeyHeader h{testParams, {}};
        for (unsigned char i = 0; i < h.salt.size(); ++i)
            h.salt[i] = i;
        const Sealed::KeyPtr key = derived(password, h);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(key->bytes()), Sealed::Key::size).toHex(),
                 QByteArray("68aa6b3e6343f355586e5dd84710fb380cc542b0a47fa8a06ad81318fa48e3b3"));
        QVERIFY(key->header() == h);

        Sealed::KeyHeader otherSalt = h;
        otherSalt.salt[15] ^= 1;
        const std::vector<Sealed::KeyPtr> others{derived("correct horsf", h), derived(std::string_view(), h),
                                                 derived(password, otherSalt),
                                                 derived(password, {{2, testParams.memlimitKiB}, h.salt}),
                                                 derived(password, {{1, testParams.memlimitKiB + 1}, h.salt})};
        for (const auto &other : others)
            QVERIFY(std::memcmp(other->bytes(), key->bytes(), Sealed::Key::size) != 0);
    }

    // Sealed files damaged on disk, read with the list's key in pieces of 1, 7 and 4096 bytes
    // and at once, and unlocked with the password. Each is refused: with an error naming the
    // file and what is wrong, or as a wrong password where damage can't be told from one (in
    // the first piece, and in the header, which the first piece's check covers); no records,
    // and nothing of the list in the message.
    void damagedFiles_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<std::string>("opened");   // in the error read with the key; "": WrongForm
        QTest::addColumn<std::string>("unlocked"); // in the error when unlocked; "": WrongForm

        constexpr std::uint32_t ps = Sealed::minPieceSize;
        constexpr std::size_t piece = ps + abytes;
        const std::string f = sealed(Encode::plainform(secretList(25)), *key_, ps);
        const std::size_t pieces = (f.size() - atPieces + piece - 1) / piece;
        QVERIFY(pieces >= 4 && (f.size() - atPieces) % piece != 0);
        const std::string full = sealed(wholePieces(12, ps), *key_, ps);
        QCOMPARE((full.size() - atPieces) % piece, std::size_t(0));
        auto at = [&](std::size_t k) { return atPieces + k * piece; }; // where piece k+1 starts
        auto cut = [&](std::size_t n) { return f.substr(0, n); };
        auto row = [](const std::string &name, const std::string &bytes, const std::string &opened,
                      const std::string &unlocked) { QTest::newRow(name.c_str()) << bytes << opened << unlocked; };
        auto both = [&](const std::string &name, const std::string &bytes, const std::string &says) {
            row(name, bytes, says, says);
        };
        const std::string damaged = " is damaged: ";
        const std::string wrong; // reads as a wrong password
        const std::string last = std::to_string(pieces);

        // A first line with a few bytes changed, or a file that is no more than the start of
        // one, can only be a sealed list damaged: never a wrong password or "not UTF-8".
        both("first line's first byte", flip(f, 0), damaged + "its first line is changed");
        both("first line, three bytes", flip(flip(flip(f, 2, 0x20), 9, 0x01), 17, 0x04),
             damaged + "its first line is changed");
        both("cut to a byte", cut(1), damaged + "it is cut short in its first line");
        both("cut before the version", cut(21), damaged + "it is cut short in its first line");
        both("first line's version", flip(f, 23, 0x02), " is a sealed list of a newer version");
        both("first line's end", flip(f, 24), damaged + "its first line is changed");
        both("form version", flip(f, atVersion), damaged + "unknown form version 0");
        both("key derivation", flip(f, atKdf, 0x03), damaged + "unknown key derivation 2");
        both("passes", flip(f, atOps, 0x02), wrong);
        both("memory", flip(f, atMem), wrong);
        both("salt", flip(f, atSalt + 9, 0x40), wrong);
        both("piece size", flip(f, atPieceSize), wrong);
        both("stream header", flip(f, atStream + 3), wrong);
        both("first piece", flip(f, at(0) + 100), wrong);
        both("second piece", flip(f, at(1) + 1000), damaged + "piece 2 fails its check");
        both("final piece", flip(f, at(pieces - 1) + 3), damaged + "piece " + last + " fails its check");
        both("final piece's last byte", flip(f, f.size() - 1, 0x80), damaged + "piece " + last + " fails its check");

        both("cut in the first line", cut(24), damaged + "it is cut short in its header");
        both("cut in the binary header", cut(atSalt + 5), damaged + "it is cut short in its header");
        both("cut after the header", cut(atPieces), damaged + "it is cut short after its header");
        for (std::size_t k = 1; k < pieces; ++k) {
            const std::string n = std::to_string(k);
            both("cut after piece " + n, cut(at(k)), damaged + "it is cut short after piece " + n);
            both("cut a byte before piece " + n + "'s end", cut(at(k) - 1),
                 k == 1 ? wrong : damaged + "piece " + n + " fails its check");
        }
        both("a byte short", cut(f.size() - 1), damaged + "piece " + last + " fails its check");
        both("a byte appended", f + '\n', damaged + "piece " + last + " fails its check");
        both("a byte appended to a full final piece", full + 'x', damaged + "it has bytes after its end");
        both("a full final piece cut off", full.substr(0, full.size() - piece),
             damaged + "it is cut short after piece " + std::to_string((full.size() - atPieces) / piece - 1));

        both("garbage header",
             std::string(Sealed::firstLine) + std::string(atPieces - Sealed::firstLineSize, '\xa5')
                     + f.substr(atPieces),
             damaged + "unknown form version 165");
        // Bytes that are no sealed file's start are read in the encrypted form, which they aren't.
        row("garbage in place of the header", std::string(atPieces, '\xa5') + f.substr(atPieces),
            " is not a sealed list", " is not UTF-8 text");

        // Refused before any key is made or memory taken.
        const std::string bounds = "out of bounds";
        both("no passes", setU32(f, atOps, 0), bounds);
        both("passes too many", setU32(f, atOps, Sealed::maxOpslimit + 1), bounds);
        both("passes all ones", setU32(f, atOps, 0xFFFFFFFF), bounds);
        both("memory too little", setU32(f, atMem, Sealed::minMemlimitKiB - 1), bounds);
        both("memory too much", setU32(f, atMem, Sealed::maxMemlimitKiB + 1), bounds);
        both("memory all ones", setU32(f, atMem, 0xFFFFFFFF), bounds);
        both("piece size 0", setU32(f, atPieceSize, 0), bounds);
        both("piece size too small", setU32(f, atPieceSize, Sealed::minPieceSize - 1), bounds);
        both("piece size too large", setU32(f, atPieceSize, Sealed::maxPieceSize + 1), bounds);
        both("piece size all ones", setU32(f, atPieceSize, 0xFFFFFFFF), bounds);

        // The writer's own file is one piece: any change to it reads as a wrong password.
        QTemporaryDir dir;
        const std::string path = dir.filePath("written.cfg").toStdString();
        QVERIFY(!Encode::writeout(secretList(3), path, ListKey::sealed(key_)));
        const std::string written = readFile(path);
        QCOMPARE(written.size(), atPieces + Encode::plainform(secretList(3)).size() + abytes);
        both("writer's file, a byte flipped", flip(written, written.size() / 2), wrong);
        both("writer's file, a byte short", written.substr(0, written.size() - 1), wrong);
        both("writer's file, a byte appended", written + '\0', wrong);
    }

    void damagedFiles()
    {
        QFETCH(std::string, bytes);
        QFETCH(std::string, opened);
        QFETCH(std::string, unlocked);
        QTemporaryDir dir;
        const std::string path = dir.filePath("damaged.cfg").toStdString();
        writeFile(path, bytes);
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(4096), Decode::defaultChunkSize}) {
            const std::string problem
                    = refusalProblem(Decode::openfile(path, ListKey::sealed(key_), chunk).result, path, opened);
            QVERIFY2(problem.empty(), ("read in pieces of " + std::to_string(chunk) + " bytes: " + problem).c_str());
        }
        const std::string problem = refusalProblem(Decode::unlock(path, password).opened.result, path, unlocked);
        QVERIFY2(problem.empty(), ("unlocked: " + problem).c_str());
        QCOMPARE(readFile(path), bytes); // reading changes nothing
    }

    // The writer's file of several pieces reads back through every reader, in pieces of any
    // size; unlocking finds its key.
    void writtenFileReadsInPieces()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("many.cfg").toStdString();
        const Apps apps = secretList(1000);
        QVERIFY(Encode::plainform(apps).size() > 2 * Sealed::defaultPieceSize);
        QVERIFY(!Encode::writeout(apps, path, ListKey::sealed(key_)));
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(4096), Decode::defaultChunkSize})
            QCOMPARE(std::get<Apps>(Decode::openfile(path, ListKey::sealed(key_), chunk).result), apps);
        QCOMPARE(std::get<Apps>(Decode::textopen(readFile(path), ListKey::sealed(key_), path)), apps);
        const Decode::Unlocked unlocked = Decode::unlock(path, password);
        QCOMPARE(std::get<Apps>(unlocked.opened.result), apps);
        QVERIFY(unlocked.key.sameAs(ListKey::sealed(key_)));
    }

    // The one test at the real cost: fresh headers, a round trip, and a second fresh header
    // that can't open the first's file.
    void defaultParams()
    {
        const Sealed::Params params = Sealed::defaultParams();
        QVERIFY(params.opslimit >= Sealed::minOpslimit && params.opslimit <= Sealed::maxOpslimit);
        QVERIFY(params.memlimitKiB >= Sealed::minMemlimitKiB && params.memlimitKiB <= Sealed::maxMemlimitKiB);
        const Sealed::KeyHeader a = Sealed::freshHeader();
        const Sealed::KeyHeader b = Sealed::freshHeader();
        QVERIFY(a.params == params && b.params == params);
        QVERIFY(a.salt != b.salt);

        const Sealed::KeyPtr key = derived(password, a);
        const std::string file = sealed(plain_, *key);
        QVERIFY(std::get<Sealed::KeyHeader>(Sealed::readKeyHeader(file, name)) == a);
        const Read r = unseal(file, key, 4096);
        QCOMPARE(r.outcome, Outcome::Whole);
        QVERIFY(r.plain == plain_);
        QCOMPARE(unseal(file, derived(password, b), 4096).outcome, Outcome::WrongKey);
    }
};

QTEST_GUILESS_MAIN(TestSealed)
#include "tst_sealed.moc"
