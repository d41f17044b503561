// The main window's maintenance windows: password change, export, import and change file.
#include "app.h"

#include "decode.h"
#include "encode.h"
#include "fileio.h"
#include "widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using Widgets::qs;
using Widgets::str;

namespace {

// A window of the maintenance kind, or the one already open, brought to the front. One
// closed a moment ago may still be there until it is deleted: it is not reused.
bool reuse(const QPointer<QDialog> &window)
{
    if (!window || !window->isVisible())
        return false;
    Widgets::raise(window);
    return true;
}

QLabel *messageRow(QWidget *window, QGridLayout *grid, int row)
{
    auto *label = new QLabel(window);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    grid->addWidget(label, row, 0, 1, 2);
    return label;
}

QLineEdit *labelled(QWidget *window, QGridLayout *grid, int row, const QString &text, const QString &name,
                    bool password)
{
    QLineEdit *e = password ? Widgets::passwordEntry(name, window) : Widgets::entry(name, window);
    grid->addWidget(Widgets::label(text, e, window), row, 0);
    grid->addWidget(e, row, 1);
    return e;
}

bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

void App::setpasswd()
{
    if (reuse(setpasswdframe))
        return;
    setpasswdframe = Widgets::dialog(QStringLiteral("Set Password"), this);
    auto *grid = new QGridLayout(setpasswdframe);
    curpassent = labelled(setpasswdframe, grid, 0, QStringLiteral("Current Password:"),
                          QStringLiteral("Current Password"), true);
    newpassent = labelled(setpasswdframe, grid, 1, QStringLiteral("New Password"), QStringLiteral("New Password"), true);
    confpassent = labelled(setpasswdframe, grid, 2, QStringLiteral("Enter the new password"),
                           QStringLiteral("Enter the new password"), true);
    QPushButton *change = Widgets::button(QStringLiteral("Change Password"), setpasswdframe);
    connect(change, &QPushButton::clicked, this, &App::chngpass);
    grid->addWidget(change, 3, 0, 1, 2);
    setpasswdlbl = messageRow(setpasswdframe, grid, 4);
    Widgets::raise(setpasswdframe);
}

void App::chngpass()
{
    if (!list.passwordIs(str(curpassent->text()))) {
        Widgets::say(setpasswdlbl, QStringLiteral("Passwords is incorrect"));
        return;
    }
    if (newpassent->text() != confpassent->text()) {
        Widgets::say(setpasswdlbl, QStringLiteral("Passwords do not match"));
        return;
    }
    // The new key holds from now on, even if this save fails: the next save uses it.
    const EditResult result = list.setKey(remembered(), ListKey::encrypted(Encode::passdigest(str(newpassent->text()))));
    shown(result, nullptr);
    if (list.unsaved()) {
        Widgets::say(setpasswdlbl, msglbl->text());
        return;
    }
    setpasswdframe->close();
}

void App::exportfile()
{
    if (reuse(exportframe))
        return;
    exencrypt = 0;
    exportframe = Widgets::dialog(QStringLiteral("Export File"), this);
    auto *grid = new QGridLayout(exportframe);
    auto *notice = new QLabel(QStringLiteral("The export file will be unencrypted.\nTo share an encrypted file,\n"
                                             "share the Apps.cfg file."),
                              exportframe);
    notice->setAlignment(Qt::AlignCenter);
    grid->addWidget(notice, 0, 0, 1, 2);
    expassent = labelled(exportframe, grid, 1, QStringLiteral("Enter the current password"),
                         QStringLiteral("Enter the current password"), true);
    encryptbox = new QCheckBox(exportframe);
    grid->addWidget(Widgets::label(QStringLiteral("Enable Encryption"), encryptbox, exportframe), 2, 0);
    encryptbox->setAccessibleName(QStringLiteral("Enable Encryption"));
    connect(encryptbox, &QCheckBox::clicked, this, &App::encryptexport);
    grid->addWidget(encryptbox, 2, 1);
    exfilepassent = labelled(exportframe, grid, 3, QStringLiteral("Export File Password"),
                             QStringLiteral("Export File Password"), true);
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
    exencrypt = exencrypt ? 0 : 1;
    encryptbox->setChecked(exencrypt == 1);
    exfilepassent->setEnabled(exencrypt == 1);
    if (!exencrypt)
        exfilepassent->clear();
}

void App::subexportfile()
{
    if (!list.passwordIs(str(expassent->text()))) {
        Widgets::say(exportlbl, QStringLiteral("Wrong Password"));
        return;
    }
    const ListKey exportkey = exencrypt ? ListKey::encrypted(Encode::passdigest(str(exfilepassent->text())))
                                        : ListKey::plain();
    const std::string path = Widgets::listFilePath(exnameent->text() + QStringLiteral(".cfg"));
    // Writing over the open list would leave it in the clear, or under a key the list
    // doesn't know: either way the user would be locked out of it.
    if (sameFile(qs(path), qs(file))) {
        Widgets::say(exportlbl,
                     QStringLiteral("%1 is the open list file: choose another name.").arg(Widgets::nameInFolder(path)));
        return;
    }
    // Something that is no list file is refused before anything is asked.
    if (const auto now = FileIo::identify(FileIo::writeTarget(path)); const auto *error = std::get_if<ListError>(&now)) {
        Widgets::say(exportlbl, qs(error->message).replace(QStringLiteral("Cannot read"), QStringLiteral("Cannot save")));
        return;
    }
    auto write = [this, path, exportkey] {
        std::optional<ListError> error;
        auto lock = FileIo::FolderLock::take(path);
        if (auto *problem = std::get_if<ListError>(&lock))
            error = *problem;
        else if (std::holds_alternative<FileIo::FolderLock::Busy>(lock))
            error = ListError{"Cannot save " + path + ": another program is saving a list of its folder; try again in a moment"};
        else if (auto saved = Encode::save(Apps, path, exportkey, std::get<FileIo::FolderLock>(lock));
                 auto *problem = std::get_if<ListError>(&saved))
            error = *problem;
        if (error) {
            if (exportframe)
                Widgets::say(exportlbl, qs(error->message));
            showMessage(qs(error->message));
            return;
        }
        if (exportframe)
            exportframe->close();
    };
    // A name in use, a link that points nowhere yet included, is replaced only when the user says so.
    if (!FileIo::nameTaken(path)) {
        write();
        return;
    }
    QString text = QStringLiteral("Replace %1?").arg(Widgets::nameInFolder(path));
    if (const std::string target = FileIo::writeTarget(path); target != path)
        text += QStringLiteral("\nIt is a link: the export is written to %1.").arg(qs(target));
    // Over the export window, and gone with it.
    Widgets::question(QStringLiteral("Replace File"), text, exportframe, write);
}

void App::importfile()
{
    if (reuse(importframe))
        return;
    importframe = Widgets::dialog(QStringLiteral("Import File"), this);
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
    const std::string path = str(imnameent->text());
    const Decode::Unlocked opened = Decode::importopen(path, str(impassent->text()));
    const auto *records = std::get_if<::Apps>(&opened.opened.result);
    if (!records) {
        Widgets::say(importlbl, Widgets::failureText(opened.opened.result));
        return;
    }
    shown(list.append(remembered(), *records), &App::initialize);
    importframe->close();
}

void App::filechange()
{
    if (reuse(changeframe))
        return;
    const QString folder = QDir::currentPath() + QStringLiteral("/AppFile");
    bool listed = false;
    const QStringList names = Widgets::folderNames(QDir(folder), &listed);

    changeframe = Widgets::dialog(QStringLiteral("Change File"), this);
    auto *grid = new QGridLayout(changeframe);
    direent = labelled(changeframe, grid, 0, QStringLiteral("Directory"), QStringLiteral("Directory"), false);
    direent->setText(folder);
    direent->setCursorPosition(int(folder.size()));
    direent->setReadOnly(true);
    chfilecombo = Widgets::fileChooser(names, changeframe);
    chfilecombo->setCurrentIndex(-1);
    grid->addWidget(Widgets::label(QStringLiteral("File"), chfilecombo, changeframe), 1, 0);
    grid->addWidget(chfilecombo, 1, 1);
    chpassent = labelled(changeframe, grid, 2, QStringLiteral("Password"), QStringLiteral("Password"), true);
    for (QWidget *w : {static_cast<QWidget *>(direent), static_cast<QWidget *>(chfilecombo),
                       static_cast<QWidget *>(chpassent)})
        Widgets::setWidthInChars(w, 25);
    changelbl = messageRow(changeframe, grid, 3);
    if (!listed)
        changelbl->setText(QStringLiteral("Cannot list the folder %1").arg(folder));
    QPushButton *change = Widgets::button(QStringLiteral("Change File"), changeframe);
    connect(change, &QPushButton::clicked, this, &App::changefile);
    grid->addWidget(change, 4, 0);
    QPushButton *exit = Widgets::button(QStringLiteral("Exit"), changeframe);
    connect(exit, &QPushButton::clicked, changeframe.data(), &QWidget::close);
    grid->addWidget(exit, 4, 1);
    Widgets::raise(changeframe);
}

void App::changefile()
{
    if (!changeframe)
        return;
    const std::string path = str(direent->text()) + "/" + str(chfilecombo->currentText());
    Decode::Unlocked opened = Decode::unlock(path, str(chpassent->text()));
    auto *records = std::get_if<::Apps>(&opened.opened.result);
    if (!records) {
        Widgets::say(changelbl, Widgets::failureText(opened.opened.result));
        return;
    }
    if (!unsavedChangeMayGo(QStringLiteral("The last change is not saved. Change File anyway?"), [this] { changefile(); }))
        return;
    // Stored order: only the sign-in sorts.
    list = OpenList(std::move(*records), path, opened.key, opened.opened.identity);
    setWindowTitle(Widgets::mainTitle(file));
    watch();
    // Forgotten before the refill, which would otherwise highlight the old list's choice.
    lalst.reset();
    lolst.reset();
    loulst.reset();
    initialize();
    showMessage({});
    changeframe->close();
}
