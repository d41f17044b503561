// The main window's maintenance windows: password change, export, import and change file.
#include "app.h"

#include "background.h"
#include "decode.h"
#include "encode.h"
#include "fileio.h"
#include "listfolder.h"
#include "listwindows.h"
#include "merge.h"
#include "sealedlists.h"
#include "widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using Widgets::qs;
using Widgets::str;

namespace {

// Adds a centred, wrapping label across both columns of the given grid row and returns it; the
// windows below put their status and failure text in it.
QLabel *messageRow(QWidget *window, QGridLayout *grid, int row)
{
    auto *label = new QLabel(window);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // A line kept from the start: a short message moves no button.
    label->setMinimumHeight(label->fontMetrics().lineSpacing());
    grid->addWidget(label, row, 0, 1, 2);
    return label;
}

// Puts the caption from Widgets::label in column 0 and the entry in column 1 of one row;
// `password` picks the password entry, and `name` goes to the entry itself.
QLineEdit *labelled(QWidget *window, QGridLayout *grid, int row, const QString &text, const QString &name,
                    bool password)
{
    QLineEdit *e = password ? Widgets::passwordEntry(name, window) : Widgets::entry(name, window);
    grid->addWidget(Widgets::label(text, e, window), row, 0);
    grid->addWidget(e, row, 1);
    return e;
}

// canonicalFilePath resolves links and dots but is empty for a file that does not exist, so two
// missing paths never count as the same file, while "a/../b.cfg" and "b.cfg" in one folder do.
bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// A window whose key is being made ignores its button (and Return) meanwhile.
bool working(const QWidget *window) { return window && window->property("quorndaleWorking").toBool(); }

// A window closed meanwhile arrives as null and is skipped, so callbacks that outlive their window
// can call this freely.
void setWorking(QWidget *window, bool on)
{
    if (window)
        window->setProperty("quorndaleWorking", on);
}

// Whether a password check against `key`, or a new key in `form`, takes a noticeable moment.
bool slow(const ListKey &key, Form form) { return rowOf(key.form()).slowKey || rowOf(form).slowKey; }

// A check box "Strong encryption": the sealed form.
QCheckBox *strongBox(QWidget *window)
{
    auto *box = new QCheckBox(QStringLiteral("Strong encryption"), window);
    box->setToolTip(QStringLiteral("Seal the list: without its password nobody can read it, and no byte of it "
                                   "can change unnoticed. Opening it takes a moment longer."));
    return box;
}

// What a password check in a window found: whether the current password is right, and
// the key for the new one when it is (and the new ones agree).
struct Checked {
    // Stays false when the check never ran, so a default Checked reads as a wrong password.
    bool currentRight = false;
    // Empty when the current password is wrong or, in chngpass, when the two new ones differ;
    // otherwise it holds whatever makeKey gave.
    std::optional<std::variant<ListKey, ListError>> key;
};

// Runs a check at once, or off the window's thread when it takes a moment, with the
// window marked as working meanwhile.
template <typename Check, typename Done>
void check(App *app, QWidget *window, QLabel *label, bool isSlow, Check work, Done done)
{
    // A quick check runs right here and calls `done` before returning, without marking the window
    // or showing a working message.
    if (!isSlow) {
        done(work());
        return;
    }
    // Marked before the job starts, so a second click or Return seen by working() returns early
    // instead of starting another check.
    setWorking(window, true);
    Widgets::say(label, ListWindows::working(QStringLiteral("Checking the password")));
    // The window is held through a QPointer, so one closed during the check is seen as null rather
    // than dangling.
    Background::run(app, std::move(work), [window = QPointer<QWidget>(window), done = std::move(done)](Checked c) {
        setWorking(window, false);
        // Closed meanwhile: nothing changes.
        if (window)
            done(std::move(c));
    });
}

} // namespace

