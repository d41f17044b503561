// Reading and writing list files in both forms.
#include "decode.h"
#include "encode.h"
#include "layout.h"
#include "sealed.h"
#include "testprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace std::string_literals;
// These declarations let std::string, AppRecord and Form be used as QTest data columns and read
// back with QFETCH in the data-driven tests below.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(AppRecord)
Q_DECLARE_METATYPE(Form)

namespace {

// A one-record list whose writer output is printerPlain below. Many tests compare against both of
// them, so a change to one needs the matching change to the other. The record has a path with two
// extensions and a path with none.
const Apps printerList{{"printer01 web", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}}}};

// This is the writer's layout: tab-indented tags, each extension on its own line followed by a
// comma, a path with no extensions shown only as its <name> line, and a blank line after each
// [/App].
const std::string printerPlain = "[App]\n"
                                 "\t[Name]\n\t\tprinter01 web\n\t[/Name]\n"
                                 "\t[URL]\n\t\tprinter01/\n\t[/URL]\n"
                                 "\t[URI]\n"
                                 "\t\t<status>\n\t\t\thtml,\n\t\t\tphp,\n"
                                 "\t\t<admin>\n"
                                 "\t[/URI]\n"
                                 "[/App]\n\n";

// Returns a marker string instead of failing when the file can't be opened, so a comparison
// against it fails with a readable value.
std::string readAll(const QString &path)
{
    QFile f(path);
    // A failed open ends up here, and the caller's comparison then fails on the marker text.
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll().toStdString();
}

// QVERIFY in a void helper returns only from the helper on failure. The calling test then goes on
// with whatever the file holds.
void writeAll(const QString &path, const std::string &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), qint64(bytes.size()));
}

// Reads bytes from a file in the given form; the test outcome is whichever of the three it gives.
OpenResult openBytes(const QTemporaryDir &dir, const std::string &bytes, std::string_view passwd, bool encrypt)
{
    // Every call uses the same name inside dir, so each call overwrites the bytes of the one
    // before.
    const QString path = dir.filePath("list.cfg");
    writeAll(path, bytes);
    // The key's form follows the encrypt flag, and passwd gives its digest. The outcome is
    // whatever fileopen makes of the file: records, WrongForm or ListError.
    return Decode::fileopen(path.toStdString(), testKey(std::string(passwd), encrypt));
}

// Concatenates the pieces a PlainForm holds, in order. It is used to compare a held plain form
// with one whole string.
std::string joined(const Decode::PlainForm &text)
{
    std::string all;
    // Returning true asks forEach for the next piece. plainFormHeld shows that a false return
    // stops the walk.
    text.forEach([&](std::string_view piece) {
        all += piece;
        return true;
    });
    return all;
}

} // namespace

// Each private slot is one QTest test function. A slot ending in _data supplies the rows for the
// test of the same name, which reads them with QFETCH.
class TestListFiles : public QObject {
    Q_OBJECT

private slots:
    // These pin passdigest's output for two inputs. Each digest is 128 hex digits, and the tests
    // below rely on that length when they cut copies of a key.
    void digest()
    {
        // The digest of the empty password is also the key in dec_data and in several opening
        // tests.
        QCOMPARE(Encode::passdigest(""),
                 "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
                 "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"s);
        QCOMPARE(Encode::passdigest("abc"),
                 "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
                 "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"s);
    }

    // The writer output is fixed byte for byte. An empty list writes nothing, and a record with no
    // paths still gets an empty [URI] block.
    void plainForm()
    {
        QCOMPARE(Encode::plainform(printerList), printerPlain);
        QCOMPARE(Encode::plainform({}), ""s);
        QCOMPARE(Encode::plainform({{"a", "b", {}}}),
                 "[App]\n\t[Name]\n\t\ta\n\t[/Name]\n\t[URL]\n\t\tb\n\t[/URL]\n\t[URI]\n\t[/URI]\n[/App]\n\n"s);
    }

    // In the expected text, the hex of "[App]\n" has each zero digit written as a whole copy of
    // the key, while the other digits stay as they are.
    void encryptedForm()
    {
        const std::string key = Encode::passdigest("pw");
        const std::string e = Encode::enc("[App]\n", key);
        // That gives nine ordinary digits plus three 128-digit key copies: 9 + 3 * 128 = 393.
        QCOMPARE(e.size(), std::size_t(393));
        QCOMPARE(e, "5b417" + key + "7" + key + "5d" + key + "a");
        // Empty input gives empty output, with no key copies added.
        QCOMPARE(Encode::enc("", key), ""s);
        // dec takes the key first and the text second. It gives an optional that holds a value
        // when the text reads back.
        QCOMPARE(Decode::dec(key, e), std::optional("[App]\n"s));
    }

