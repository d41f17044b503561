// The companion's edits, its text formats, and merging conflict copies.
#include "clitest.h"

// Each test sets up list files, runs the command-line program as a child process and checks its
// exit code, its output streams and the files it leaves. Exit code 0 is success, 1 a wrong
// password or a copy it can't open, 2 a refused value or an unreadable or unwritable file, and 3 a
// removal that finds nothing.
class TestCliEdits : public CliFixture {
    Q_OBJECT

private slots:
    // Stop before any test runs if the fixture's directory is not valid, since the tests that use
    // dir.path() and path() write their files there.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // add appends an application, or adds the path to the first application of the name, or
    // the extension to its first path of the text; refused values change nothing.
    void add_data()
    {
        // Each row gives the edit's arguments, the exit code, the records expected afterwards and
        // a message, in that order; failing rows pass an empty Apps with their message.
        editColumns();
        // The generic lambda takes each row's own change lambda and hands it to editedList, which
        // builds the expected records from it. In these rows a[0] is "printer01 web", a[1] is
        // "nas" and a[3] is "sheet".
        auto with = [](auto change) { return editedList(change); };
        // A name not yet in the list is appended as a new application, with no paths when only
        // name and URL are given.
        QTest::newRow("application") << QStringList{"router", "http://router/"} << 0 << with([](AppValues &a) {
            a.push_back({"router", "http://router/", {}});
        }) << QString();
        // With a path and an extension, the new application is appended with that one path holding
        // that one extension.
        QTest::newRow("application with path and extension")
                << QStringList{"router", "http://router/", "cgi-bin", "cgi"} << 0 << with([](AppValues &a) {
                       a.push_back({"router", "http://router/", {{"cgi-bin", {"cgi"}}}});
                   })
                << QString();
        // "nas" is already there with this URL, so only the path is appended to a[1] and no second
        // application is made.
        QTest::newRow("path to an application")
                << QStringList{"nas", "https://nas.local/", "files"} << 0 << with([](AppValues &a) {
                       a[1].paths.push_back({"files", {}});
                   })
                << QString();
        QTest::newRow("path with extension to an application")
                << QStringList{"nas", "https://nas.local/", "files", "php"} << 0 << with([](AppValues &a) {
                       a[1].paths.push_back({"files", {"php"}});
                   })
                << QString();
        // The path "status" already exists in a[0], so only the extension is appended to that
        // path's list.
        QTest::newRow("extension to the first path of the text")
                << QStringList{"printer01 web", "printer01/", "status", "xml"} << 0
                << with([](AppValues &a) { a[0].paths[0].extensions.push_back("xml"); }) << QString();
        // Leading spaces, inner spaces and characters outside ASCII are stored as given; compare
        // the trailing-space row below, which is refused.
        QTest::newRow("values kept as given")
                << QStringList{"  Router \u00e9", "\u00fcber/", " p q", "\u6587"} << 0 << with([](AppValues &a) {
                       a.push_back({"  Router \u00e9", "\u00fcber/", {{" p q", {"\u6587"}}}});
                   })
                << QString();
        // When the name, URL, path and extension are all there already, the exit code is still 0,
        // the message is printed and the list is left as it was.
        QTest::newRow("all there already") << QStringList{"printer01 web", "printer01/", "status", "php"} << 0 << Apps{}
                                           << "is in list.cfg already; nothing to add";
        QTest::newRow("application there already") << QStringList{"nas", "https://nas.local/"} << 0 << Apps{}
                                                   << "the application \"nas\" is in list.cfg already";
        // A name that is already there with a different URL is refused with exit 2, and the
        // message names both URLs.
        QTest::newRow("name with another URL") << QStringList{"nas", "https://second.local/", "files"} << 2 << Apps{}
                                               << "has the URL \"https://nas.local/\", not \"https://second.local/\"";
        // Whitespace alone counts as blank, including the tab here and the ideographic space
        // U+3000 in the extension row.
        QTest::newRow("blank name") << QStringList{" \t", "http://x/"} << 2 << Apps{} << "the name is blank";
        QTest::newRow("blank URL") << QStringList{"x", ""} << 2 << Apps{} << "the URL is blank";
        QTest::newRow("blank path") << QStringList{"nas", "https://nas.local/", " "} << 2 << Apps{}
                                    << "the path is blank";
        QTest::newRow("blank extension") << QStringList{"nas", "https://nas.local/", "p", "\u3000"} << 2 << Apps{}
                                         << "the extension is blank";
        // A trailing space would be lost when the file is read back, so the name is refused before
        // anything is written.
        QTest::newRow("name the file can't keep")
                << QStringList{"x ", "http://x/"} << 2 << Apps{}
                << "add: the list file can't keep the name \"x \": it would read back as \"x\"; nothing was changed";
        // The URL may not hold the tag text shown, which the list file would take as markup.
        QTest::newRow("tag in a URL") << QStringList{"x", "a[/URL]b"} << 2 << Apps{}
                                      << "can't keep the URL \"a[/URL]b\": it holds the tag \"[/URL]\"";
        // The whole record is judged: a path may hold "," when it has an extension.
        QTest::newRow("comma in a path") << QStringList{"x", "u", "a,b"} << 2 << Apps{}
                                         << "can't keep the path \"a,b\": a path without extensions can't hold \",\"";
        // The same path with an extension is accepted, because the record is checked as a whole.
        QTest::newRow("comma in a path with an extension")
                << QStringList{"x", "u", "a,b", "e"} << 0 << with([](AppValues &a) {
                       a.push_back({"x", "u", {{"a,b", {"e"}}}});
                   })
                << QString();
        // The path "a,b" of "sheet" already has an extension, so adding another to it keeps the
        // record valid.
        QTest::newRow("extension to a path with a comma")
                << QStringList{"sheet", "https://sheet/", "a,b", "tsv"} << 0
                << with([](AppValues &a) { a[3].paths[0].extensions.push_back("tsv"); }) << QString();
        // A path already there is a no-op with exit 0, just like a duplicate application.
        QTest::newRow("path with a comma there already") << QStringList{"sheet", "https://sheet/", "a,b"} << 0 << Apps{}
                                                         << "the path \"a,b\" of the application \"sheet\" is in";
        // An extension may not hold "," whether or not it has a path.
        QTest::newRow("comma in an extension")
                << QStringList{"x", "u", "p", "a,b"} << 2 << Apps{} << "can't keep the extension \"a,b\"";
    }