// When openWindow returns false nothing is built here.
void App::setpasswd()
{
    if (!openWindow(setpasswdframe, QStringLiteral("Set Password")))
        return;
    auto *grid = new QGridLayout(setpasswdframe);
    curpassent = labelled(setpasswdframe, grid, 0, QStringLiteral("Current Password:"),
                          QStringLiteral("Current Password"), true);
    newpassent
            = labelled(setpasswdframe, grid, 1, QStringLiteral("New Password"), QStringLiteral("New Password"), true);
    confpassent = labelled(setpasswdframe, grid, 2, QStringLiteral("Enter the new password"),
                           QStringLiteral("Enter the new password"), true);
    sealbox = strongBox(setpasswdframe);
    // Ticked when the current key's form authenticates, so leaving the box alone keeps the list's
    // present form.
    sealbox->setChecked(rowOf(passtry.form()).authenticates);
    grid->addWidget(sealbox, 3, 1);
    QPushButton *change = Widgets::button(QStringLiteral("Change Password"), setpasswdframe);
    connect(change, &QPushButton::clicked, this, &App::chngpass);
    grid->addWidget(change, 4, 0, 1, 2);
    setpasswdlbl = messageRow(setpasswdframe, grid, 5);
    Widgets::raise(setpasswdframe);
}

// Every field is read here on the window's thread; the work lambda only gets copies, because it
// may run off this thread.
void App::chngpass()
{
    if (!setpasswdframe || working(setpasswdframe))
        return;
    const Password current(str(curpassent->text()));
    const Password next(str(newpassent->text()));
    const bool match = newpassent->text() == confpassent->text();
    const Form form = sealbox->isChecked() ? Form::Sealed : Form::Encrypted;
    // A copy of the key as it is at the click, so the check is made against that key even if it
    // changes later.
    const ListKey key = passtry;
    auto work = [key, current, next, match, form] {
        Checked c;
        c.currentRight = passwordOpens(key, current.view());
        // With a wrong current password or differing new ones no key is made at all, which saves
        // the slow step for a sealed form.
        if (c.currentRight && match)
            c.key = makeKey(form, next.view());
        return c;
    };
    check(this, setpasswdframe, setpasswdlbl, slow(key, form), work, [this](Checked c) {
        // Order matters: a wrong current password is reported before a mismatch, since c.key is
        // also empty in that case.
        if (!c.currentRight) {
            Widgets::say(setpasswdlbl, QStringLiteral("Passwords is incorrect"));
            return;
        }
        if (!c.key) {
            Widgets::say(setpasswdlbl, QStringLiteral("Passwords do not match"));
            return;
        }
        if (const auto *error = std::get_if<ListError>(&*c.key)) {
            Widgets::say(setpasswdlbl, qs(error->message));
            return;
        }
        // Reached only when c.key holds a ListKey, both other cases having returned above.
        const ListKey newKey = std::get<ListKey>(*c.key);
        Widgets::say(setpasswdlbl, {});
        // Run either at once or, when the form gets weaker, as the question's action below.
        auto apply = [this, newKey] {
            // The new key holds from now on, even if this save fails: the next save uses it.
            command([&](OpenList &l) { return l.setKey(remembered(), newKey); });
            // Kept working until whenSaved reports, so the button cannot start another change
            // while this save is pending.
            setWorking(setpasswdframe, true);
            if (setpasswdframe)
                Widgets::say(setpasswdlbl, ListWindows::working(QStringLiteral("Saving %1").arg(qs(file))));
            // Said changed once it is on disk under the new password.
            whenSaved([this, sealed = rowOf(newKey.form()).authenticates](bool saved) {
                setWorking(setpasswdframe, false);
                // A failed save leaves the window open and repeats the main message row's text in
                // it.
                if (!saved) {
                    if (setpasswdframe)
                        Widgets::say(setpasswdlbl, msglbl->text());
                    return;
                }
                if (setpasswdframe)
                    setpasswdframe->close();
                showMessage(sealed ? QStringLiteral("Password changed. The list is sealed (strong encryption).")
                                   : QStringLiteral("Password changed. The list is not sealed: tick Strong "
                                                    "encryption in Set Password to seal it."));
            });
        };
        // For example going from Sealed to Encrypted: the change waits for the question instead of
        // being applied.
        if (weakens(passtry.form(), newKey.form())) {
            Widgets::question(QStringLiteral("Remove Strong Encryption"),
                              QStringLiteral("Save this list without strong encryption? Anyone holding the file can "
                                             "then read it without the password."),
                              setpasswdframe, apply);
            return;
        }
        apply();
    });
}

