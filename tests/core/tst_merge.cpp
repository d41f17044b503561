// Merging a copy of a list with the version both started from: each side's additions and
// removals stand, at every level, and what one side removed and the other changed is kept.
#include "edit.h"
#include "merge.h"
#include "testprint.h"

#include <QTest>

#include <algorithm>

using namespace std::string_literals;

namespace {

// An application "a" with these paths, and one "x" that no row changes.
AppRecord a(std::vector<PathEntry> paths = {}) { return AppRecord("a", "a.lan/", paths); }
// Every row includes x unchanged, so each merge also has to leave an untouched record where it
// found it.
const AppRecord x("x", "x.lan/");

// This replays the merge's steps on the given list. It aborts the whole test run if any step finds
// its target gone or leaves part of itself unapplied, so the steps must apply exactly to the list
// they were computed against.
Apps applied(Apps list, const Merge::ThreeWay &merged)
{
    Edit::Applier applier(list);
    for (const Edit::Step &step : merged.steps) {
        auto done = applier.apply(step);
        if (auto *gone = std::get_if<Edit::Gone>(&done))
            qFatal("%s: %s", Edit::describe(step).c_str(), gone->what.c_str());
        if (!std::get<Edit::Applied>(done).missed.empty())
            qFatal("%s missed something", Edit::describe(step).c_str());
    }
    return list;
}

// The same records, paths and extensions, whatever their order.
Apps unordered(const Apps &apps)
{
    // The conversion to values makes paths and extensions sortable in place. Records, paths and
    // extensions are then each sorted, so two lists compare equal whatever their order.
    AppValues values = toValues(apps);
    for (AppValue &app : values) {
        for (PathEntry &entry : app.paths)
            std::sort(entry.extensions.begin(), entry.extensions.end());
        std::sort(app.paths.begin(), app.paths.end());
    }
    Apps records = toRecords(values);
    std::sort(records.begin(), records.end());
    return records;
}

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

private slots:
    // base is the version both sides started from, list is this side, copy is the other side,
    // merged is list after the merge's steps, and counted is the expected summary, which is
    // "nothing" for an empty merge.
    void threeWay_data()
    {
        QTest::addColumn<Apps>("base");
        QTest::addColumn<Apps>("list");
        QTest::addColumn<Apps>("copy");
        QTest::addColumn<Apps>("merged");
        QTest::addColumn<std::string>("counted");

        const AppRecord b("b", "b.lan/");
        const AppRecord c("c", "c.lan/");

        // Applications.
        QTest::newRow("add, add") << Apps{x} << Apps{x, b} << Apps{x, c} << Apps{x, b, c} << "added 1 application"s;
        // Records are matched regardless of their position, so b added on both sides is one add,
        // and the merged result keeps this side's order.
        QTest::newRow("the same add on both sides") << Apps{x} << Apps{x, b} << Apps{b, x} << Apps{x, b} << "nothing"s;
        // Two new records with the same name and URL are merged into one, and their paths are
        // combined.
        QTest::newRow("adds of one name and URL with other paths")
                << Apps{x} << Apps{x, a({{"p", {}}})} << Apps{x, a({{"q", {"h"}}})}
                << Apps{x, a({{"p", {}}, {"q", {"h"}}})} << "added 1 path and 1 extension"s;
        QTest::newRow("removed there, added here")
                << Apps{a(), x} << Apps{a(), x, b} << Apps{x} << Apps{x, b} << "removed 1 application"s;
        QTest::newRow("removed here, added there")
                << Apps{a(), x} << Apps{x} << Apps{a(), x, c} << Apps{x, c} << "added 1 application"s;
        // When the copy removed a record that this side changed, the changed record is kept.
        QTest::newRow("removed there, changed here")
                << Apps{a({{"p", {}}}), x} << Apps{a({{"p", {}}, {"q", {}}}), x} << Apps{x}
                << Apps{a({{"p", {}}, {"q", {}}}), x}
                << "kept 1 application removed on one side and changed on the other"s;
        // When this side removed a record that the copy changed, the copy's version comes back at
        // the end of the list and is counted as kept, not added.
        QTest::newRow("removed here, changed there")
                << Apps{a({{"p", {"h"}}}), x} << Apps{x} << Apps{a({{"p", {}}}), x} << Apps{x, a({{"p", {}}})}
                << "kept 1 application removed on one side and changed on the other"s;
        QTest::newRow("removed on both sides") << Apps{a(), x} << Apps{x} << Apps{x} << Apps{x} << "nothing"s;
        // Equal records are counted as a multiset. The base has two a and the copy one, so exactly
        // one is removed.
        QTest::newRow("one of two equal records removed there")
                << Apps{a(), a(), x} << Apps{a(), x, a()} << Apps{a(), x} << Apps{a(), x} << "removed 1 application"s;
        // The copy has three a against the base's one, so two are added.
        QTest::newRow("equal records added there, as often as they occur")
                << Apps{a()} << Apps{a()} << Apps{a(), a(), a()} << Apps{a(), a(), a()} << "added 2 applications"s;
        // Each side added one equal a, which is the same change on both sides, so nothing happens.
        QTest::newRow("one equal record added on each side")
                << Apps{a()} << Apps{a(), a()} << Apps{a(), a()} << Apps{a(), a()} << "nothing"s;
        // The copy dropped the doku record. The admin record matches the one this side changed, so
        // that one stays. The removal counts the record and the path inside it: 1 application and
        // 1 path.
        QTest::newRow("of two of one name, the one alike removed there")
                << Apps{a({{"doku", {}}}), a({{"admin", {}}})} << Apps{a({{"doku", {}}}), a({{"admin", {"x"}}})}
                << Apps{a({{"admin", {}}})} << Apps{a({{"admin", {"x"}}})} << "removed 1 application and 1 path"s;

        // Paths.
        QTest::newRow("paths: add, add") << Apps{a({{"p", {}}})} << Apps{a({{"p", {}}, {"q", {}}})}
                                         << Apps{a({{"r", {}}, {"p", {}}})}
                                         << Apps{a({{"p", {}}, {"q", {}}, {"r", {}}})} << "added 1 path"s;
        QTest::newRow("paths: the same add on both sides")
                << Apps{a()} << Apps{a({{"p", {"h"}}})} << Apps{a({{"p", {"h"}}})} << Apps{a({{"p", {"h"}}})}
                << "nothing"s;
        // Removing p also counts its one extension h, which gives 1 path and 1 extension.
        QTest::newRow("paths: removed there, added here")
                << Apps{a({{"p", {"h"}}, {"s", {}}})} << Apps{a({{"p", {"h"}}, {"s", {}}, {"q", {}}})}
                << Apps{a({{"s", {}}})} << Apps{a({{"s", {}}, {"q", {}}})} << "removed 1 path and 1 extension"s;
        QTest::newRow("paths: removed there, changed here")
                << Apps{a({{"p", {"h"}}})} << Apps{a({{"p", {"h", "j"}}})} << Apps{a()} << Apps{a({{"p", {"h", "j"}}})}
                << "kept 1 path removed on one side and changed on the other"s;
        QTest::newRow("paths: removed here, changed there")
                << Apps{a({{"p", {"h"}}, {"s", {}}})} << Apps{a({{"s", {}}})} << Apps{a({{"p", {}}, {"s", {}}})}
                << Apps{a({{"s", {}}, {"p", {}}})} << "kept 1 path removed on one side and changed on the other"s;
        QTest::newRow("paths: removed on both sides") << Apps{a({{"p", {}}, {"s", {}}})} << Apps{a({{"s", {}}})}
                                                      << Apps{a({{"s", {}}})} << Apps{a({{"s", {}}})} << "nothing"s;
        QTest::newRow("paths: one of two equal ones removed there")
                << Apps{a({{"p", {}}, {"p", {}}})} << Apps{a({{"p", {}}, {"p", {}}})} << Apps{a({{"p", {}}})}
                << Apps{a({{"p", {}}})} << "removed 1 path"s;
        // The copy removed the p that holds j, so the p that this side extended with k survives.
        QTest::newRow("paths: of two of one text, the one alike removed there")
                << Apps{a({{"p", {"h"}}, {"p", {"j"}}})} << Apps{a({{"p", {"h", "k"}}, {"p", {"j"}}})}
                << Apps{a({{"p", {"h"}}})} << Apps{a({{"p", {"h", "k"}}})} << "removed 1 path and 1 extension"s;

        // Extensions.
        QTest::newRow("extensions: add, add")
                << Apps{a({{"p", {"h"}}})} << Apps{a({{"p", {"h", "j"}}})} << Apps{a({{"p", {"k", "h"}}})}
                << Apps{a({{"p", {"h", "j", "k"}}})} << "added 1 extension"s;
        QTest::newRow("extensions: removed there, added here")
                << Apps{a({{"p", {"h", "w"}}})} << Apps{a({{"p", {"h", "w", "j"}}})} << Apps{a({{"p", {"w"}}})}
                << Apps{a({{"p", {"w", "j"}}})} << "removed 1 extension"s;
        QTest::newRow("extensions: removed on both sides")
                << Apps{a({{"p", {"h", "w"}}})} << Apps{a({{"p", {"w"}}})} << Apps{a({{"p", {"w"}}})}
                << Apps{a({{"p", {"w"}}})} << "nothing"s;
        QTest::newRow("extensions: one of two equal ones removed there")
                << Apps{a({{"p", {"h", "h"}}})} << Apps{a({{"p", {"h", "h"}}})} << Apps{a({{"p", {"h"}}})}
                << Apps{a({{"p", {"h"}}})} << "removed 1 extension"s;
        QTest::newRow("extensions: an equal one added there")
                << Apps{a({{"p", {"h"}}})} << Apps{a({{"p", {"h"}}})} << Apps{a({{"p", {"h", "h"}}})}
                << Apps{a({{"p", {"h", "h"}}})} << "added 1 extension"s;
        // The copy replaced h with j under the second p, and the steps must reach that second p,
        // not the first one with the same text.
        QTest::newRow("extensions under the second of two equal paths")
                << Apps{a({{"p", {}}, {"p", {"h"}}})} << Apps{a({{"p", {}}, {"p", {"h"}}})}
                << Apps{a({{"p", {}}, {"p", {"j"}}})} << Apps{a({{"p", {}}, {"p", {"j"}}})}
                << "added 1 extension; removed 1 extension"s;

        // When the copy equals the base, this side wins entirely, even when this side shares
        // nothing with the base.
        QTest::newRow("the copy is the base") << Apps{a(), x} << Apps{b} << Apps{a(), x} << Apps{b} << "nothing"s;
    }

