// A slip of the mouse loses nothing: Ctrl+Z takes changes back, as edits saved at once, and
// the message row says what a removal, an undo and the maintenance windows did.
#include "guitest.h"

using namespace GuiTest;
using namespace std::string_literals;

namespace {

const Apps wiki{{"gitlab", "git.example", {}}, {"wiki", "wiki.example", {{"doku", {"php", "html"}}, {"start", {}}}}};

void undoKeys(App &app)
{
    QVERIFY(activate(&app));
    QTest::keyClick(&app, Qt::Key_Z, Qt::ControlModifier);
}

} // namespace

class TestUndo : public QObject {
    Q_OBJECT

private slots:
    void removalsAreUndone_data()
    {
        QTest::addColumn<int>("depth"); // 0: the application, 1: its path, 2: the path's extension
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("undone");
        QTest::newRow("application") << 0 << "Removed the application \"wiki\". Ctrl+Z undoes."
                                     << "Undone: removed the application \"wiki\".";
        QTest::newRow("path") << 1 << "Removed the path \"doku\" of \"wiki\". Ctrl+Z undoes."
                              << "Undone: removed the path \"doku\" of \"wiki\".";
        QTest::newRow("extension") << 2 << "Removed the extension \"php\" of \"wiki/doku\". Ctrl+Z undoes."
                                   << "Undone: removed the extension \"php\" of \"wiki/doku\".";
    }

    void removalsAreUndone()
    {
        QFETCH(int, depth);
        QFETCH(QString, said);
        QFETCH(QString, undone);
        WorkDir wd;
        writeList("AppFile/Apps.cfg", wiki, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        choose(app->alst, 1);
        if (depth >= 1)
            choose(app->olst, 0);
        if (depth >= 2)
            choose(app->oulst, 0);
        QPushButton *remove = depth == 0 ? app->rmappbtn : depth == 1 ? app->rmorgbtn : app->rmoubtn;
        remove->click();
        settle();
        QCOMPARE(app->msglbl->text(), said);
        QVERIFY(listOnDisk("AppFile/Apps.cfg", "pw") != wiki);

        undoKeys(*app);
        QCOMPARE(app->msglbl->text(), undone);
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), wiki);
        QCOMPARE(rows(app->alst), QStringList({"gitlab", "wiki"}));
    }

    // A removal never acts on an application the filter hides.
    void removalNeedsTheChosenApplicationInSight()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", wiki, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        choose(app->alst, 1);
        choose(app->olst, 0);
        app->filterent->setText("git");
        QTRY_COMPARE(rows(app->alst), QStringList({"gitlab"}));
        for (QPushButton *remove : {app->rmappbtn, app->rmorgbtn}) {
            remove->click();
            settle();
        }
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("The chosen application, \"wiki\", is hidden by the filter: "
                                "clear the filter (Escape) to remove from it."));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), wiki);
        app->filterent->clear();
        app->rmorgbtn->click();
        settle();
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw")[1].paths().size(), std::size_t(1));
    }

    // A value the list file can't keep would make the whole list unreadable: it is
    // refused, said in the message row, and nothing is saved.
    void valueTheFileCantKeepIsRefused()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", wiki, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        const QByteArray before = bytesOnDisk("AppFile/Apps.cfg");
        app->aent->setText("Notes [/App] x");
        app->urlent->setText("notes.example");
        app->addappbtn->click();
        settle();
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("The list file can't keep the name \"Notes [/App] x\": it holds the "
                                "tag \"[/App]\"; nothing was changed."));
        QCOMPARE(bytesOnDisk("AppFile/Apps.cfg"), before);
        QCOMPARE(app->Apps, wiki);
        // Blanks at the ends are kept as typed.
        app->aent->setText(" padded ");
        app->addappbtn->click();
        settle();
        QCOMPARE(app->Apps.back().name(), std::string_view(" padded "));
    }

    // Several steps back, newest first; an import is one step; then nothing is left.
    void severalStepsBack()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", wiki, "pw");
        writeList("AppFile/more.cfg", {{"jenkins", "ci.example", {}}, {"grafana", "g.example", {}}}, "m");
        auto app = signedInApp("Apps.cfg", "pw");
        choose(app->alst, 1);
        app->oent->setText("admin");
        app->addorgbtn->click();
        settle();
        app->importfilebtn->click();
        settle();
        app->imnameent->setText("AppFile/more.cfg");
        app->impassent->setText("m");
        button(app->importframe, "Import File")->click();
        settle();
        QCOMPARE(app->msglbl->text(), QStringLiteral("Imported 2 applications from AppFile/more.cfg."));
        choose(app->alst, 0);
        app->rmappbtn->click();
        settle();

        undoKeys(*app);
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw").size(), std::size_t(4));
        undoKeys(*app);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Undone: added 2 applications."));
        undoKeys(*app);
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), wiki);
        undoKeys(*app);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Nothing to undo."));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), wiki);
    }

    // A change taken in from elsewhere ends the history: what it would undo may be gone.
    // An undo made before the window read the change is kept, as any change is.
    void reloadClearsTheHistory()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", wiki, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        choose(app->alst, 0);
        app->rmappbtn->click();
        settle();
        writeList("AppFile/Apps.cfg", {wiki[1], {"theirs", "t", {}}}, "pw");
        QTRY_VERIFY(app->msglbl->text().contains("reloaded"));
        undoKeys(*app);
        QCOMPARE(app->msglbl->text(), QStringLiteral("Nothing to undo."));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), (Apps{wiki[1], {"theirs", "t", {}}}));

        // A change made elsewhere that the window has not read yet when Ctrl+Z is pressed: the
        // undo is a change like any other, applied again to what the save reads, and nothing of
        // either side is lost.
        choose(app->alst, 0);
        app->rmappbtn->click();
        settle();
        writeList("AppFile/Apps.cfg", {{"theirs", "t", {}}, {"more", "m", {}}}, "pw");
        QTest::keyClick(app.get(), Qt::Key_Z, Qt::ControlModifier);
        settle();
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("Undone: removed the application \"wiki\". AppFile/Apps.cfg was changed elsewhere: "
                                "reloaded. The changes made here that were not saved yet are applied to it again."));
        QCOMPARE(rows(app->alst), QStringList({"wiki", "theirs", "more"}));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "pw"), (Apps{wiki[1], {"theirs", "t", {}}, {"more", "m", {}}}));
    }

    // The maintenance windows say what they did in the main window's message row.
    void maintenanceSaysWhatItDid()
    {
        WorkDir wd;
        writeList("AppFile/Apps.cfg", wiki, "pw");
        auto app = signedInApp("Apps.cfg", "pw");
        app->exportfilebtn->click();
        settle();
        app->expassent->setText("pw");
        app->exnameent->setText("x");
        button(app->exportframe, "Export")->click();
        settle();
        QCOMPARE(app->msglbl->text(), QStringLiteral("Exported to AppFile/x.cfg (plain form)."));

        app->setpasswdbtn->click();
        settle();
        app->curpassent->setText("pw");
        app->newpassent->setText("new");
        app->confpassent->setText("new");
        button(app->setpasswdframe, "Change Password")->click();
        settle();
        QCOMPARE(app->msglbl->text(),
                 QStringLiteral("Password changed. The list is not sealed: tick Strong "
                                "encryption in Set Password to seal it."));
        QCOMPARE(listOnDisk("AppFile/Apps.cfg", "new"), wiki);
    }
};

QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