// exencrypt is reset with each new window so it matches the encryption box, which starts unticked.
void App::exportfile()
{
    if (!openWindow(exportframe, QStringLiteral("Export File")))
        return;
    exencrypt = 0;
    auto *grid = new QGridLayout(exportframe);
    auto *notice = new QLabel(QStringLiteral("The export file will be unencrypted.\nTo share an encrypted file,\n"
                                             "share the Apps.cfg file."),
                              exportframe);
    notice->setAlignment(Qt::AlignCenter);
    grid->addWidget(notice, 0, 0, 1, 2);
    expassent = labelled(exportframe, grid, 1, QStringLiteral("Enter the current password"),
                         QStringLiteral("Enter the current password"), true);
    // The box has no text of its own; its caption sits in column 0 and its accessible name is set
    // by hand.
    encryptbox = new QCheckBox(exportframe);
    grid->addWidget(Widgets::label(QStringLiteral("Enable Encryption"), encryptbox, exportframe), 2, 0);
    encryptbox->setAccessibleName(QStringLiteral("Enable Encryption"));
    // Clicks go to encryptexport, which keeps exencrypt, the box and the fields that depend on it
    // in step.
    connect(encryptbox, &QCheckBox::clicked, this, &App::encryptexport);
    // Strong encryption is a kind of encryption: beside its box, usable when it is ticked.
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(encryptbox);
    exsealbox = strongBox(exportframe);
    exsealbox->setEnabled(false);
    boxes->addWidget(exsealbox);
    boxes->addStretch();
    grid->addLayout(boxes, 2, 1);
    exfilepassent = labelled(exportframe, grid, 3, QStringLiteral("Export File Password"),
                             QStringLiteral("Export File Password"), true);
    // Disabled until encryption is switched on, just like the strong encryption box above.
    exfilepassent->setEnabled(false);
    exnameent = labelled(exportframe, grid, 4, QStringLiteral("Enter a file name"), QStringLiteral("Enter a file name"),
                         false);
    QPushButton *exportbtn = Widgets::button(QStringLiteral("Export"), exportframe);
    connect(exportbtn, &QPushButton::clicked, this, &App::subexportfile);
    grid->addWidget(exportbtn, 5, 0, 1, 2);
    exportlbl = messageRow(exportframe, grid, 6);
    Widgets::onReturn(exportframe, [this] { subexportfile(); });
    Widgets::raise(exportframe);
}

void App::encryptexport()
{
    // Flipped rather than read from the box: from 0 a click makes it 1 and enables the password
    // and the strong box; a second click returns it to 0.
    exencrypt = exencrypt ? 0 : 1;
    encryptbox->setChecked(exencrypt == 1);
    exfilepassent->setEnabled(exencrypt == 1);
    exsealbox->setEnabled(exencrypt == 1);
    // Turning encryption off clears its password and untick the strong box, so a hidden tick
    // cannot make the form Sealed.
    if (!exencrypt) {
        exfilepassent->clear();
        exsealbox->setChecked(false);
    }
}

