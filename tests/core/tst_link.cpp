// Composing links and reading the port entry.
#include "link.h"

#include <QTest>

#include <optional>
#include <string>

using namespace std::string_literals;
using OptString = std::optional<std::string>;
// Lets QTest columns and QFETCH carry std::string and optional text. The rows pass std::string
// values directly, rather than QString.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(OptString)

namespace {

// The values of the scheme choice.
const std::string none = " ";
const std::string http = "http://";
const std::string https = "https://";

// An absent path or extension in the compose rows, and a text that is no number in the readport
// rows.
const OptString no = std::nullopt;

} // namespace

class TestLink : public QObject {
    Q_OBJECT

private slots:
    // When the port fails to read, the window empties the port entry and the next poll
    // composes again with it blank: `next` is that link.
    void compose_data()
    {
        // The column order must match the order in which row streams its values, or QTest rejects
        // the row.
        QTest::addColumn<std::string>("prefix");
        QTest::addColumn<std::string>("url");
        QTest::addColumn<std::string>("port");
        QTest::addColumn<OptString>("path");
        QTest::addColumn<OptString>("extension");
        QTest::addColumn<std::string>("link");
        QTest::addColumn<bool>("portFailed");
        QTest::addColumn<std::string>("next");

        // The last two arguments default to no failure and an empty next link. The next link is
        // checked only in rows that set failed.
        auto row = [](const char *tag, std::string prefix, std::string url, std::string port, OptString path,
                      OptString extension, std::string link, bool failed = false, std::string next = {}) {
            QTest::newRow(tag) << prefix << url << port << path << extension << link << failed << next;
        };
        row("https, path and extension", https, "printer01", "", "status", "html", "https://printer01/status.html");
        row("none, port, path", none, "printer01/", "81", "status", no, "printer01:81/status");
        row("http, path", http, "printer01/", "", "status", no, "http://printer01/status");
        row("port with blanks and a leading zero", http, "printer01/admin/", " 080 ", no, no,
            "http://printer01/admin:80");
        // Only one trailing slash is taken off for the port. "printer01//" with port 81 keeps the
        // first slash and gives "printer01/:81".
        row("only one slash gives way to the port", none, "printer01//", "81", no, no, "printer01/:81");
        // With a path, the slash stays as the path's separator even though the port fails.
        row("bad port, path", https, "printer01/", "80a", "status", no, "https://printer01/status", true,
            "https://printer01/status");
        // With no path, the failed port still takes off the trailing slash. After the entry is
        // emptied, the blank port leaves the slash, so the link gains it back one poll later.
        row("bad port drops the slash for one poll", https, "printer01/", "80a", no, no, "https://printer01", true,
            "https://printer01/");
        // Readport accepts a minus sign, so "-5" is not a failure, and the link carries it as
        // given.
        row("negative port", https, "printer01", "-5", no, no, "https://printer01:-5");

        row("blank port keeps the slash", https, "printer01/", " \t\u3000", no, no, "https://printer01/");
        row("bad port without a slash", https, "printer01", "x", no, no, "https://printer01", true,
            "https://printer01");
        row("port in Arabic-Indic digits", http, "printer01", "\u0668\u0661", "status", "php",
            "http://printer01:81/status.php");
        row("extension without a path counts nothing", https, "printer01", "", no, "html", "https://printer01");
        // An absent extension adds nothing, but an empty one still adds its dot: nullopt and ""
        // are different cases.
        row("empty extension still gets its dot", https, "printer01", "", "status", "", "https://printer01/status.");
        row("path after a URL ending in a slash", https, "printer01/", "", "status", no, "https://printer01/status");
        row("path when everything else is empty", none, "", "", "status", no, "/status");
        row("port when everything else is empty", none, "", "81", no, no, ":81");
        row("prefix trimmed of any white space", "\u00a0http://\u2003", "printer01", "", no, no, "http://printer01");
        // Only the prefix and the port are trimmed. The URL, path and extension keep their inner
        // and outer blanks.
        row("URL, path and extension verbatim", none, " printer 01 ", "", " a b ", " c ", " printer 01 / a b . c ");
        row("non-ASCII values", https, "drucker\u00e9/", "", "\u00fcbersicht", "\u6587", "https://drucker\u00e9/\u00fcbersicht.\u6587");
    }

    void compose()
    {
        QFETCH(std::string, prefix);
        QFETCH(std::string, url);
        QFETCH(std::string, port);
        QFETCH(OptString, path);
        QFETCH(OptString, extension);
        QFETCH(std::string, link);
        QFETCH(bool, portFailed);
        QFETCH(std::string, next);

        const Link::Composed got = Link::compose(prefix, url, port, path, extension);
        QCOMPARE(got.link, link);
        QCOMPARE(got.portFailed, portFailed);
        if (portFailed) {
            // This repeats what the window does after a failed port: it composes again with an
            // empty port entry. That second link must not fail as well.
            const Link::Composed after = Link::compose(prefix, url, "", path, extension);
            QCOMPARE(after.link, next);
            QVERIFY(!after.portFailed);
        }
    }