    void threeWay()
    {
        QFETCH(Apps, base);
        QFETCH(Apps, list);
        QFETCH(Apps, copy);
        QFETCH(Apps, merged);
        QFETCH(std::string, counted);
        // After the result is checked, the merge is run again with the two sides swapped. That
        // result must hold the same records up to order, since appending puts them in other
        // places.
        const Merge::ThreeWay m = Merge::threeWay(base, list, copy);
        QCOMPARE(applied(list, m), merged);
        QCOMPARE(Merge::counted(m), counted);
        QCOMPARE(m.empty(), counted == "nothing");
        // Both sides' changes stand whichever side is merged into which.
        QCOMPARE(unordered(applied(copy, Merge::threeWay(base, copy, list))), unordered(merged));
    }

    // One line per thing done, naming the application, what and where.
    void lines()
    {
        // Against the base, this side only added extension u under kept. The copy changed a,
        // dropped gone and kept, and added new.
        const Apps base{a({{"p", {"h", "j"}}, {"s", {}}}), AppRecord("gone", "g/"),
                        AppRecord("kept", "k/", {{"t", {}}})};
        const Apps list{a({{"p", {"h", "j"}}, {"s", {}}}), AppRecord("gone", "g/"),
                        AppRecord("kept", "k/", {{"t", {"u"}}})};
        const Apps copy{a({{"p", {"h", "n"}}, {"q", {"e", "f"}}}), AppRecord("new", "n/", {{"v", {"w"}}})};
        const Merge::ThreeWay m = Merge::threeWay(base, list, copy);
        QStringList got;
        for (const std::string &line : m.lines)
            got << QString::fromStdString(line);
        QCOMPARE(got,
                 (QStringList{
                         "a: removed the extension \"j\" of \"p\"",
                         "a: added the extension \"n\" to \"p\"",
                         "a: removed the path \"s\"",
                         "a: added the path \"q\" with 2 extensions",
                         "gone: removed the application",
                         "kept: kept the application: the copy removed it, but it was changed here",
                         "new: added the application, with 1 path and 1 extension",
                 }));
        // The counts follow from the lines above. Added: 1 application (new), 2 paths (q, and v
        // inside new), 4 extensions (n, e, f, w). Removed: gone, path s, extension j. Kept: kept.
        QCOMPARE(Merge::counted(m),
                 "added 1 application, 2 paths and 4 extensions; removed 1 application, 1 path and 1 extension; kept 1 "
                 "application removed on one side and changed on the other"s);
    }

    // Records that one list has and the other lacks, both ways, equal ones as often as they occur.
    void distance()
    {
        QCOMPARE(Merge::distance({}, {}), std::size_t(0));
        QCOMPARE(Merge::distance(Apps{a(), x}, Apps{x, a()}), std::size_t(0));
        // One of the two equal a has no partner on the other side, so the distance is 1.
        QCOMPARE(Merge::distance(Apps{a(), a()}, Apps{a()}), std::size_t(1));
        // Records are compared whole, so an a with a path and an a without one each lack a
        // partner, which gives 2.
        QCOMPARE(Merge::distance(Apps{a({{"p", {}}})}, Apps{a()}), std::size_t(2));
    }
};

// This supplies main without a GUI application, and the moc include serves the Q_OBJECT class in
// this file.
QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