void App::subexportfile()
{
    if (!exportframe || working(exportframe))
        return;
    // exencrypt 0 gives Plain whatever the strong box says; 1 with the box ticked gives Sealed; 1
    // without it gives Encrypted.
    const Form form = !exencrypt ? Form::Plain : exsealbox->isChecked() ? Form::Sealed : Form::Encrypted;
    const Password current(str(expassent->text()));
    const Password password(str(exfilepassent->text()));
    // The typed name always gets ".cfg": "notes" becomes "notes.cfg" before listFilePath places
    // it.
    const std::string path = Widgets::listFilePath(exnameent->text() + QStringLiteral(".cfg"));
    // makeKey runs for the Plain form too, with whatever the password field holds, so Plain goes
    // through the same path.
    auto work = [key = passtry, current, password, form] {
        Checked c;
        c.currentRight = passwordOpens(key, current.view());
        if (c.currentRight)
            c.key = makeKey(form, password.view());
        return c;
    };
    check(this, exportframe, exportlbl, slow(passtry, form), work, [this, path](Checked c) {
        if (!c.currentRight) {
            Widgets::say(exportlbl, QStringLiteral("Wrong Password"));
            return;
        }
        // c.key is always set here, since makeKey ran as soon as currentRight held.
        if (const auto *error = std::get_if<ListError>(&*c.key)) {
            Widgets::say(exportlbl, qs(error->message));
            return;
        }
        Widgets::say(exportlbl, {});
        exportTo(path, std::get<ListKey>(*c.key));
    });
}

// Both checks below come before any question, so no refused name ever shows the replace dialog.
void App::exportTo(const std::string &path, const ListKey &key)
{
    // Writing over the open list would leave it in the clear, or under a key the list
    // doesn't know: either way the user would be locked out of it.
    if (sameFile(qs(path), qs(file))) {
        Widgets::say(exportlbl,
                     QStringLiteral("%1 is the open list file: choose another name.").arg(Widgets::nameInFolder(path)));
        return;
    }
    // Something that is no list file is refused before anything is asked.
    if (const std::optional<ListError> refused = FileIo::cannotSave(path)) {
        Widgets::say(exportlbl, qs(refused->message));
        return;
    }
    // Called directly or from the replace question; the working guard stops a second write from
    // starting while one is under way.
    auto write = [this, path, key] {
        if (working(exportframe))
            return;
        setWorking(exportframe, true);
        Widgets::say(exportlbl, ListWindows::working(QStringLiteral("Exporting to %1").arg(qs(path))));
        // The records as they are now, written off the window's thread.
        Background::run(
                this, [records = Apps, path, key] { return Encode::saveCopy(records, path, key); },
                [this, path, form = key.form()](std::optional<ListError> error) {
                    setWorking(exportframe, false);
                    if (error) {
                        if (exportframe)
                            Widgets::say(exportlbl, qs(error->message));
                        return;
                    }
                    if (exportframe)
                        exportframe->close();
                    showMessage(QStringLiteral("Exported to %1 (%2).").arg(qs(path), qs(rowOf(form).name)));
                });
    };
    // A name in use, a link that points nowhere yet included, is replaced only when the user says so.
    if (!FileIo::nameTaken(path)) {
        write();
        return;
    }
    QString text = QStringLiteral("Replace %1?").arg(Widgets::nameInFolder(path));
    // writeTarget differs from the path only when the name is a link, and then the question names
    // where the bytes actually go.
    if (const std::string target = FileIo::writeTarget(path); target != path)
        text += QStringLiteral("\nIt is a link: the export is written to %1.").arg(qs(target));
    // Over the export window, and gone with it.
    Widgets::question(QStringLiteral("Replace File"), text, exportframe, write);
}

// When openWindow returns false nothing is built here.
void App::importfile()
{
    if (!openWindow(importframe, QStringLiteral("Import File")))
        return;
    auto *grid = new QGridLayout(importframe);
    imnameent = labelled(importframe, grid, 0, QStringLiteral("Import File Name:"), QStringLiteral("Import File Name"),
                         false);
    impassent = labelled(importframe, grid, 1, QStringLiteral("File Password"), QStringLiteral("File Password"), true);
    importlbl = messageRow(importframe, grid, 2);
    QPushButton *importbtn = Widgets::button(QStringLiteral("Import File"), importframe);
    connect(importbtn, &QPushButton::clicked, this, &App::subimportfile);
    grid->addWidget(importbtn, 3, 0, 1, 2);
    Widgets::raise(importframe);
}