    // The text that comes back is normalised. Leading zeros and a plus sign are dropped, "-0"
    // becomes "0", and digits of any script become ASCII.
    void readport_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<OptString>("number");

        auto row = [](const char *tag, std::string text, OptString number) {
            QTest::newRow(tag) << text << number;
        };
        row("plain", "80", "80");
        row("zero", "0", "0");
        row("leading zeros", "00080", "80");
        row("only zeros", "000", "0");
        row("plus", "+5", "5");
        row("minus", "-5", "-5");
        row("minus zero", "-0", "0");
        row("minus with leading zeros", "-007", "-7");
        row("plus zero", "+00", "0");
        row("Arabic-Indic", "\u0668\u0660", "80");
        row("Extended Arabic-Indic", "\u06f4\u06f4\u06f3", "443");
        row("Devanagari", "\u096e\u0966\u096e\u0966", "8080");
        row("full-width", "\uff18\uff10", "80");
        row("full-width with sign", "-\uff10\uff15", "-5");
        row("outside the BMP", "\U0001D7D6\U0001D7CE", "80"); // mathematical bold digits
        row("scripts mixed", "8\u0660\u0968", "802");
        // An underscore is allowed only as a single separator with a digit on each side. The rows
        // after this one reject every other place for it.
        row("underscore", "8_0", "80");
        row("underscores", "1_000_000", "1000000");
        row("underscore between other digits", "\u0668_\u0660", "80");
        row("underscore after a sign", "-_8", no);
        row("double underscore", "8__0", no);
        row("leading underscore", "_80", no);
        row("trailing underscore", "80_", no);
        row("lone underscore", "_", no);
        // All thirty digits come back unchanged. The result is text, so it has no integer range to
        // overflow.
        row("30 digits", "123456789012345678901234567890", "123456789012345678901234567890");
        row("30 digits, negative, padded", "-000123456789012345678901234567890", "-123456789012345678901234567890");
        row("blanks around", "  81 ", "81");
        row("tabs and line ends around", "\t81\r\n", "81");
        row("non-ASCII space around", "\u00a0\u300081\u2003\u2029", "81");
        // The literal is split so that the escape ends after 1c. Otherwise the 8 and 1 would be
        // read as more hex digits of the same escape.
        row("information separator around", "\x1c" "81\x1f", "81");
        row("empty", "", no);
        row("blanks only", "   ", no);
        row("non-ASCII blanks only", "\u00a0\u3000", no);
        row("sign only", "-", no);
        row("two signs", "+-5", no);
        row("blank after the sign", "- 5", no);
        row("blank inside", "8 0", no);
        row("letter after", "80a", no);
        row("hex", "0x50", no);
        row("decimal point", "8.0", no);
        row("exponent", "1e3", no);
        // These characters are numeric in Unicode but are not decimal digits, so each of them is
        // rejected.
        row("superscript digit", "8\u00b2", no);
        row("circled digit", "\u2460", no);
        row("roman numeral", "\u2167", no);
        row("fraction", "\u00bd", no);
        row("zero-width space", "\u200b" "80", no);
        row("invalid UTF-8", "8\xff", no);
        // The s suffix keeps the NUL inside the string. Without it, the text would end after the 8
        // and the row would test "8" instead.
        row("NUL", "8\0"s, no);
    }

    void readport()
    {
        QFETCH(std::string, text);
        QFETCH(OptString, number);
        QCOMPARE(Link::readport(text), number);
    }

    // Whether a link tells the opener what it is: a scheme, not a host and its port.
    void namesScheme_data()
    {
        // A colon alone does not name a scheme. When a port number follows the colon it counts as
        // host and port, and a first character that is a colon or a digit names nothing.
        QTest::addColumn<std::string>("link");
        QTest::addColumn<bool>("names");
        QTest::newRow("https") << "https://printer01/status"s << true;
        QTest::newRow("mailto") << "mailto:admin@example.org"s << true;
        QTest::newRow("none") << "printer01/status"s << false;
        QTest::newRow("host and port") << "printer01:81/status"s << false;
        QTest::newRow("host and port alone") << "printer01:81"s << false;
        QTest::newRow("host and negative port") << "printer01:-5"s << false;
        QTest::newRow("colon first") << ":x"s << false;
        QTest::newRow("digit first") << "1a:b"s << false;
        QTest::newRow("empty") << ""s << false;
    }

    void namesScheme()
    {
        QFETCH(std::string, link);
        QFETCH(bool, names);
        QCOMPARE(Link::namesScheme(link), names);
    }

    // Strip takes off Unicode blanks such as NBSP and the ideographic space at either end. Invalid
    // UTF-8 bytes and the zero-width space, which is not counted as a blank, stay in place.
    void stripKeepsOtherBytes()
    {
        QCOMPARE(Link::strip(" "), ""s);
        QCOMPARE(Link::strip("\u3000 https:// \u00a0"), "https://"s);
        QCOMPARE(Link::strip(" \xff a\xe2\x80 "), "\xff a\xe2\x80"s);
        QCOMPARE(Link::strip("\u200bx\u200b"), "\u200bx\u200b"s);
    }
};

QTEST_APPLESS_MAIN(TestLink)
#include "tst_link.moc"
