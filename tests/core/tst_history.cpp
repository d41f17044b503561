// The versions of a list this computer had: which one a conflict copy is merged against,
// how much is kept, and that nothing of it is weaker than the list.
#include "encode.h"
#include "history.h"
#include "openlist.h"
#include "sealed.h"
#include "statefolder.h"
#include "testprint.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

using namespace std::string_literals;

namespace {

const ListKey key = ListKey::encrypted(Encode::passdigest("pw"));

struct Step {
    Apps apps;
    History::Source source;
};

Apps records(std::initializer_list<const char *> names)
{
    Apps apps;
    for (const char *n : names)
        apps.emplace_back(n, std::string(n) + ".lan/");
    return apps;
}

std::optional<Apps> baseOf(const std::string &list, const ListKey &k, const Apps &ours, const Apps &copy)
{
    auto base = History::baseFor(list, k, ours, copy);
    if (auto *error = std::get_if<ListError>(&base))
        qFatal("%s", error->message.c_str());
    return std::get<std::optional<Apps>>(base);
}

// Every file of the state folder, with what it holds.
QList<QPair<QString, QByteArray>> stateFiles()
{
    QList<QPair<QString, QByteArray>> files;
    QDirIterator it(QString::fromStdString(std::get<std::string>(StateFolder::path())), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files.append({path, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()});
    }
    return files;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(std::optional<Apps>)

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // The version both sides started from, whichever side a sync tool left where.
    void base_data()
    {
        QTest::addColumn<std::vector<Step>>("remembered");
        QTest::addColumn<Apps>("list");
        QTest::addColumn<Apps>("copy");
        QTest::addColumn<std::optional<Apps>>("base");
        using S = History::Source;
        const Apps v0 = records({"a", "r"});
        const Apps ours = records({"a", "r", "x"}); // x added here
        const Apps theirs = records({"a", "y"});    // r removed and y added elsewhere
        const Apps oursLater = records({"a", "y", "z"});

        QTest::newRow("the copy is theirs")
                << std::vector<Step>{{v0, S::Read}, {ours, S::Saved}} << ours << theirs << std::optional(v0);
        QTest::newRow("the copy is this computer's own, displaced by theirs")
                << std::vector<Step>{{v0, S::Read}, {ours, S::Saved}, {theirs, S::Read}} << theirs << ours
                << std::optional(v0);
        QTest::newRow("the same, with a change saved here since")
                << std::vector<Step>{{v0, S::Read}, {ours, S::Saved}, {theirs, S::Read}, {oursLater, S::Saved}}
                << oursLater << ours << std::optional(v0);
        // Two changes here while apart, r then x: the version before both. The same history
        // follows from r saved and shared, then removed there: that can't be told apart, and
        // r stays rather than two changes made here going.
        QTest::newRow("several changes here while apart, the copy theirs")
                << std::vector<Step>{{records({"a"}), S::Read}, {v0, S::Saved}, {ours, S::Saved}} << ours << theirs
                << std::optional(records({"a"}));
        QTest::newRow("several changes here while apart, the copy this computer's own")
                << std::vector<Step>{{records({"a"}), S::Read}, {v0, S::Saved}, {ours, S::Saved}, {theirs, S::Read}}
                << theirs << ours << std::optional(records({"a"}));
        // Both removed b; x was added here before, w after: neither is taken for removed there.
        QTest::newRow("the same change on both sides, between changes here")
                << std::vector<Step>{{records({"a", "b", "c"}), S::Read},
                                     {records({"a", "b", "c", "x"}), S::Saved},
                                     {records({"a", "c", "x"}), S::Saved},
                                     {records({"a", "c", "x", "w"}), S::Saved}}
                << records({"a", "c", "x", "w"}) << records({"a", "c", "y"}) << std::optional(records({"a", "b", "c"}));
        QTest::newRow("read again, still the same version")
                << std::vector<Step>{{v0, S::Read}, {ours, S::Saved}, {v0, S::Read}} << ours << theirs
                << std::optional(v0);
        QTest::newRow("none but the list and the copy")
                << std::vector<Step>{{ours, S::Saved}, {theirs, S::Read}} << ours << theirs << std::optional<Apps>();
        QTest::newRow("nothing remembered") << std::vector<Step>{} << ours << theirs << std::optional<Apps>();
    }

    void base()
    {
        QFETCH(std::vector<Step>, remembered);
        QFETCH(Apps, list);
        QFETCH(Apps, copy);
        QFETCH(std::optional<Apps>, base);
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        for (const Step &step : remembered)
            QVERIFY(!History::remember(path, key, step.apps, step.source));
        QCOMPARE(baseOf(path, key, list, copy), base);
        // Another list, or another password, has a history of its own.
        QCOMPARE(baseOf(dir.filePath("Other.cfg").toStdString(), key, list, copy), std::optional<Apps>());
        QCOMPARE(baseOf(path, ListKey::encrypted(Encode::passdigest("other")), list, copy), std::optional<Apps>());
        // One list by any of its names.
        QCOMPARE(baseOf(dir.filePath("./Apps.cfg").toStdString(), key, list, copy), base);
    }

    // At most 50 versions, the oldest going first; a version read or saved again is kept once,
    // as the newest.
    void boundedByCount()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        const qsizetype filesBefore = stateFiles().size();
        for (int i = 0; i < 60; ++i)
            QVERIFY(!History::remember(path, key, {AppRecord("app" + std::to_string(i), "u/")},
                                       History::Source::Saved));
        QCOMPARE(History::sizeOf(path).versions, History::maxVersions);
        // The first ten are gone: none of them is a base any more, the eleventh is.
        const Apps list{AppRecord("app0", "u/"), AppRecord("x", "x/")};
        const Apps copy{AppRecord("app0", "u/"), AppRecord("y", "y/")};
        QCOMPARE(baseOf(path, key, list, copy), std::optional(Apps{AppRecord("app10", "u/")}));
        const History::Size before = History::sizeOf(path);
        QVERIFY(!History::remember(path, key, {AppRecord("app10", "u/")}, History::Source::Read));
        QCOMPARE(History::sizeOf(path).versions, before.versions);
        QCOMPARE(History::sizeOf(path).bytes, before.bytes);
        // The versions and the index, nothing left of those dropped.
        QCOMPARE(stateFiles().size() - filesBefore, qsizetype(History::maxVersions + 1));
    }