void App::subimportfile()
{
    if (!importframe || working(importframe))
        return;
    // The typed name goes through importPath before use; unlessReplaced's answer is ignored, and
    // the import is opened with taken set to false.
    const std::string path = ListFolder::importPath(str(imnameent->text()));
    const Password password(str(impassent->text()));
    ListWindows::unlessReplaced(path, importframe, QStringLiteral("Import it anyway?"), [this, path, password](bool) {
        // Checked again because this may run after a question, when the window may already be
        // closed or busy.
        if (!importframe || working(importframe))
            return;
        setWorking(importframe, true);
        Widgets::say(importlbl, ListWindows::working(QStringLiteral("Opening %1").arg(qs(path))));
        // Read and judged off the window's thread: an import may be large.
        auto judged = [](const std::string &file, std::string_view typed) {
            Decode::Unlocked unlocked = Decode::importopen(file, typed);
            if (const auto *records = std::get_if<::Apps>(&unlocked.opened.result))
                if (std::optional<std::string> refused = OpenList::judge(*records, Layout::Blanks::MayBeTrimmed))
                    unlocked.opened.result = ListError{std::move(*refused)};
            return unlocked;
        };
        ListWindows::open(this, judged, path, password, false, [this, path](ListWindows::Opening opened) {
            setWorking(importframe, false);
            if (importframe)
                imported(path, std::move(opened.unlocked));
        });
    });
}

// Runs on the window's thread once the import has been read and judged.
void App::imported(const std::string &path, Decode::Unlocked opened)
{
    auto *records = std::get_if<::Apps>(&opened.opened.result);
    if (!records) {
        Widgets::say(importlbl, ListWindows::failureText(opened.opened.result, opened.key.form()));
        return;
    }
    // Worked out before the records are moved into the change at the end.
    const QString said = qs(Merge::imported(*records, path)) + '.';
    // A large import is appended off the window's thread: the window stays working till then.
    setWorking(importframe, true);
    // SealedLists::remember is always called, but its failure is added only after a successful
    // append; commanded runs first so the main message row holds the result.
    auto done = [this, path, key = opened.key, said](const EditResult &result) {
        setWorking(importframe, false);
        commanded(result);
        if (const std::optional<ListError> error = SealedLists::remember(path, key);
            error && result.status == EditResult::Status::Done)
            showMessage(msglbl->text()
                        + QStringLiteral(" %1 is not remembered as sealed: %2.").arg(qs(path), qs(error->message)));
        // A refusal stays in the import's own window, as every failure of it does.
        if (result.status != EditResult::Status::Done) {
            if (importframe)
                Widgets::say(importlbl, msglbl->text());
            return;
        }
        if (importframe)
            importframe->close();
        // The import summary comes first, with whatever commanded or the remember note left after
        // it.
        showMessage(msglbl->text().isEmpty() ? said : said + ' ' + msglbl->text());
    };
    // The records are moved out of `opened`, so `records` must not be used after this call.
    document.change(OpenList::appending(std::move(*records), true), std::move(done));
}