    // checkEdit runs the named command with each row's data and compares the result against the
    // row.
    void add() { checkEdit("add"); }

    // remove takes the first application of the name, its first path of the text, and that
    // path's first extension of the text.
    void remove_data()
    {
        // The columns and the edit list are the same as for add; only the command differs.
        editColumns();
        auto with = [](auto change) { return editedList(change); };
        // Only the name is given, so the whole first "nas" application is removed, with all its
        // paths.
        QTest::newRow("first application of the name")
                << QStringList{"nas"} << 0 << with([](AppValues &a) { a.erase(a.begin() + 1); }) << QString();
        // With a name and a path, the whole first path of that text is removed, together with its
        // extensions.
        QTest::newRow("first path of the text")
                << QStringList{"printer01 web", "status"} << 0
                << with([](AppValues &a) { a[0].paths.erase(a[0].paths.begin()); }) << QString();
        // Removing "php" from the first "status" path leaves its other extension, "html".
        QTest::newRow("extension") << QStringList{"printer01 web", "status", "php"} << 0
                                   << with([](AppValues &a) { a[0].paths[0].extensions = {"html"}; }) << QString();
        QTest::newRow("last application")
                << QStringList{"printer01 web"} << 0 << with([](AppValues &a) { a.erase(a.begin()); }) << QString();
        // Names are compared case by case: "Nas" does not match "nas" and gives exit 3.
        QTest::newRow("no such application") << QStringList{"Nas"} << 3 << Apps{} << "no application \"Nas\"";
        QTest::newRow("no such path") << QStringList{"nas", "files"} << 3 << Apps{}
                                      << "the application \"nas\" has no path \"files\"";
        // The extension is looked for only in the first path of that text; "xml" in a later path
        // of the same text does not count, so this exits with 3.
        QTest::newRow("extension only in a later path")
                << QStringList{"printer01 web", "status", "xml"} << 3 << Apps{}
                << "the path \"status\" of \"printer01 web\" has no extension \"xml\"";
        // What is left must be a record the list file can keep.
        QTest::newRow("last extension of a path with a comma")
                << QStringList{"sheet", "a,b", "csv"} << 2 << Apps{}
                << "remove: the list file can't keep the path \"a,b\": a path without extensions can't hold \",\"; "
                   "nothing was changed";
        // Removing the path "a,b" itself leaves a valid record; the clear shows that "sheet" has
        // no other path.
        QTest::newRow("path with a comma")
                << QStringList{"sheet", "a,b"} << 0 << with([](AppValues &a) { a[3].paths.clear(); }) << QString();
    }

    // The same checkEdit driver as add, with the command "remove".
    void remove() { checkEdit("remove"); }

    // The edits and export open the file as the other commands do.
    void editFailures_data()
    {
        // Unlike the edit rows, these rows give the full argument list and the bytes sent to
        // standard input as the password.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // The list is written under "pw", so the input "px" must fail with exit 1 for every
        // command that opens it.
        QTest::newRow("add, wrong password")
                << QStringList{"add", "list.cfg", "n", "u"} << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("remove, wrong password")
                << QStringList{"remove", "list.cfg", "nas"} << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("import, wrong password") << QStringList{"import", "--format=json", "list.cfg", "in.json"}
                                                << QByteArray("px\n") << 1 << "wrong password";
        QTest::newRow("export, wrong password")
                << QStringList{"export", "--format=csv", "list.cfg"} << QByteArray("px\n") << 1 << "wrong password";
        // Empty input gives no password line at all, which exits with 2 rather than 1.
        QTest::newRow("add, no password")
                << QStringList{"add", "list.cfg", "n", "u"} << QByteArray() << 2 << "no password";
        QTest::newRow("add, missing file") << QStringList{"add", "none.cfg", "n", "u"} << QByteArray("pw\n") << 2
                                           << "Cannot read none.cfg: no such file or directory";
        // The list argument is the FIFO made by editFailures; it must be refused by type rather
        // than opened and read, since reading would block.
        QTest::newRow("remove, FIFO") << QStringList{"remove", "fifo", "nas"} << QByteArray("pw\n") << 2
                                      << "Cannot read fifo: it is a FIFO, not a list file";
        QTest::newRow("import from a FIFO") << QStringList{"import", "--format=csv", "list.cfg", "fifo"}
                                            << QByteArray("pw\n") << 2 << "Cannot read fifo: it is a FIFO";
        QTest::newRow("import, missing input") << QStringList{"import", "--format=csv", "list.cfg", "none.csv"}
                                               << QByteArray("pw\n") << 2 << "Cannot read none.csv";
        // Only the rows with "file-size limit" in their tag get the file-size limit that
        // editFailures sets for the child.
        QTest::newRow("add, file-size limit") << QStringList{"add", "list.cfg", "n", "u"} << QByteArray("pw\n") << 2
                                              << "Cannot save list.cfg: file too large";
        QTest::newRow("import, file-size limit") << QStringList{"import", "--format=json", "list.cfg", "more.json"}
                                                 << QByteArray("pw\n") << 2 << "Cannot save list.cfg: file too large";
    }