    // Big versions: fewer of them, within the bound of bytes, but always the newest two.
    void boundedByBytes()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Big.cfg").toStdString();
        const std::size_t third = History::maxBytes / 3 + 1;
        auto remember = [&](char c, std::size_t size) {
            return History::remember(path, key, {AppRecord(std::string(1, c), "u/", {{std::string(size, c), {}}})},
                                     History::Source::Saved);
        };
        for (char c : {'a', 'b', 'c'})
            QVERIFY(!remember(c, third));
        QCOMPARE(History::sizeOf(path).versions, std::size_t(2));
        QVERIFY(History::sizeOf(path).bytes <= History::maxBytes);
        QVERIFY(!remember('d', 2 * third));
        QCOMPARE(History::sizeOf(path).versions, History::keptAlways);
    }

    // Nothing in the state folder tells the records or the password: not the text, not the
    // digest, not the hex of the encrypted form. Folders and files are the owner's alone.
    void noWeakerThanTheList()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Secret.cfg").toStdString();
        const Apps apps{AppRecord("payroll-server", "payroll.internal.lan/", {{"salaries", {"xlsx"}}})};
        QVERIFY(!History::remember(path, key, apps, History::Source::Saved));
        const QByteArray plain = QByteArray::fromStdString(Encode::plainform(apps));
        for (const auto &[file, bytes] : stateFiles()) {
            QVERIFY2(!bytes.contains("payroll") && !bytes.contains(QByteArray::fromStdString(key.digest()).left(16))
                             && !bytes.contains(plain.toHex().left(32)),
                     qPrintable(file));
            QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        }
        QDir folder(QString::fromStdString(std::get<std::string>(StateFolder::path())));
        QCOMPARE(QFileInfo(folder.filePath("history")).permissions() & (QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
    }

    // A sealed list's history is sealed under a key from the list's: another key of the same
    // password, under another salt, does not open it.
    void sealedUnderTheListsKey()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Sealed.cfg").toStdString();
        auto derived = [](const char *password) {
            Sealed::KeyHeader header = Sealed::freshHeader();
            header.params = {crypto_pwhash_OPSLIMIT_MIN, 8 << 10};
            return ListKey::sealed(std::get<Sealed::KeyPtr>(Sealed::derive(password, header)));
        };
        const ListKey sealed = derived("pw");
        const Apps v0 = records({"a", "r"});
        QVERIFY(!History::remember(path, sealed, v0, History::Source::Read));
        QVERIFY(!History::remember(path, sealed, records({"a", "r", "x"}), History::Source::Saved));
        QCOMPARE(baseOf(path, sealed, records({"a", "r", "x"}), records({"a"})), std::optional(v0));
        QCOMPARE(baseOf(path, derived("pw"), records({"a", "r", "x"}), records({"a"})), std::optional<Apps>());
        QCOMPARE(baseOf(path, key, records({"a", "r", "x"}), records({"a"})), std::optional<Apps>());
    }

    // A state folder that can't be written fails no save: the save says it.
    void unwritableStateFolder()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Apps.cfg").toStdString();
        QVERIFY(!Encode::writeout(records({"a"}), path, key));
        auto opened = OpenList::open(path, key);
        OpenList &list = std::get<OpenList>(opened);
        QFile blocker(dir.filePath("state"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const QByteArray state = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", blocker.fileName().toLocal8Bit());
        const EditResult r = list.addApp({}, "b", "b.lan/");
        qputenv("XDG_STATE_HOME", state);
        QCOMPARE(r.status, EditResult::Status::Done);
        QVERIFY(!list.unsaved());
        QCOMPARE(r.message,
                 "This version of " + path
                         + " is not remembered for merging conflict copies later (Cannot use the folder "
                         + blocker.fileName().toStdString() + ": it is not a folder).");
    }

    // A list in the plain form has no history.
    void plainFormHasNone()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath("Plain.cfg").toStdString();
        QVERIFY(!History::remember(path, ListKey::plain(), records({"a"}), History::Source::Saved));
        QCOMPARE(History::sizeOf(path).versions, std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