// When the folder cannot be listed, `listed` stays false and the message row says so once it
// exists.
void App::filechange()
{
    if (!openWindow(changeframe, QStringLiteral("Change File")))
        return;
    const QString folder = QDir::currentPath() + '/' + Widgets::listFolder;
    bool listed = false;
    const std::vector<ListFolder::Offered> names = ListWindows::offeredIn(QDir(folder), &listed);

    auto *grid = new QGridLayout(changeframe);
    direent = labelled(changeframe, grid, 0, QStringLiteral("Directory"), QStringLiteral("Directory"), false);
    direent->setText(folder);
    direent->setCursorPosition(int(folder.size()));
    direent->setReadOnly(true);
    chfilecombo = ListWindows::listChooser(names, changeframe);
    // No entry is chosen at the start, so currentText stays empty until the user picks one.
    chfilecombo->setCurrentIndex(-1);
    grid->addWidget(Widgets::label(QStringLiteral("File"), chfilecombo, changeframe), 1, 0);
    grid->addWidget(chfilecombo, 1, 1);
    chpassent = labelled(changeframe, grid, 2, QStringLiteral("Password"), QStringLiteral("Password"), true);
    for (QWidget *w :
         {static_cast<QWidget *>(direent), static_cast<QWidget *>(chfilecombo), static_cast<QWidget *>(chpassent)})
        Widgets::setWidthInChars(w, 25);
    changelbl = messageRow(changeframe, grid, 3);
    if (!listed)
        changelbl->setText(QStringLiteral("Cannot list the folder %1").arg(folder));
    QPushButton *change = Widgets::button(QStringLiteral("Change File"), changeframe);
    connect(change, &QPushButton::clicked, this, &App::changefile);
    grid->addWidget(change, 4, 0);
    QPushButton *exit = Widgets::button(QStringLiteral("Exit"), changeframe);
    // Exit only closes this window; the open list is left as it is.
    connect(exit, &QPushButton::clicked, changeframe.data(), &QWidget::close);
    grid->addWidget(exit, 4, 1);
    Widgets::raise(changeframe);
}

void App::changefile()
{
    if (!changeframe || working(changeframe))
        return;
    // The path is the read-only folder plus the chosen name; with nothing chosen it ends in "/".
    const std::string path = str(direent->text()) + "/" + str(chfilecombo->currentText());
    const QString name = chfilecombo->currentText();
    const Password password(str(chpassent->text()));
    ListWindows::unlessReplaced(
            path, changeframe,
            QStringLiteral("Open it anyway? Its next save seals it again, under the password typed."),
            [this, path, name, password](bool taken) {
                if (!changeframe || working(changeframe))
                    return;
                setWorking(changeframe, true);
                Widgets::say(changelbl, ListWindows::working(QStringLiteral("Opening %1").arg(name)));
                ListWindows::open(this, Decode::unlock, path, password, taken,
                                  [this, path](ListWindows::Opening opened) {
                                      setWorking(changeframe, false);
                                      if (changeframe)
                                          switchTo(path, std::move(opened));
                                  });
            });
}

// Runs again from the unsaved-change question: the lambda carries a copy of the whole opening, so
// a retry does not read the file again.
void App::switchTo(const std::string &path, ListWindows::Opening opening)
{
    Decode::Unlocked &opened = opening.unlocked;
    auto *records = std::get_if<::Apps>(&opened.opened.result);
    // Failures stay in the change window, which remains open for another try.
    if (!records) {
        Widgets::say(changelbl, ListWindows::failureText(opened.opened.result, opened.key.form()));
        return;
    }
    Widgets::say(changelbl, {});
    if (!unsavedChangeMayGo(QStringLiteral("The last change is not saved. Change File anyway?"),
                            [this, path, opening] { switchTo(path, opening); }))
        return;
    // Forgotten before the refill, which would otherwise highlight the old list's choice.
    lalst.reset();
    // All three choices are forgotten together, before document.open refills the lists.
    lolst.reset();
    loulst.reset();
    // Stored order: only the sign-in sorts. A list taken on the user's word, though it was
    // known sealed, goes on sealed.
    document.open(OpenList(std::move(*records), path, opening.resealed.value_or(opened.key), opened.opened.identity));
    // Title and watch come after open, so both already see the new `file`.
    setWindowTitle(Widgets::mainTitle(file));
    watch();
    // The link shown was the old list's: nothing of it may be opened now.
    url->clear();
    llink.clear();
    showMessage({});
    // The key the file actually opened with is remembered, not the resealed one.
    rememberSealed(opened.key);
    if (changeframe)
        changeframe->close();
}