    void editFailures()
    {
        // Fetches the current row's values into locals of the same names.
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QFETCH(QString, message);

        const std::string before = encrypted(editList(), "pw");
        QVERIFY(writeAll(path("list.cfg"), before));
        // Both JSON inputs exist for the import rows: "[]" adds nothing, while more.json adds one
        // record and so makes the file longer.
        QVERIFY(writeAll(path("in.json"), "[]"));
        QVERIFY(writeAll(path("more.json"), "[{\"name\": \"n\", \"url\": \"u\"}]"));
        // The FIFO is removed first because mkfifo fails when the name already exists, which it
        // does for every row after the first.
        QFile::remove(path("fifo"));
        QVERIFY(::mkfifo(path("fifo").toLocal8Bit().constData(), 0600) == 0);

        // Room for the file as it is, not for a longer one.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // The limit equals the current file size: writing the file back at the same length would
        // fit, but any edit that grows it hits RLIMIT_FSIZE and the save fails.
        if (QString(QTest::currentDataTag()).contains("file-size limit")) {
            const rlim_t limit = before.size();
            // The modifier runs in the child between fork and exec, so only the program under test
            // is limited and not the test itself.
            p.setChildProcessModifier([limit] {
                const rlimit size{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &size);
            });
        }
        // The program is named by the QUORNDALE_CLI macro and runs with dir as its working
        // directory, so the relative names in args resolve there.
        p.start(QStringLiteral(QUORNDALE_CLI), args);
        QVERIFY(p.waitForStarted());
        // The password is written and the channel closed, so a program that reads standard input
        // sees end of file instead of waiting.
        p.write(input);
        p.closeWriteChannel();
        // The run may take up to twenty seconds before the test fails.
        QVERIFY(p.waitForFinished(20000));
        const Result r{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
        QCOMPARE(r.code, code);
        // Failures print nothing on standard output; saidOnly checks that standard error holds the
        // given message and nothing else.
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(saidOnly(r.err, message), r.err);
        QCOMPARE(readAll(path("list.cfg")), before);
        // No hidden ".quorndale-*" file may be left in the directory after a failed save.
        QCOMPARE(QDir(dir.path()).entryList({".quorndale-*"}, QDir::Files | QDir::Hidden), QStringList());
        // The FIFO must still be a FIFO afterwards, not replaced by a regular file.
        QCOMPARE(kindOf(path("fifo")), QString("fifo"));
    }

    // export prints the records; CSV quotes what RFC 4180 asks to and ends lines with CR LF.
    void exportCsv()
    {
        // specialList holds a comma, a double quote and a line break in its names, each of which
        // needs CSV quoting.
        QVERIFY(writeAll(path("list.cfg"), encrypted(specialList, "pw")));
        // "--format" and "csv" are passed as two arguments here, while other tests use the
        // "--format=csv" form.
        const Result r = run({"export", "--format", "csv", "list.cfg"}, "pw\n");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        // One row per extension, and one row with an empty extension for a path that has none; an
        // application with no paths gets empty path and extension fields. Inner quotes are
        // doubled, and the line break inside a quoted field stays a bare LF while every record
        // ends with CR LF.
        QCOMPARE(r.out,
                 QByteArray("name,url,path,extension\r\n"
                            "\"core, router\",http://r/,,\r\n"
                            "\"say \"\"hi\"\"\",u,p,\r\n"
                            "\"two\nlines\",u2,p,a\r\n"
                            "\"two\nlines\",u2,p,b\r\n"
                            "\"two\nlines\",u2,q,\r\n"));
    }

    void exportJson()
    {
        // The list is written in plain form and read with --plain, so no password is sent.
        QVERIFY(writeAll(path("list.cfg"), Encode::plainform(specialList)));
        const Result r = run({"export", "--plain", "--format=json", "list.cfg"});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        // The output must end with a line feed.
        QVERIFY(r.out.endsWith("\n"));
        // The expected value is parsed first, so the structure can be compared apart from spacing.
        const QJsonDocument expected = QJsonDocument::fromJson(
                "[\n"
                "{\"name\": \"core, router\", \"url\": \"http://r/\", \"paths\": []},\n"
                "{\"name\": \"say \\\"hi\\\"\", \"url\": \"u\", \"paths\": [{\"path\": \"p\", \"extensions\": []}]},\n"
                "{\"name\": \"two\\nlines\", \"url\": \"u2\", \"paths\": [{\"path\": \"p\", \"extensions\": [\"a\", \"b\"]},\n"
                "{\"path\": \"q\", \"extensions\": []}]}]");
        QVERIFY(expected.isArray());
        // The parsed comparison checks content only: QJsonObject keeps its keys sorted, so key
        // order is checked solely by the byte comparison that follows.
        QCOMPARE(QJsonDocument::fromJson(r.out), expected);
        // Keys in the order the README shows them: name, url, paths; path, extensions.
        QCOMPARE(r.out,
                 QByteArray("[\n"
                            "    {\n"
                            "        \"name\": \"core, router\",\n"
                            "        \"url\": \"http://r/\",\n"
                            "        \"paths\": []\n"
                            "    },\n"
                            "    {\n"
                            "        \"name\": \"say \\\"hi\\\"\",\n"
                            "        \"url\": \"u\",\n"
                            "        \"paths\": [\n"
                            "            {\n"
                            "                \"path\": \"p\",\n"
                            "                \"extensions\": []\n"
                            "            }\n"
                            "        ]\n"
                            "    },\n"
                            "    {\n"
                            "        \"name\": \"two\\nlines\",\n"
                            "        \"url\": \"u2\",\n"
                            "        \"paths\": [\n"
                            "            {\n"
                            "                \"path\": \"p\",\n"
                            "                \"extensions\": [\n"
                            "                    \"a\",\n"
                            "                    \"b\"\n"
                            "                ]\n"
                            "            },\n"
                            "            {\n"
                            "                \"path\": \"q\",\n"
                            "                \"extensions\": []\n"
                            "            }\n"
                            "        ]\n"
                            "    }\n"
                            "]\n"));
        // A control character is escaped, as JSON asks.
        QVERIFY(writeAll(path("list.cfg"),
                         Encode::plainform({{"a\x01"
                                             "b",
                                             "u",
                                             {}}})));
        // The name is written as two string literals so that "b" is not read as part of the hex
        // escape "\x01".
        const Result odd = run({"export", "--plain", "--format=json", "list.cfg"});
        QCOMPARE(odd.code, 0);
        QVERIFY2(odd.out.contains("\"a\\u0001b\""), odd.out);
        QCOMPARE(QJsonDocument::fromJson(odd.out)[0]["name"].toString(),
                 QStringLiteral("a\x01"
                                "b"));
    }

    // import appends the records of INPUT; a malformed INPUT changes nothing and names its line.
    void import_data()
    {
        // Each import row gives the format, the bytes of the input file, the records expected
        // after the existing list, the failure message and, on success, the expected standard
        // error.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Apps>("added");      // after the records that were there
        QTest::addColumn<QString>("message"); // empty: success; else exit 2 and the file unchanged
        QTest::addColumn<QByteArray>("said"); // on success: what CSV import says of the rows it merged

        // ok rows leave the message empty, which makes import() take the success branch.
        auto ok = [](const char *tag, const char *format, const QByteArray &input, const Apps &added,
                     const QByteArray &said = {}) {
            QTest::newRow(tag) << format << input << added << QString() << said;
        };
        // bad rows expect no added records; import() checks that the message is a prefix of
        // standard error.
        auto bad = [](const char *tag, const char *format, const QByteArray &input, const char *message) {
            QTest::newRow(tag) << format << input << Apps{} << message << QByteArray();
        };
        // Every success ends with this summary line; the input file is named "in", so that name is
        // the prefix, followed by a line number where one applies.
        auto summary
                = [](const char *what) { return "quorndale-cli: in: added " + QByteArray(what) + " to list.cfg\n"; };

        // Counts are summed over all added records: 2 applications, 2 paths ("files" and "admin")
        // and 2 extensions ("php" and "html").
        ok("json", "json",
           "[{\"name\": \"nas\", \"url\": \"https://nas/\", \"paths\": [{\"path\": \"files\", \"extensions\": [\"php\", \"html\"]},\n"
           "{\"path\": \"admin\", \"extensions\": []}]},\n"
           "{\"name\": \"router\", \"url\": \"http://r/\", \"paths\": []}]",
           {{"nas", "https://nas/", {{"files", {"php", "html"}}, {"admin", {}}}}, {"router", "http://r/", {}}},
           summary("2 applications, 2 paths and 2 extensions"));
        // Keys that are left out stand for empty lists, and the summary names only the kinds it
        // counted.
        ok("json, paths and extensions left out", "json",
           "[{\"name\": \"a\", \"url\": \"u\"}, {\"name\": \"b\", \"url\": \"v\", \"paths\": [{\"path\": \"p\"}]}]",
           {{"a", "u", {}}, {"b", "v", {{"p", {}}}}}, summary("2 applications and 1 path"));
        // Within one input, duplicates are kept as given and produce no message.
        ok("json, a name twice stays twice", "json",
           "[{\"name\": \"a\", \"url\": \"u\"}, {\"name\": \"a\", \"url\": \"u\"}]", {{"a", "u", {}}, {"a", "u", {}}},
           summary("2 applications"));
        ok("json, escapes", "json", "[{\"name\": \"\\u00fc \\\"q\\\" \\\\\", \"url\": \"u\\/x\"}]",
           {{"\u00fc \"q\" \\", "u/x", {}}}, summary("1 application"));
        ok("json, empty", "json", "[]", {}, summary("nothing"));
        // An application of the same name and URL as one in the list is added again, and said.
        ok("json, an application there already", "json",
           "[{\"name\": \"printer01 web\", \"url\": \"printer01/\"}, {\"name\": \"printer01 web\", \"url\": \"p/\"}]",
           {{"printer01 web", "printer01/", {}}, {"printer01 web", "p/", {}}},
           "quorndale-cli: in: the application \"printer01 web\" (\"printer01/\") was in list.cfg already and is "
           "there once more\n"
                   + summary("2 applications"));
        // The CSV reader gives the same note for a record that is already in the list.
        ok("csv, an application there already", "csv", "name,url,path,extension\nprinter01 web,printer01/,status,\n",
           {{"printer01 web", "printer01/", {{"status", {}}}}},
           "quorndale-cli: in: the application \"printer01 web\" (\"printer01/\") was in list.cfg already and is "
           "there once more\n"
                   + summary("1 application and 1 path"));
        bad("json, syntax", "json", "[\n {\"name\": \"a\",\n  \"url\": \"u\"\n  \"paths\": []}\n]", "in:4: not JSON: ");
        bad("json, not an array", "json", "\n{\"name\": \"a\", \"url\": \"u\"}", "in:2: the records must be an array");
        bad("json, application not an object", "json", "[\n {\"name\": \"a\", \"url\": \"u\"},\n \"b\"\n]",
            "in:3: an application must be an object");
        bad("json, name missing", "json", "[\n {\"url\": \"u\"}\n]", "in:2: \"name\" is missing");
        bad("json, URL not a string", "json", "[{\"name\": \"a\",\n  \"url\": 5}]", "in:2: \"url\" must be a string");
        bad("json, unknown key", "json", "[{\"name\": \"a\", \"url\": \"u\",\n  \"extensions\": []}]",
            "in:2: unknown key \"extensions\"");
        bad("json, paths not an array", "json", "[{\"name\": \"a\", \"url\": \"u\",\n \"paths\": \"p\"}]",
            "in:2: \"paths\" must be an array");
        bad("json, extension not a string", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [\n {\"path\": \"p\", \"extensions\": [\n \"x\",\n 5]}]}]",
            "in:4: an extension must be a string");
        bad("json, blank extension", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [\n {\"path\": \"p\", \"extensions\": [\n \"x\",\n \" \"]}]}]",
            "in:4: the extension is blank");
        bad("json, second application blank", "json",
            "[{\"name\": \"a\", \"url\": \"u\"},\n {\"name\": \"\", \"url\": \"u\"}]", "in:2: the name is blank");
        bad("json, a name the file can't keep", "json",
            "[{\"name\": \"a\", \"url\": \"u\"},\n {\"name\": \"x\\t\", \"url\": \"u\"}]",
            "in:2: the list file can't keep the name \"x\\t\": it would read back as \"x\"");
        // Bytes that are not UTF-8 are reported on the line where they appear.
        bad("json, not UTF-8", "json", "[\n\"\xff\"]", "in:2: not UTF-8");
        // What the JSON reader would take silently.
        bad("json, lone high surrogate", "json",
            "[{\"name\": \"a\", \"url\": \"u\"},\n {\"name\": \"lone\\ud800x\", \"url\": \"u\"}]",
            "in:2: the escape \\ud800 is half of a surrogate pair, without its other half");
        bad("json, lone low surrogate", "json", "[{\"name\": \"\\udc00\", \"url\": \"u\"}]",
            "in:1: the escape \\udc00 is half of a surrogate pair");
        // A high surrogate followed by an escape that is not a low surrogate is still a lone half,
        // even though another escape follows it.
        bad("json, high surrogate before another escape", "json", "[{\"name\": \"a\", \"url\":\n \"\\uD800\\u0041\"}]",
            "in:2: the escape \\uD800 is half of a surrogate pair");
        bad("json, a tab written raw in a string", "json",
            "[{\"name\": \"a\", \"url\": \"u\"},\n {\"name\": \"x\ty\", \"url\": \"u\"}]",
            "in:2: a control character (U+0009) written raw inside a string; JSON needs it escaped, as \\u0009");
        bad("json, a line break written raw in a string", "json", "[{\"name\": \"a\", \"url\": \"two\nlines\"}]",
            "in:1: a control character (U+000A) written raw inside a string");
        // The check covers keys as well as values: ESC (U+001B) inside a key is refused.
        bad("json, an escape character written raw in a key", "json", "[{\"name\": \"a\",\n \"u\x1brl\": \"u\"}]",
            "in:2: a control character (U+001B)");
        // A valid high and low surrogate pair decodes to one character outside the BMP.
        ok("json, surrogate pair", "json", "[{\"name\": \"\\ud83d\\ude00\", \"url\": \"u\"}]",
           {{"\U0001F600", "u", {}}}, summary("1 application"));
        bad("json, a key twice", "json", "[{\"name\": \"a\",\n \"url\": \"u\", \"name\": \"b\"}]",
            "in:2: the key \"name\" is given twice in one object");
        bad("json, a key twice through an escape", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [{\"path\": \"p\",\n\"p\\u0061th\": \"q\"}]}]",
            "in:2: the key \"path\" is given twice in one object");
        // The record is judged whole, and the line of the value at fault is named.
        bad("json, a path with a comma and no extensions", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [\n{\"path\": \"p\"},\n{\"path\": \"x,y\"}]}]",
            "in:3: the list file can't keep the path \"x,y\": a path without extensions can't hold \",\"");
        ok("json, a path with a comma and an extension", "json",
           "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [{\"path\": \"x,y\", \"extensions\": [\"e\"]}]}]",
           {{"a", "u", {{"x,y", {"e"}}}}}, summary("1 application, 1 path and 1 extension"));
        bad("json, an extension the file can't keep", "json",
            "[{\"name\": \"a\", \"url\": \"u\", \"paths\": [{\"path\": \"p\", \"extensions\": [\n\"e\",\n\"<x\"]}]}]",
            "in:3: the list file can't keep the extension \"<x\": an extension can't begin with \"<\"");

        ok("csv, rows of one application in any order", "csv",
           "name,url,path,extension\r\n"
           "nas,https://nas/,files,php\r\n"
           "router,http://r/,,\r\n"
           "nas,https://nas/,admin,\r\n"
           "nas,https://nas/,files,html\r\n",
           {{"nas", "https://nas/", {{"files", {"php", "html"}}, {"admin", {}}}}, {"router", "http://r/", {}}},
           "quorndale-cli: in:4: joins the application \"nas\" of line 2\n"
           "quorndale-cli: in:5: joins the path \"files\" of \"nas\" of line 2\n"
                   + summary("2 applications, 2 paths and 2 extensions"));
        ok("csv, one name with two URLs", "csv", "name,url,path,extension\na,u1,,\na,u2,p,\na,u1,q,\n",
           {{"a", "u1", {{"q", {}}}}, {"a", "u2", {{"p", {}}}}},
           "quorndale-cli: in:4: joins the application \"a\" of line 2\n" + summary("2 applications and 2 paths"));
        // Rows that directly follow an earlier row of the same application or path are merged
        // without a join message.
        ok("csv, rows that follow each other", "csv", "name,url,path,extension\na,u,p,x\na,u,p,y\na,u,q,\nb,v,,\n",
           {{"a", "u", {{"p", {"x", "y"}}, {"q", {}}}}, {"b", "v", {}}},
           summary("2 applications, 2 paths and 2 extensions"));
        // Quoted fields may hold commas and doubled quotes; "" as a whole field gives an empty
        // extension.
        ok("csv, quotes and commas", "csv",
           "name,url,path,extension\n\"core, router\",\"http://r/?a=\"\"1\"\"\",\"p\",\"\"\n",
           {{"core, router", "http://r/?a=\"1\"", {{"p", {}}}}}, summary("1 application and 1 path"));
        // Read whole, but the list file refuses a line break in any value.
        bad("csv, line break in a quoted field", "csv", "name,url,path,extension\n\"two\nlines\",u,p,x\n",
            "in:2: the list file can't keep the name \"two\\nlines\": it holds a line break");
        // A UTF-8 byte order mark, mixed line endings, a blank line and a missing final line end
        // are all accepted.
        ok("csv, byte order mark, LF and CR LF, empty lines, no last line end", "csv",
           "\xef\xbb\xbfname,url,path,extension\r\na,u,,\n\nb,v,p,e", {{"a", "u", {}}, {"b", "v", {{"p", {"e"}}}}},
           summary("2 applications, 1 path and 1 extension"));
        // Header names are matched without regard to case.
        ok("csv, header in capitals", "csv", "Name,URL,Path,Extension\na,u,,\n", {{"a", "u", {}}},
           summary("1 application"));
        ok("csv, header only", "csv", "name,url,path,extension\r\n", {}, summary("nothing"));
        // Judged once all rows are in: a later row may give a path with "," its extension.
        ok("csv, a path with a comma gets its extension later", "csv",
           "name,url,path,extension\ns,u,\"a,b\",\nt,v,,\ns,u,\"a,b\",x\n",
           {{"s", "u", {{"a,b", {"x"}}}}, {"t", "v", {}}},
           "quorndale-cli: in:4: joins the path \"a,b\" of \"s\" of line 2\n"
                   + summary("2 applications, 1 path and 1 extension"));
        bad("csv, empty", "csv", "", "in:1: the first line must be the header name,url,path,extension");
        bad("csv, no header", "csv", "a,u,,\n", "in:1: the first line must be the header");
        bad("csv, too few fields", "csv", "name,url,path,extension\na,u,,\nb,u,p\n", "in:3: 3 fields, not 4");
        bad("csv, line counted after a line break in quotes", "csv", "name,url,path,extension\n\"a\nb\",u,,\nx,y\n",
            "in:4: 2 fields, not 4");
        bad("csv, quote in an unquoted field", "csv", "name,url,path,extension\na,u\"v,,\n",
            "in:2: a quote inside a field that does not begin with one");
        bad("csv, text after a closing quote", "csv", "name,url,path,extension\n\"a\"b,u,,\n",
            "in:2: text after the closing quote");
        bad("csv, quoted field not closed", "csv", "name,url,path,extension\na,u,,\n\"b,u,,\nc,v,,\n",
            "in:3: a quoted field is not closed");
        // Inside an unquoted field, a CR must be followed by an LF.
        bad("csv, carriage return alone", "csv", "name,url,path,extension\na,u,p\r,\n",
            "in:2: a carriage return without a line feed");
        bad("csv, extension without a path", "csv", "name,url,path,extension\na,u,,x\n",
            "in:2: an extension without a path");
        bad("csv, blank name", "csv", "name,url,path,extension\na,u,,\n \t,u,,\n", "in:3: the name is blank");
        bad("csv, blank path", "csv", "name,url,path,extension\na,u, ,\n", "in:2: the path is blank");
        bad("csv, a path the file can't keep", "csv", "name,url,path,extension\na,u,x>y,\n",
            "in:2: the list file can't keep the path \"x>y\": a path can't hold \">\"");
        bad("csv, a path with a comma and no extension, at its row", "csv",
            "name,url,path,extension\na,u,,\na,u,\"x,y\",\n", "in:3: the list file can't keep the path \"x,y\"");
        bad("csv, an extension the file can't keep, at its row", "csv",
            "name,url,path,extension\na,u,p,e\nb,v,,\na,u,p,<x\n",
            "in:4: the list file can't keep the extension \"<x\": an extension can't begin with \"<\"");
        bad("csv, a name the file can't keep, at the first row", "csv", "name,url,path,extension\nx ,u,,\nx ,u,p,\n",
            "in:2: the list file can't keep the name \"x \"");
        bad("csv, not UTF-8", "csv", "name,url,path,extension\na,u,,\n\xc3(,u,,\n", "in:3: not UTF-8");
    }

    // Starts each row from printerList under "pw" and imports the file "in", so messages are
    // prefixed with "in".
    void import()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, input);
        QFETCH(Apps, added);
        QFETCH(QString, message);
        QFETCH(QByteArray, said);

        const std::string before = encrypted(printerList, "pw");
        QVERIFY(writeAll(path("list.cfg"), before));
        QVERIFY(writeAll(path("in"), input.toStdString()));
        // The format is passed as a separate argument after "--format".
        const Result r = run({"import", "--format", format, "list.cfg", "in"}, "pw\n");
        // Import never prints records on standard output, whether it succeeds or fails.
        QCOMPARE(r.out, QByteArray());
        if (message.isEmpty()) {
            QCOMPARE(r.err, said);
            QCOMPARE(r.code, 0);
            // On success the list holds printerList first, in its own order, followed by the added
            // records in input order.
            Apps after = printerList;
            after.insert(after.end(), added.begin(), added.end());
            QCOMPARE(recordsOf("list.cfg"), after);
        } else {
            QCOMPARE(r.code, 2);
            // A failure prints exactly one line, and the list file stays byte for byte as it was,
            // so nothing was partly imported.
            QVERIFY2(r.err.startsWith("quorndale-cli: " + message.toUtf8()) && r.err.count('\n') == 1, r.err);
            QCOMPARE(readAll(path("list.cfg")), before);
        }
    }

    // What export prints, import takes back: the same records, and the same text again.
    void roundTrip_data()
    {
        // Each case runs once per format, so JSON and CSV are tested over the same lists.
        QTest::addColumn<Apps>("apps");
        QTest::addColumn<QString>("format");
        for (const char *format : {"json", "csv"}) {
            QTest::addRow("printer, %s", format) << printerList << format;
            QTest::addRow("several, %s", format) << mixedList << format;
            // The line break of specialList is refused on import: see import().
            QTest::addRow("quotes, commas, %s", format) << Apps(specialList.begin(), specialList.begin() + 2) << format;
            // An empty list must round-trip as well: a CSV with only a header, and an empty JSON
            // array.
            QTest::addRow("empty, %s", format) << Apps{} << format;
        }
    }

    void roundTrip()
    {
        QFETCH(Apps, apps);
        QFETCH(QString, format);

        // copy.cfg starts as an empty encrypted list, so after the import it holds exactly what
        // was exported.
        QVERIFY(writeAll(path("list.cfg"), encrypted(apps, "pw")));
        QVERIFY(writeAll(path("copy.cfg"), encrypted({}, "pw")));
        const Result exported = run({"export", "--format", format, "list.cfg"}, "pw\n");
        QCOMPARE(exported.err, QByteArray());
        QCOMPARE(exported.code, 0);
        QVERIFY(writeAll(path("records"), exported.out.toStdString()));
        const Result imported = run({"import", "--format", format, "copy.cfg", "records"}, "pw\n");
        // Export writes the rows of an application together: nothing joins from further up.
        QVERIFY2(imported.err.startsWith("quorndale-cli: records: added ") && imported.err.count('\n') == 1,
                 imported.err);
        QCOMPARE(imported.code, 0);
        QCOMPARE(recordsOf("copy.cfg"), apps);
        // Exporting the copy must give the same bytes again, so the output is stable, not just
        // equal in content.
        QCOMPARE(run({"export", "--format", format, "copy.cfg"}, "pw\n").out, exported.out);
    }

    // merge adds what a copy has and the list lacks, says what, and moves a conflict copy of
    // the list aside once it is taken in; --dry-run only says.
    void merge_data()
    {
        // Each merge row gives the options, the copy's file name and content, the exit code,
        // whether the list changes, whether the copy is moved into .merged, and the expected text.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<std::string>("copyContent");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("said"); // standard output, or for a failure standard error

        // This file name follows the sync tool's conflict-copy pattern for list.cfg, which is what
        // makes merge move the copy aside.
        const QString syncthing = "list.sync-conflict-20260101-120000-ABCDEFG.cfg";
        const std::string copy = encrypted(mergeCopy(), "pw");
        // %1 is the verb, %2 the copy's name and %3 the ending of the sentence. The lines before
        // it list what the copy adds: a path and an extension to "wiki", and "router" in full. The
        // totals add up: 1 application, 2 paths ("admin" and "cgi") and 2 extensions ("html" and
        // "cgi").
        const QString report = "wiki: the path \"admin\" and the extension \"html\" of \"doku\"\n"
                               "router: the application, with 1 path and 1 extension\n"
                               "%1 1 application, 2 paths and 2 extensions from %2 into list.cfg%3\n"
                               "What came back may have been removed here on purpose: without a common ancestor, "
                               "a removal here can't be told from an addition there.\n";
        // --dry-run prints the same report but writes nothing and moves nothing.
        QTest::newRow("dry run") << QStringList{"--dry-run"} << syncthing << copy << 0 << false << false
                                 << report.arg("Would merge", syncthing, "; nothing was changed.");
        // A conflict copy that has been merged is moved, unchanged, into .merged under the same
        // name.
        QTest::newRow("conflict copy") << QStringList{} << syncthing << copy << 0 << true << true
                                       << report.arg("Merged", syncthing, ".") + "Moved " + syncthing + " to ./.merged/"
                        + syncthing + ".\n";
        // A copy whose name is not a conflict name is merged but left where it is.
        QTest::newRow("another copy") << QStringList{} << "backup.cfg" << copy << 0 << true << false
                                      << report.arg("Merged", "backup.cfg", ".");
        // When the copy holds nothing that the list lacks, a single line is printed and the list
        // is not rewritten.
        QTest::newRow("nothing to merge") << QStringList{} << "backup.cfg" << encrypted(mergeList(), "pw") << 0 << false
                                          << false << "Nothing to merge: list.cfg has all that backup.cfg has.\n";
        // A copy that won't decrypt under the given password fails with exit 1; the message is on
        // standard error and nothing changes.
        QTest::newRow("copy under another password")
                << QStringList{} << syncthing << encrypted(mergeCopy(), "px") << 1 << false << false
                << "quorndale-cli: " + syncthing
                        + ": wrong password, or not a list file in the encrypted "
                          "form\n";
        // A copy in plain form gets the same message as a wrong password.
        QTest::newRow("copy in another form")
                << QStringList{} << "backup.cfg" << Encode::plainform(mergeCopy()) << 1 << false << false
                << "quorndale-cli: backup.cfg: wrong password, or not a list file in the "
                   "encrypted form\n";
    }

    void merge()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, copy);
        QFETCH(std::string, copyContent);
        QFETCH(int, code);
        QFETCH(bool, merged);
        QFETCH(bool, moved);
        QFETCH(QString, said);

        // Each row gets a fresh directory, so neither moved copies nor a .merged folder carry over
        // between rows.
        QTemporaryDir here;
        QVERIFY(here.isValid());
        const std::string before = encrypted(mergeList(), "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));
        QVERIFY(writeAll(here.filePath(copy), copyContent));
        const Result r = runIn(here.path(), QStringList{"merge"} + options + QStringList{"list.cfg", copy}, "pw\n");
        QCOMPARE(r.code, code);
        // The expected text is checked against standard output on success and against standard
        // error on failure.
        QCOMPARE(QString::fromUtf8(code == 0 ? r.out : r.err), said);
        if (code == 0)
            QCOMPARE(r.err, QByteArray());
        // After a merge, the list keeps its own records first, with wiki's new path and extension
        // appended inside wiki, and router appended at the end.
        if (merged)
            QCOMPARE(recordsOf(here.filePath("list.cfg")),
                     (Apps{
                             {"wiki", "https://wiki/", {{"doku", {"php", "html"}}, {"admin", {}}}},
                             {"nas", "https://nas/", {}},
                             {"router", "http://r/", {{"cgi", {"cgi"}}}},
                     }));
        else
            QCOMPARE(readAll(here.filePath("list.cfg")), before);
        // The copy is in exactly one of the two places: moved into .merged or left where it was.
        QCOMPARE(QFile::exists(here.filePath(copy)), !moved);
        QCOMPARE(QFile::exists(here.filePath(".merged/" + copy)), moved);
        // The moved copy's bytes must be unchanged.
        if (moved)
            QCOMPARE(readAll(here.filePath(".merged/" + copy)), copyContent);
    }

    // A sealed copy of an encrypted list is in another form, even under the same password.
    void mergeSealedCopy()
    {
        // Here, the copy holds the same records and password as in the merge rows, but in the
        // sealed form.
        QTemporaryDir here;
        QVERIFY(here.isValid());
        const std::string before = encrypted(mergeList(), "pw");
        QVERIFY(writeAll(here.filePath("list.cfg"), before));
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(mergeCopy())));
        // copy.cfg is made with "write --sealed" from the plain text under "pw".
        QCOMPARE(runIn(here.path(), {"write", "--sealed", "in.txt", "copy.cfg"}, "pw\n").code, 0);
        const Result r = runIn(here.path(), {"merge", "list.cfg", "copy.cfg"}, "pw\n");
        // merge refuses a copy whose form differs from the list's with exit 1, and the list stays
        // byte for byte as it was.
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err,
                 QByteArray("quorndale-cli: copy.cfg: not in the form of list.cfg; merge takes a copy in the "
                            "list's own form\n"));
        QCOMPARE(readAll(here.filePath("list.cfg")), before);
    }

    // Every edit of a list that a sync tool left conflict copies of says so, and names the
    // merge that takes them in; commands that only read don't.
    void conflictWarnings_data()
    {
        // Each row gives the command, the name of an extra file placed beside list.cfg, and the
        // warning that must open standard error, or an empty string where no warning may appear.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("warning"); // the line about the copy, or empty

        const QString syncthing = "list.sync-conflict-20260101-120000-ABCDEFG.cfg";
        // %1 is the copy's bare name; %2 is the same name as given in the suggested command,
        // quoted for the shell when needed.
        const QString warning = "quorndale-cli: a sync tool left ./%1 beside list.cfg, a conflict copy with changes "
                                "made elsewhere; take them in with: quorndale-cli merge list.cfg %2\n";
        // The Syncthing-style name needs no shell quoting, so it appears as "./" followed by the
        // name.
        const QString syncthingWarning = warning.arg(syncthing, "./" + syncthing);
        QTest::newRow("add") << QStringList{"add", "list.cfg", "x", "http://x/"} << syncthing << syncthingWarning;
        QTest::newRow("remove") << QStringList{"remove", "list.cfg", "nas"} << syncthing << syncthingWarning;
        QTest::newRow("import") << QStringList{"import", "--format=json", "list.cfg", "in.json"} << syncthing
                                << syncthingWarning;
        // A merge of some other file still counts as an edit of list.cfg and warns about the
        // conflict copy.
        QTest::newRow("merge of another copy")
                << QStringList{"merge", "list.cfg", "backup.cfg"} << syncthing << syncthingWarning;
        // Writing over an existing list is an edit and warns as well.
        QTest::newRow("write over the list")
                << QStringList{"write", "in.txt", "list.cfg"} << syncthing << syncthingWarning;
        const QString nextcloud = "list (conflicted copy 2026-01-01 120000).cfg";
        // A name with spaces and parentheses is wrapped in single quotes in the suggested command,
        // but not in the first part of the warning.
        QTest::newRow("a name to quote for the shell") << QStringList{"add", "list.cfg", "x", "http://x/"} << nextcloud
                                                       << warning.arg(nextcloud, "'./" + nextcloud + "'");
        // Merging the conflict copy itself does not warn, nor do writing a new file, show, or a
        // conflict copy that belongs to another list.
        QTest::newRow("merge of that copy") << QStringList{"merge", "list.cfg", syncthing} << syncthing << QString();
        QTest::newRow("write of a new list") << QStringList{"write", "in.txt", "new.cfg"} << syncthing << QString();
        QTest::newRow("show") << QStringList{"show", "list.cfg"} << syncthing << QString();
        QTest::newRow("a copy of another list") << QStringList{"add", "list.cfg", "x", "http://x/"}
                                                << "other.sync-conflict-20260101-120000-ABCDEFG.cfg" << QString();
    }

    void conflictWarnings()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, copy);
        QFETCH(QString, warning);

        QTemporaryDir here;
        QVERIFY(here.isValid());
        // The list, the copy and backup.cfg all hold the same records, so merges find nothing to
        // add, and every row must exit 0.
        QVERIFY(writeAll(here.filePath("list.cfg"), encrypted(mergeList(), "pw")));
        QVERIFY(writeAll(here.filePath(copy), encrypted(mergeList(), "pw")));
        QVERIFY(writeAll(here.filePath("backup.cfg"), encrypted(mergeList(), "pw")));
        QVERIFY(writeAll(here.filePath("in.json"), "[]"));
        // in.txt is printerList in plain form, the input of the write rows.
        QVERIFY(writeAll(here.filePath("in.txt"), Encode::plainform(printerList)));
        const Result r = runIn(here.path(), args, "pw\n");
        QCOMPARE(r.code, 0);
        const QString err = QString::fromUtf8(r.err);
        // Where no warning is expected, "conflict" must not appear anywhere on standard error;
        // otherwise the warning must come first.
        if (warning.isEmpty())
            QVERIFY2(!err.contains("conflict"), r.err);
        else
            QVERIFY2(err.startsWith(warning), r.err);
    }
};

// The test runs without a GUI application object, since it only drives child processes and files.
QTEST_GUILESS_MAIN(TestCliEdits)
#include "tst_cliedits.moc"