    // Each row gives hex text, whether dec accepts it, and the expected bytes. Lower and upper
    // case hex both read, and a key copy stands for a zero digit.
    void dec_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<std::string>("plain");
        // k is the same key that dec passes in, so a copy of k inside a row reads as a digit.
        const std::string k = Encode::passdigest("");
        QTest::newRow("lower") << "41"s << true << "A"s;
        QTest::newRow("upper hex") << "C3A9"s << true << "\u00e9"s;
        // Here "4" followed by the key is the pair 4,0, i.e. byte 0x40, which is "@".
        QTest::newRow("digest is a zero") << "4" + k << true << "@"s;
        // Empty text reads as empty, not as a failure.
        QTest::newRow("empty") << ""s << true << ""s;
        // These rows fail on the hex level: an odd digit count, a blank, a line end, or a
        // character that is not a hex digit.
        QTest::newRow("odd count") << "414"s << false << ""s;
        QTest::newRow("blank") << "41 42"s << false << ""s;
        QTest::newRow("line end") << "41\n"s << false << ""s;
        QTest::newRow("not hex") << "4g"s << false << ""s;
        // These rows are well-formed hex, but their bytes are not valid UTF-8: an overlong form, a
        // surrogate, a code point above U+10FFFF, and a sequence cut short. All of them are
        // refused.
        QTest::newRow("overlong") << "c0af"s << false << ""s;
        QTest::newRow("surrogate") << "eda080"s << false << ""s;
        QTest::newRow("past U+10FFFF") << "f4908080"s << false << ""s;
        QTest::newRow("cut sequence") << "e282"s << false << ""s;
        // A valid four-byte sequence is accepted, so the limits above don't also refuse real
        // supplementary characters.
        QTest::newRow("four bytes") << "f09f9880"s << true << "\U0001F600"s;
    }

    // Decodes with the empty password's digest, matching the k used to build the data rows.
    void dec()
    {
        QFETCH(std::string, text);
        QFETCH(bool, reads);
        QFETCH(std::string, plain);
        const auto got = Decode::dec(Encode::passdigest(""), text);
        // Checked first, so the dereference below only happens when a value is present.
        QCOMPARE(got.has_value(), reads);
        if (reads)
            QCOMPARE(*got, plain);
    }

    // These rows pin the trimming case by case. Text with no tab comes back unchanged, leading
    // blanks after the tabs stay, and of two blanks before a line end one stays.
    void removewhitespace_data()
    {
        QTest::addColumn<std::string>("in");
        QTest::addColumn<std::string>("out");
        QTest::newRow("one trailing blank stays") << "\t\tprinter01  \n"s
                                                  << "printer01 "s;
        QTest::newRow("leading blanks stay") << "\t\t  printer01\n"s
                                             << "  printer01"s;
        QTest::newRow("no tab, unchanged") << "abc\n"s
                                           << "abc\n"s;
        QTest::newRow("empty") << ""s
                               << ""s;
        QTest::newRow("only tabs") << "\t\t\t"s
                                   << ""s;
        // A tab in the middle is enough to trigger the trim: the newline at each end goes, and the
        // inner tab stays.
        QTest::newRow("tab inside keeps ends") << "\na\tb\n"s
                                               << "a\tb"s;
        // With no tab anywhere, even the blanks at both ends are kept.
        QTest::newRow("blanks around no tab") << "  x  "s
                                              << "  x  "s;
    }

    void removewhitespace()
    {
        QFETCH(std::string, in);
        QFETCH(std::string, out);
        // The result is turned into std::string so QCOMPARE compares contents, whatever type
        // removewhitespace returns.
        QCOMPARE(std::string(Decode::removewhitespace(in)), out);
    }

    // Plain texts and what reading them gives: records, or an error.
    void appparse_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<Apps>("apps");
        // Writer output parses back to the records it came from.
        QTest::newRow("printer table") << printerPlain << false << printerList;
        // Tags don't need their own lines, and empty values give empty fields.
        QTest::newRow("hand-made piece") << "[App][Name][/Name][URL][/URL][URI][/URI][/App]"s << false
                                         << Apps{{"", "", {}}};
        // A comma inside a <path> makes the whole text an error.
        QTest::newRow("comma in a path") << "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n"
                                            "\t\t<a,b>\n\t[/URI]\n[/App]\n\n"s
                                         << true << Apps{};
        // An extension counts only when a comma follows it. Here "php" has none and is dropped
        // without an error.
        QTest::newRow("lost comma") << "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n"
                                       "\t\t<status>\n\t\t\thtml,\n\t\t\tphp\n\t[/URI]\n[/App]\n\n"s
                                    << false << Apps{{"n", "u", {{"status", {"html"}}}}};
        const std::string block
                = "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n\t[/URI]\n[/App]";
        // Text before, between and after blocks is skipped, and each complete block gives one
        // record.
        QTest::newRow("text around blocks") << "before\n" + block + "\nbetween\n" + block + "\nafter"s << false
                                            << Apps{{"n", "u", {}}, {"n", "u", {}}};
        // This block lacks [/URL], so the read fails instead of skipping the block.
        QTest::newRow("missing tag") << "[App][Name][/Name][URL][URI][/URI][/App]"s << true << Apps{};
        QTest::newRow("close before open") << "[/App][App]"s << true << Apps{};
        // A block that never closes gives no record and no error.
        QTest::newRow("no close: nothing") << "[App][Name]x"s << false << Apps{};
        // Multi-byte characters right next to a tag are trimmed from the value. "éabcé" reads as
        // "abc" and "😀ué" reads as "u".
        QTest::newRow("multi-byte next to tags")
                << "[App][Name]\u00e9abc\u00e9[/Name][URL]\U0001F600u\u00e9[/URL][URI][/URI][/App]"s << false
                << Apps{{"abc", "u", {}}};
        // A <p> line with no extensions after it gives that path with an empty extension list.
        QTest::newRow("path without extensions")
                << "[App][Name][/Name][URL][/URL][URI]\n<p>\n\t[/URI][/App]"s << false << Apps{{"", "", {{"p", {}}}}};
    }

    void appparse()
    {
        QFETCH(std::string, text);
        QFETCH(bool, fails);
        QFETCH(Apps, apps);
        // appparse gives either the records or a ListError. The test checks which one, then
        // compares the records.
        const auto got = Decode::appparse(text);
        QCOMPARE(std::holds_alternative<ListError>(got), fails);
        if (!fails)
            QVERIFY(std::get<Apps>(got) == apps);
    }

    // An error message must name the file, the record's number counting from 1, and the tag that
    // is missing.
    void errorsNameFileAndFault()
    {
        QTemporaryDir dir;
        // The first block lacks [/URL], so the fault is in record 1. The second block's own gaps
        // are never reached.
        const auto missingTag
                = openBytes(dir, "[App][Name][/Name][URL][URI][/URI][/App]\n[App][Name][/Name][/App]", {}, false);
        QVERIFY(std::holds_alternative<ListError>(missingTag));
        const std::string message = std::get<ListError>(missingTag).message;
        QVERIFY2(message.find("list.cfg") != std::string::npos, message.c_str());
        QVERIFY2(message.find("record 1") != std::string::npos, message.c_str());
        QVERIFY2(message.find("[/URL]") != std::string::npos, message.c_str());

        // A missing file is a ListError whose message begins with "Cannot read ".
        const auto missing = Decode::fileopen(dir.filePath("nothing.cfg").toStdString(), ListKey::encrypted(""));
        QVERIFY(std::holds_alternative<ListError>(missing));
        QVERIFY(std::get<ListError>(missing).message.starts_with("Cannot read "));

        // Opening a directory is also a ListError, not a WrongForm.
        const auto folder = Decode::fileopen(dir.path().toStdString(), ListKey::encrypted(""));
        QVERIFY(std::holds_alternative<ListError>(folder));

        // Bytes that aren't UTF-8 are an error in the plain form, and likewise behind the
        // encrypted form's hex.
        const auto notUtf8 = openBytes(dir, "[App]\xff", {}, false);
        QVERIFY(std::holds_alternative<ListError>(notUtf8));
        QVERIFY(std::holds_alternative<ListError>(openBytes(dir, "4\xff", Encode::passdigest(""), true)));
    }

    // A file that git could not merge holds its conflict markers: said so, not taken for a
    // wrong password or malformed text, in either form and however it is opened.
    void gitConflictMarkers_data()
    {
        // Each row is the whole file's bytes plus the form to open it in, both using the password
        // "pw".
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<bool>("encrypt");
        const std::string key = Encode::passdigest("pw");
        const std::string ours = Encode::enc(printerPlain, key);
        // The two sides hold different texts, as two diverging saves would.
        const std::string theirs = Encode::enc(printerPlain + printerPlain, key);
        QTest::newRow("encrypted") << "<<<<<<< HEAD\n" + ours + "\n=======\n" + theirs + "\n>>>>>>> other\n" << true;
        // The diff3 style adds a base section between the markers. It must be recognised the same
        // way.
        QTest::newRow("encrypted, with the base (diff3)") << "<<<<<<< HEAD\n" + ours + "\n||||||| base\n\n=======\n"
                        + theirs + "\n>>>>>>> other\n" << true;
        // The first record parses before the markers start. The conflict must still be reported,
        // not those records.
        QTest::newRow("plain, a conflict after the first record") << printerPlain + "<<<<<<< HEAD\n" + printerPlain
                        + "=======\n>>>>>>> other\n" << false;
    }

    void gitConflictMarkers()
    {
        QFETCH(std::string, bytes);
        QFETCH(bool, encrypt);
        QTemporaryDir dir;
        // The same bytes are opened three ways: from the file with the key, with unlock from the
        // password alone, and with textopen from bytes in memory.
        const OpenResult opened = openBytes(dir, bytes, Encode::passdigest("pw"), encrypt);
        const std::string path = dir.filePath("list.cfg").toStdString();
        // The message is pinned in full, beginning with the file's path. All three ways of opening
        // must give exactly this text.
        const std::string said = path + " holds git's conflict markers: git could not merge it as a list. Merge it "
                + "with quorndale-cli's merge driver, or take one side with git checkout --ours or " + "--theirs";
        QCOMPARE(std::get<ListError>(opened).message, said);
        // unlock takes a password, not a key, so this path applies only to the password-protected
        // form.
        if (encrypt)
            QCOMPARE(std::get<ListError>(Decode::unlock(path, "pw").opened.result).message, said);
        QCOMPARE(std::get<ListError>(Decode::textopen(bytes, testKey(Encode::passdigest("pw"), encrypt), path)).message,
                 said);
    }

    // The three outcomes of opening, by form and key.
    void outcomes()
    {
        QTemporaryDir dir;
        const std::string key = Encode::passdigest("secret");
        const std::string encrypted = Encode::enc(printerPlain, key);

        // Both the alternative and the records are checked, so a right outcome with wrong records
        // still fails.
        auto isApps = [](const OpenResult &r, const Apps &want) {
            return std::holds_alternative<Apps>(r) && std::get<Apps>(r) == want;
        };
        auto isWrong = [](const OpenResult &r) { return std::holds_alternative<WrongForm>(r); };

        // The right key reads the records.
        QVERIFY(isApps(openBytes(dir, encrypted, key, true), printerList));
        // A wrong key gives WrongForm, not an error.
        QVERIFY(isWrong(openBytes(dir, encrypted, Encode::passdigest("other"), true)));
        // A newline after the hex is not a hex digit, so the whole text is refused as this form.
        QVERIFY(isWrong(openBytes(dir, encrypted + "\n", key, true)));
        QVERIFY(isWrong(openBytes(dir, encrypted, {}, false)));    // encrypted text has no "App"
        QVERIFY(isWrong(openBytes(dir, printerPlain, key, true))); // "[" is no hex digit
        QVERIFY(isApps(openBytes(dir, printerPlain, {}, false), printerList));
        // An empty file in the encrypted form reads as an empty list, whatever the key.
        QVERIFY(isApps(openBytes(dir, "", Encode::passdigest("anything"), true), Apps{}));
        // The plain form needs "App" somewhere. An empty file, or "[app]" in lower case, is not
        // taken as plain.
        QVERIFY(isWrong(openBytes(dir, "", {}, false)));
        QVERIFY(isWrong(openBytes(dir, "[app] lower case", {}, false)));
        // "App" alone is enough to take the text as plain. It has no blocks, so the list is empty.
        QVERIFY(isApps(openBytes(dir, "App", {}, false), Apps{}));

        // CR LF and lone CR are line feeds.
        std::string crlf;
        // Each LF becomes CR LF. The records must come out the same as with LF.
        for (char c : printerPlain)
            crlf += c == '\n' ? "\r\n" : std::string(1, c);
        QVERIFY(isApps(openBytes(dir, crlf, {}, false), printerList));
        std::string cr = printerPlain;
        // Each LF becomes a lone CR. The records must also come out unchanged.
        std::replace(cr.begin(), cr.end(), '\n', '\r');
        QVERIFY(isApps(openBytes(dir, cr, {}, false), printerList));
    }

    // The encrypted form read in pieces of every size from 1 to 140 bytes: piece ends fall at
    // every offset of the first copies of the key, and wherever the file ends.
    void readInPieces_data()
    {
        QTest::addColumn<std::string>("bytes");
        // The meaning of the index follows from the checks in readInPieces: 0 holds Apps, 2 holds
        // a ListError, and 1 is the outcome a wrong key gives.
        QTest::addColumn<int>("outcome"); // the index in OpenResult
        const std::string key = Encode::passdigest("other");
        QCOMPARE(key.substr(0, 2), "25"s); // a cut copy of it at the end reads as "%"
        const std::string list = Encode::enc(printerPlain, key);
        QTest::newRow("records") << list << 0;
        // Two key digits at the end form a complete hex pair. The extra character lands outside
        // every block, so the records still read.
        QTest::newRow("cut copy of the key at the end") << list + key.substr(0, 2) << 0;
        // One digit alone leaves an odd count, so the text is not read as this form.
        QTest::newRow("cut copy of the key, odd count") << list + key.substr(0, 1) << 1;
        QTest::newRow("all but the key's last digit") << list + key.substr(0, 127) << 1;
        // A key copy followed by "a" is the pair 0,a, a newline after the last block, so the
        // records still read.
        QTest::newRow("key and a digit at the end") << list + key + "a" << 0;
        QTest::newRow("another key") << Encode::enc(printerPlain, Encode::passdigest("pw")) << 1;
        // CR and LF are not hex digits, so the encrypted form refuses them instead of treating
        // them as line ends.
        QTest::newRow("CR LF at the end") << list + "\r\n" << 1;
        // Bad UTF-8 is a ListError even at the very end, after every piece has read well.
        QTest::newRow("not UTF-8 at the end") << list + "\xff" << 2;
        QTest::newRow("UTF-8 cut at the end") << list + "\xe2\x82" << 2;
    }

    void readInPieces()
    {
        QFETCH(std::string, bytes);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath("list.cfg");
        writeAll(path, bytes);
        const std::string key = Encode::passdigest("other");
        // The whole-text result is what every piece size must match.
        const OpenResult whole = Decode::textopen(bytes, ListKey::encrypted(key), path.toStdString());
        QCOMPARE(int(whole.index()), outcome);
        // Piece sizes run past the 128-digit key length, so some piece boundary falls at each
        // offset within the first key copies.
        for (std::size_t piece = 1; piece <= 140; ++piece) {
            // The third argument is the piece size in bytes.
            const OpenResult got = Decode::openfile(path.toStdString(), ListKey::encrypted(key), piece).result;
            QCOMPARE(int(got.index()), outcome);
            if (outcome == 0)
                QVERIFY(std::get<Apps>(got) == printerList);
            // For an error, the message itself must match, not only the kind of outcome.
            if (outcome == 2)
                QCOMPARE(std::get<ListError>(got).message, std::get<ListError>(whole).message);
        }
    }

    // The plain form read in pieces of 1 to 60 bytes gives what it gives read whole: piece ends
    // fall inside tags, line ends, git's markers and UTF-8 sequences. visitfile sees the
    // records that openfile gives.
    void plainReadInPieces_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<int>("outcome"); // the index in OpenResult
        // A block written by hand, with blanks around the name and the tags run together, placed
        // between writer blocks.
        const std::string handMade = "[App][Name] x [/Name][URL]u[/URL][URI]<p>e,[/URI][/App]";
        QTest::newRow("writer's layout") << printerPlain + printerPlain << 0;
        QTest::newRow("hand-made block between") << printerPlain + handMade + "\n" + printerPlain << 0;
        QTest::newRow("CR LF") << QString::fromStdString(printerPlain).replace("\n", "\r\n").toStdString() << 0;
        QTest::newRow("lone CR") << QString::fromStdString(printerPlain).replace("\n", "\r").toStdString() << 0;
        // The "[/Ap" and "[App" fragments outside the blocks are skipped.
        QTest::newRow("text around blocks") << "before [/Ap\n" + printerPlain + "after [App" << 0;
        QTest::newRow("App alone") << "xx App yy"s << 0;
        QTest::newRow("no App") << "[Ap p]\n[/Name]"s << 1;
        // A close tag before any open tag is an error, even though a good block follows.
        QTest::newRow("close before a writer's block") << "[/App]\n" + printerPlain << 2;
        // The first 40 bytes of a block at the end never close. It is dropped, and the first
        // record still reads.
        QTest::newRow("block without its close") << printerPlain + printerPlain.substr(0, 40) << 0;
        QTest::newRow("conflict after the first record") << printerPlain + "<<<<<<< HEAD\n" + printerPlain
                        + "=======\n>>>>>>> other\n" << 2;
        // The conflict is reported even though bytes that aren't UTF-8 come after the markers.
        QTest::newRow("conflict, then not UTF-8") << printerPlain + "<<<<<<< HEAD\n" + printerPlain + "\xff" << 2;
        // The value breaks off at a lone UTF-8 lead byte, so the next "[" makes that sequence
        // invalid.
        QTest::newRow("not UTF-8 in a value") << printerPlain + "[App]\n\t[Name]\n\t\tn\xc3" + printerPlain << 2;
        QTest::newRow("UTF-8 cut at the end") << printerPlain + "\xe2\x82" << 2;
    }

    void plainReadInPieces()
    {
        QFETCH(std::string, bytes);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const std::string path = dir.filePath("list.cfg").toStdString();
        writeAll(QString::fromStdString(path), bytes);
        // The whole-text result is the reference for each piece size and for visitfile.
        const OpenResult whole = Decode::textopen(bytes, ListKey::plain(), path);
        QCOMPARE(int(whole.index()), outcome);
        // Collects the records visitfile hands over. Since start empties the list, it holds only
        // the records reported after the last start call.
        struct Gather : Decode::RecordVisitor {
            Apps apps;
            void start() override { apps.clear(); }
            void record(const AppRecord &app) override { apps.push_back(app); }
        };
        for (std::size_t piece = 1; piece <= 60; ++piece) {
            const OpenResult got = Decode::openfile(path, ListKey::plain(), piece).result;
            QCOMPARE(int(got.index()), outcome);
            // When the whole text gives records, every piece size must give the same records.
            if (const auto *apps = std::get_if<Apps>(&whole))
                QCOMPARE(std::get<Apps>(got), *apps);
            if (const auto *error = std::get_if<ListError>(&whole))
                QCOMPARE(std::get<ListError>(got).message, error->message);
        }
        Gather gathered;
        // The index of visitfile's result is checked against the same outcome numbers. In the
        // success case it holds a count of records, not the records themselves.
        const Decode::VisitResult visited = Decode::visitfile(path, ListKey::plain(), gathered);
        QCOMPARE(int(visited.index()), outcome);
        if (const auto *apps = std::get_if<Apps>(&whole)) {
            // The count visitfile returns must equal the number of records the visitor received.
            QCOMPARE(std::get<std::size_t>(visited), apps->size());
            QCOMPARE(gathered.apps, *apps);
        }
    }

    // A wrong key stops the read at the first piece: a byte that isn't UTF-8 further on is
    // never reached, where the right key reads up to it.
    void wrongKeyStopsEarly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.cfg");
        const std::string key = Encode::passdigest("secret");
        // A hundred records, encrypted, run past 100 pieces of 4096 bytes. This leaves many pieces
        // before the bad byte at the end.
        const std::string encrypted = Encode::enc(Encode::plainform(Apps(100, printerList.front())), key);
        QVERIFY(encrypted.size() > 100 * 4096);
        // The trailing 0xff is the only fault, and it sits in the last piece.
        writeAll(path, encrypted + "\xff");
        // With the wrong key the result is WrongForm, not the UTF-8 error. The read must therefore
        // have stopped before reaching the last piece.
        const auto wrong = Decode::openfile(path.toStdString(), ListKey::encrypted(Encode::passdigest("other")), 4096);
        QVERIFY(std::holds_alternative<WrongForm>(wrong.result));
        // The right key reads every piece and reaches the bad byte.
        const auto right = Decode::openfile(path.toStdString(), ListKey::encrypted(key), 4096);
        QVERIFY(std::holds_alternative<ListError>(right.result));
        const std::string message = std::get<ListError>(right.result).message;
        QVERIFY2(message.find("not UTF-8") != std::string::npos, message.c_str());
    }

    void roundTrips()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("round.cfg");
        // The values cover blanks, multi-byte characters, URL punctuation, a blank inside an
        // extension, and a path with no extensions.
        const Apps apps{{"Zeta \u00e9\U0001F600", "host:8080/x?y=1", {{"a b", {"x", "y z"}}, {"c", {}}}},
                        {"n", "u", {}},
                        {"alpha", "h", {{"p", {}}}}};
        const std::string key = Encode::passdigest("pw");
        // The same file is rewritten in each form and read back with the matching key.
        for (bool encrypt : {true, false}) {
            // writeout returns something empty on success, so a false value means the save worked.
            QVERIFY(!Encode::writeout(apps, path.toStdString(), testKey(key, encrypt)));
            const auto back = Decode::fileopen(path.toStdString(), testKey(key, encrypt));
            QVERIFY(std::holds_alternative<Apps>(back));
            QVERIFY(std::get<Apps>(back) == apps);
        }
        // Writing an empty list leaves an empty file in both forms.
        QVERIFY(!Encode::writeout({}, path.toStdString(), ListKey::encrypted(key)));
        QCOMPARE(readAll(path), ""s);
        QVERIFY(!Encode::writeout({}, path.toStdString(), ListKey::plain()));
        QCOMPARE(readAll(path), ""s);
    }

    void newFilesArePrivate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("new.cfg");
        // A new file is created with permission bits 0600.
        QVERIFY(!Encode::writeout(printerList, path.toStdString(), ListKey::encrypted(Encode::passdigest(""))));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the permission bits are compared, masking off the file-type bits.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // An existing file keeps its mode.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        // Rewriting an existing file keeps its 0640 bits instead of resetting them to 0600.
        QVERIFY(!Encode::writeout({}, path.toStdString(), ListKey::encrypted(Encode::passdigest(""))));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
    }

    void symlinkIsWrittenThrough()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("target.cfg");
        const QString link = dir.filePath("link.cfg");
        writeAll(target, "old");
        QVERIFY(QFile::link(target, link));
        // Writing through the link must replace the target's contents and leave the link as a
        // link.
        QVERIFY(!Encode::writeout(printerList, link.toStdString(), ListKey::plain()));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readAll(target), printerPlain);
    }

    void failedSaveKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("keep.cfg");
        writeAll(path, "old content");
        // A file size limit makes the write fail half-way, even for root.
        ::signal(SIGXFSZ, SIG_IGN);
        // The old limit is kept so it can be restored as soon as the save returns.
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // With a 4096-byte cap, the 50 encrypted records below can't fit. The write fails
        // part-way.
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const Apps many(50, printerList.front());
        const auto error = Encode::writeout(many, path.toStdString(), ListKey::encrypted(Encode::passdigest("")));
        ::setrlimit(RLIMIT_FSIZE, &old);
        // writeout reports the failure as an error with a message.
        QVERIFY(error);
        // The message names the file and the system's reason.
        QVERIFY2(error->message.find("keep.cfg: file too large") != std::string::npos, error->message.c_str());
        // The old file keeps its bytes, so the failed save never touched it in place.
        QCOMPARE(readAll(path), "old content"s);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.cfg"}); // no temporary left

        // A path inside a directory that doesn't exist gives an error.
        QVERIFY(Encode::writeout(printerList, dir.filePath("gone/x.cfg").toStdString(), ListKey::encrypted({})));
        QVERIFY(Encode::writeout({}, dir.path().toStdString(), ListKey::encrypted({}))); // a folder is no file
    }

    // A sealed list opens with its password only, in its own form; each save is new bytes,
    // and nothing of the records shows in them.
    void sealedList()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("sealed.cfg").toStdString();
        // makeKey gives either a ListKey or something else. The test requires the key.
        auto made = makeKey(Form::Sealed, "s3cret");
        QVERIFY(std::holds_alternative<ListKey>(made));
        const ListKey key = std::get<ListKey>(made);
        QVERIFY(!Encode::writeout(printerList, path, key));
        const std::string first = readAll(QString::fromStdString(path));
        QVERIFY(!Encode::writeout(printerList, path, key));
        const std::string second = readAll(QString::fromStdString(path));
        // Two saves of the same records with the same key give different bytes.
        QVERIFY(first != second);
        // A sealed file starts with a fixed header line.
        QVERIFY(first.starts_with("Quorndale sealed list v1\n"));
        // Neither the record text nor the password nor its digest appears in the saved bytes.
        for (const std::string &secret : {"printer01"s, "status"s, Encode::passdigest("s3cret"), "s3cret"s})
            QVERIFY2(second.find(secret) == std::string::npos, secret.c_str());

        // unlock returns both the key it found and what opening gave.
        const Decode::Unlocked right = Decode::unlock(path, "s3cret");
        QCOMPARE(right.key.form(), Form::Sealed);
        QCOMPARE(std::get<Apps>(right.opened.result), printerList);
        // The password is case-sensitive: "S3cret" does not open the file.
        QVERIFY(std::holds_alternative<WrongForm>(Decode::unlock(path, "S3cret").opened.result));
        // The password's digest used as an encrypted-form key does not open a sealed file.
        QVERIFY(std::holds_alternative<WrongForm>(
                Decode::fileopen(path, ListKey::encrypted(Encode::passdigest("s3cret")))));
        // The import's try-order goes straight to the password, not through the plain form.
        QCOMPARE(std::get<Apps>(Decode::importopen(path, "s3cret").opened.result), printerList);
        // An empty list is sealed too, and carries its password.
        QVERIFY(!Encode::writeout({}, path, key));
        // The empty list keeps its password: the empty password gives WrongForm, while the real
        // one gives an empty list.
        QVERIFY(std::holds_alternative<WrongForm>(Decode::unlock(path, "").opened.result));
        QCOMPARE(std::get<Apps>(Decode::unlock(path, "s3cret").opened.result), Apps{});
    }

    // Each form's row says what callers ask of it, and matches what its files are: a file is
    // recognised by its mark only in a marked form, a form that authenticates is the one whose
    // failure may be damage, and a slow key is the derived one.
    void formRows_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("authenticates");
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<QString>("notTaken");
        // The columns are: name, password needed, slow key, authenticates, the wrong-password
        // text, and the not-taken text. Only the sealed row sets all three flags.
        QTest::newRow("plain") << Form::Plain << "plain form" << false << false << false << "Wrong Password"
                               << "not a list file in the plain form";
        QTest::newRow("encrypted") << Form::Encrypted << "encrypted form" << true << false << false << "Wrong Password"
                                   << "wrong password, or not a list file in the encrypted form";
        QTest::newRow("sealed") << Form::Sealed << "sealed form" << true << true << true
                                << "Wrong Password, or the file is damaged"
                                << "wrong password, or the sealed list is damaged";
    }

    void formRows()
    {
        QFETCH(Form, form);
        QFETCH(QString, name);
        QFETCH(bool, password);
        QFETCH(bool, slow);
        QFETCH(bool, authenticates);
        QFETCH(QString, wrong);
        QFETCH(QString, notTaken);
        const FormRow &row = rowOf(form);
        // The row's strings have explicit sizes, so each is converted with its size instead of
        // relying on a terminator.
        QCOMPARE(QString::fromUtf8(row.name.data(), qsizetype(row.name.size())), name);
        QCOMPARE(row.password, password);
        QCOMPARE(row.slowKey, slow);
        QCOMPARE(row.authenticates, authenticates);
        QCOMPARE(QString::fromUtf8(row.wrongPassword.data(), qsizetype(row.wrongPassword.size())), wrong);
        QCOMPARE(QString::fromUtf8(row.notTaken.data(), qsizetype(row.notTaken.size())), notTaken);

        QTemporaryDir dir;
        const std::string path = dir.filePath("list.cfg").toStdString();
        auto made = makeKey(form, "pw");
        QVERIFY(std::holds_alternative<ListKey>(made));
        const ListKey key = std::get<ListKey>(made);
        QCOMPARE(key.form(), form);
        QCOMPARE(passwordOpens(key, "pw"), true);
        // Only a form without a password opens with any password.
        QCOMPARE(passwordOpens(key, "px"), !password);
        QVERIFY(!Encode::writeout(printerList, path, key));
        const std::string bytes = readAll(QString::fromStdString(path));
        // Reading the mark from bytes must give this form exactly when the row says the form is
        // marked.
        QCOMPARE(markedForm(bytes), row.marked ? std::optional(form) : std::nullopt);
        // Reading the mark from the file must agree with reading it from the bytes.
        QCOMPARE(Decode::markedForm(path), markedForm(bytes));
        // The empty list's file holds the password only where the row says so.
        QVERIFY(!Encode::writeout({}, path, key));
        // This opens the empty list's file with a password it wasn't saved with.
        const bool anyOpens = std::holds_alternative<Apps>(Decode::unlock(path, "other").opened.result);
        // A wrong password is refused only when the form takes a password and its row keeps the
        // password for an empty list.
        QCOMPARE(anyOpens, !(password && row.emptyListKeepsPassword));
        // Only giving up what authenticates is weakening.
        for (const Form to : {Form::Plain, Form::Encrypted, Form::Sealed})
            QCOMPARE(weakens(form, to), authenticates && !rowOf(to).authenticates);
    }

    // A new list is in the encrypted form under the empty password.
    void newListKey()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("new.cfg").toStdString();
        // The global function is named with :: because the test slot of the same name hides it
        // here.
        QCOMPARE(::newListKey().form(), Form::Encrypted);
        QVERIFY(!Encode::writeout(printerList, path, ::newListKey()));
        const Decode::Unlocked opened = Decode::unlock(path, "");
        QCOMPARE(std::get<Apps>(opened.opened.result), printerList);
        // unlock must find a key that compares the same as a fresh new-list key.
        QVERIFY(opened.key.sameAs(::newListKey()));
    }

    // The plain form made while reading, for printing, is what the writer makes of the records
    // that opening gives, and every other outcome is opening's: for blocks the writer laid
    // out and blocks it didn't, in both forms, in pieces that cut copies of the key, and in
    // a list whose plain form fills several of the pieces it is held in.
    void plainFormAsOpened_data()
    {
        QTest::addColumn<std::string>("text"); // the plain text
        const std::string block
                = "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n\t[/URI]\n[/App]";
        QTest::newRow("writer's layout") << printerPlain;
        QTest::newRow("empty") << ""s;
        QTest::newRow("hand-made piece") << "[App][Name][/Name][URL][/URL][URI][/URI][/App]"s;
        QTest::newRow("text around blocks") << "before\n" + block + "\nbetween\n" + block + "\nafter"s;
        // Two blocks with no blank line between them, as the writer would not lay them out.
        QTest::newRow("writer's block without its empty line") << block + block + "\n"s;
        // A blank at the end of a value must come out as opening gives it.
        QTest::newRow("blank at a value's end") << "[App]\n\t[Name]\n\t\tn \n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n"
                                                   "\t[URI]\n\t[/URI]\n[/App]\n\n"s;
        QTest::newRow("lost comma") << "[App]\n\t[Name]\n\t\tn\n\t[/Name]\n\t[URL]\n\t\tu\n\t[/URL]\n\t[URI]\n"
                                       "\t\t<status>\n\t\t\thtml,\n\t\t\tphp\n\t[/URI]\n[/App]\n\n"s;
        QTest::newRow("CR LF") << QString::fromStdString(printerPlain).replace("\n", "\r\n").toStdString();
        QTest::newRow("missing tag") << printerPlain + "[App][Name][/Name][URL][URI][/URI][/App]"s;
        QTest::newRow("close before open") << printerPlain + "[/App][App]"s;
        QTest::newRow("not UTF-8") << printerPlain + "\xff"s;
        // 5000 records give more than twice 256 KiB of plain text.
        std::string many = Encode::plainform(Apps(5000, printerList.front()));
        QVERIFY(many.size() > 2 * (std::size_t(256) << 10));
        QTest::newRow("several pieces") << many;
        // A block written by hand is put in the middle of the large text.
        many.insert(many.size() / 2, "[App][Name] x [/Name][URL][/URL][URI]<p>e,[/URI][/App]\n");
        QTest::newRow("several pieces, a hand-made block between") << many;
    }

    void plainFormAsOpened()
    {
        QFETCH(std::string, text);
        QTemporaryDir dir;
        const std::string path = dir.filePath("list.cfg").toStdString();
        const std::string digest = Encode::passdigest("pw");
        // Outcomes must be of the same kind. Errors must agree on the message. Records are
        // compared as the writer's plain form of what opening gave. WrongForm needs no further
        // check.
        auto same = [](const Decode::PlainFormResult &got, const OpenResult &want) {
            if (got.index() != want.index())
                return false;
            if (const auto *error = std::get_if<ListError>(&want))
                return std::get<ListError>(got).message == error->message;
            if (const auto *apps = std::get_if<Apps>(&want))
                return joined(std::get<Decode::PlainForm>(got)) == Encode::plainform(*apps);
            return true;
        };
        // Pieces of 100 bytes cut copies of the key; the large texts take long in them.
        std::vector<std::size_t> chunks{Decode::defaultChunkSize};
        // Small texts are also read in 100-byte pieces, which cut key copies. The large texts take
        // too long this way.
        if (text.size() < 10000)
            chunks.push_back(100);
        for (bool encrypt : {false, true}) {
            const ListKey key = testKey(digest, encrypt);
            // The encrypted rows wrap the same text with the digest of "pw".
            const std::string bytes = encrypt ? Encode::enc(text, digest) : text;
            writeAll(QString::fromStdString(path), bytes);
            // Opening the file gives the outcome that each plain-form reading must reproduce.
            const OpenResult want = Decode::fileopen(path, key);
            // textplainform works on bytes in memory, and plainform works on the file in pieces.
            // Both must match opening.
            QVERIFY(same(Decode::textplainform(bytes, key, path), want));
            for (std::size_t chunk : chunks)
                QVERIFY2(same(Decode::plainform(path, key, chunk), want), encrypt ? "encrypted" : "plain");
        }
        // Sealed: what the plain form reads, under the key it was sealed with.
        static const ListKey sealed = std::get<ListKey>(makeKey(Form::Sealed, "pw"));
        // Only text that reads as records in the plain form is sealed and checked.
        if (const auto apps = Decode::textopen(text, ListKey::plain(), path); std::holds_alternative<Apps>(apps)) {
            QVERIFY(!Encode::writeout(std::get<Apps>(apps), path, sealed));
            QVERIFY(same(Decode::plainform(path, sealed), Decode::fileopen(path, sealed)));
        }
    }

    // Opened with a password, in the file's own form, as unlock opens it.
    void plainFormUnlocked()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("list.cfg").toStdString();
        for (Form form : {Form::Encrypted, Form::Sealed}) {
            QVERIFY(!Encode::writeout(printerList, path, std::get<ListKey>(makeKey(form, "pw"))));
            // unlockPlainform finds the file's form from the password alone.
            const Decode::UnlockedPlainForm right = Decode::unlockPlainform(path, "pw");
            QCOMPARE(right.key.form(), form);
            QCOMPARE(joined(std::get<Decode::PlainForm>(right.result)), printerPlain);
            const Decode::UnlockedPlainForm wrong = Decode::unlockPlainform(path, "px");
            QVERIFY(std::holds_alternative<WrongForm>(wrong.result));
            // A wrong password still reports the form the file is in.
            QCOMPARE(wrong.key.form(), form);
        }
        // For a missing file, the message starts with the path followed by a colon and the reason.
        const Decode::UnlockedPlainForm missing = Decode::unlockPlainform(path + ".none", "pw");
        QVERIFY(std::get<ListError>(missing.result).message.starts_with("Cannot read " + path + ".none: "));
    }

    // The held plain form gives back what it was given, in order: in memory, in a memory
    // file, and when the memory file refuses more part-way (a file-size limit set after it
    // was made), the rest held in memory.
    void plainFormHeld_data()
    {
        QTest::addColumn<bool>("limited");
        QTest::addColumn<std::size_t>("limitFrom"); // bytes given before the file-size limit comes
        // Rows: no limit; a limit set before the first piece; or a limit set once 200000 bytes
        // have been given.
        QTest::newRow("memory file") << false << std::size_t(0);
        QTest::newRow("limit from the start") << true << std::size_t(0);
        QTest::newRow("limit reached part-way") << true << std::size_t(200000);
    }

    void plainFormHeld()
    {
        QFETCH(bool, limited);
        QFETCH(std::size_t, limitFrom);
        std::string text;
        // Lines are a number plus i % 97 x's. Every 1000th line has 1000 times as many x's, until
        // the text passes 1000000 bytes.
        for (int i = 0; text.size() < 1000000; ++i)
            text += std::to_string(i) + std::string(std::size_t(i % 97) * (i % 1000 == 0 ? 1000 : 1), 'x') + "\n";
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        Decode::PlainForm held;
        // Piece sizes follow n = n * 7 % 5003 + 1: 1, 8, 57, 400, 2801, 4596 and so on, so pieces
        // range from 1 to 5003 bytes.
        for (std::size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 5003 + 1) {
            // The limit is set only once, at the first piece at or past limitFrom. Clearing
            // limited stops it from being set again.
            if (limited && at >= limitFrom) {
                rlimit small = old;
                // A 150000-byte cap makes the memory file refuse more part-way, and the rest must
                // be held in memory.
                small.rlim_cur = 150000;
                QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
                limited = false;
            }
            held.append(std::string_view(text).substr(at, n));
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The pieces must come back whole and in order, whichever way they were held.
        QCOMPARE(joined(held), text);
        // A writer that refuses is handed nothing more.
        int calls = 0;
        // The callback returns false on its second call. forEach must stop there and report false.
        QVERIFY(!held.forEach([&](std::string_view) { return ++calls < 2; }));
        QCOMPARE(calls, 2);
        // After the move, the new object must give back the same text.
        Decode::PlainForm moved = std::move(held);
        QCOMPARE(joined(moved), text);
    }

    // The fast path reads every block the writer writes, so that a field added to the
    // layout without the fast path learning it shows here, not as a slow read.
    void writerOutputTakesTheFastPath_data()
    {
        QTest::addColumn<AppRecord>("record");
        QTest::newRow("printer") << printerList[0];
        QTest::newRow("no paths") << AppRecord{"n", "u", {}};
        // Empty name, URL, path and a single empty extension.
        QTest::newRow("empty values") << AppRecord{"", "", {{"", {""}}}};
        QTest::newRow("blanks inside, multibyte") << AppRecord{"a b \u00e9", "h\u00f6st/x y", {{"p q", {"e f"}}}};
        QTest::newRow("many") << AppRecord{"n", "u", {{"a", {"1", "2", "3"}}, {"b", {}}, {"c", {"4"}}}};
    }

    void writerOutputTakesTheFastPath()
    {
        QFETCH(AppRecord, record);
        std::string block;
        // appendRecord writes one record in the writer's layout.
        Layout::appendRecord(block, record);
        // This cuts the block right after the record's close tag, dropping anything after it such
        // as the blank line.
        block.resize(block.rfind(Layout::recordClose) + Layout::recordClose.size());
        // writerLayoutRecord must recognise the block and give back the same record. An empty
        // optional means the fast path didn't take it.
        QCOMPARE(Decode::writerLayoutRecord(block), std::optional(record));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestListFiles)
#include "tst_listfiles.moc"
