#include "login.h"

#include "decode.h"
#include "fileio.h"
#include "listwindows.h"
#include "sealedlists.h"
#include "widgets.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <cstdio>

using Widgets::listFolder;
using Widgets::qs;
using Widgets::str;

namespace {

// What is at a path now, for a list that starts empty there: whatever is written there
// before its first save is someone else's change.
std::optional<FileIo::Identity> identityNow(const std::string &path)
{
    const auto now = FileIo::identify(path);
    if (const auto *identity = std::get_if<FileIo::Identity>(&now))
        return *identity;
    return std::nullopt;
}

// The sign-in window: a dialog to the window manager and to screen readers, above the main
// window it belongs to. Escape doesn't close it: that would end the program unasked.
class SignInFrame : public QDialog {
public:
    explicit SignInFrame(QWidget *over) : QDialog(over)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Login"));
        setModal(false);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

} // namespace

logui::logui(QWidget *mainWindow) : mainWindow_(mainWindow)
{
    if (mainWindow)
        mainWindow->installEventFilter(this);
    passwdchk();
}

logui::~logui()
{
    finished_ = true;
    for (QWidget *w : std::initializer_list<QWidget *>{confirmframe, nameframe, loginframe})
        delete w;
}

void logui::passwdchk()
{
    QString problem;
    std::vector<ListFolder::Offered> names;
    const QDir dir(QDir::current().filePath(listFolder));
    bool listed = false;
    if (!dir.exists() && !QDir::current().mkdir(listFolder))
        problem = QStringLiteral("Cannot create the folder %1").arg(listFolder);
    else if (names = ListWindows::offeredIn(dir, &listed); !listed)
        problem = QStringLiteral("Cannot list the folder %1").arg(listFolder);
    intry = 0;

    // Over the main window, which it belongs to: the sign-in is where the program starts.
    loginframe = new SignInFrame(mainWindow_);
    loginframe->installEventFilter(this);
    auto *grid = new QGridLayout(loginframe);

    logolbl = new QLabel(loginframe);
    logolbl->setAccessibleName(QStringLiteral("Quorndale logo"));
    Widgets::accessibleRole(logolbl, QAccessible::Graphic);
    QImageReader reader(QStringLiteral("Logo.png"));
    reader.setScaledSize(QSize(128, 128));
    const QImage logo = reader.read();
    if (!logo.isNull())
        logolbl->setPixmap(QPixmap::fromImage(logo));
    logolbl->setAlignment(Qt::AlignCenter);
    logolbl->setVisible(!logo.isNull());
    grid->addWidget(logolbl, 0, 0);

    // The first list, never a conflict copy of one: copies come after the lists.
    filecombo = ListWindows::listChooser(names, loginframe);
    filecombo->setCurrentIndex(names.empty() ? -1 : 0);
    if (listed && names.empty()) {
        const QString hint = QStringLiteral("No list files yet: Create New File");
        filecombo->lineEdit()->setPlaceholderText(hint);
        // Wide enough to show the hint whole.
        QStyleOptionComboBox option;
        option.initFrom(filecombo);
        option.editable = true;
        const QSize text(filecombo->fontMetrics().horizontalAdvance(hint) + 8, filecombo->fontMetrics().height());
        filecombo->setMinimumWidth(
                filecombo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, filecombo).width());
    }
    grid->addWidget(Widgets::label(QStringLiteral("Please Select a File"), filecombo, loginframe), 1, 0);
    grid->addWidget(filecombo, 2, 0);

    passent = Widgets::passwordEntry(QStringLiteral("Password"), loginframe);
    grid->addWidget(Widgets::label(QStringLiteral("Please Enter the Password"), passent, loginframe), 3, 0);
    grid->addWidget(passent, 4, 0);

    submitbtn = Widgets::button(QStringLiteral("Submit"), loginframe);
    connect(submitbtn, &QPushButton::clicked, this, &logui::subpasswd);
    grid->addWidget(submitbtn, 5, 0);

    statuslbl = new QLabel(problem, loginframe);
    statuslbl->setWordWrap(true);
    statuslbl->setAlignment(Qt::AlignCenter);
    Widgets::setWidthInChars(statuslbl, 30);
    grid->addWidget(statuslbl, 6, 0);

    newfilebtn = Widgets::button(QStringLiteral("Create New File"), loginframe);
    connect(newfilebtn, &QPushButton::clicked, this, &logui::name_file);
    grid->addWidget(newfilebtn, 7, 0);

    Widgets::onReturn(loginframe, [this] { subpasswd(); });

    Widgets::raise(loginframe);
    passent->setFocus();
}

void logui::subpasswd()
{
    // A sealed list's key is still being made: the second click changes nothing.
    if (finished_ || opening_ || lockedout)
        return;
    const std::string path = Widgets::listFilePath(filecombo->currentText());
    const QString name = filecombo->currentText();
    const Password password(str(passent->text()));
    ListWindows::unlessReplaced(
            path, loginframe, QStringLiteral("Open it anyway? Its next save seals it again, under the password typed."),
            [this, path, name, password](bool taken) { attempt(path, name, password, taken); });
}

void logui::attempt(const std::string &path, const QString &name, const Password &password, bool reseal)
{
    if (finished_ || opening_ || lockedout)
        return;
    opening_ = true;
    Widgets::say(statuslbl, ListWindows::working(QStringLiteral("Opening %1").arg(name)));
    ListWindows::open(this, ListWindows::signInOpen, path, password, reseal,
                      [this, path](ListWindows::Opening opening) {
                          opening_ = false;
                          if (!finished_)
                              tried(path, std::move(opening));
                      });
}

void logui::tried(const std::string &path, ListWindows::Opening opening)
{
    Decode::Unlocked &unlocked = opening.unlocked;
    passtry = opening.resealed.value_or(unlocked.key);
    if (auto *apps = std::get_if<Apps>(&unlocked.opened.result)) {
        succeed({passtry, std::move(*apps), path, unlocked.opened.identity});
        return;
    }
    // No password opens a file that is no list, or a list in the plain form: not counted.
    const QString name = Widgets::nameInFolder(path);
    if (unlocked.unopenable == Decode::Unopenable::PlainList) {
        Widgets::say(statuslbl, QStringLiteral("%1 is a plain export: open a list and use Import File").arg(name));
        return;
    }
    if (unlocked.unopenable == Decode::Unopenable::NoList) {
        Widgets::say(statuslbl, QStringLiteral("%1 is not a list file: choose another").arg(name));
        return;
    }
    const QString failed = ListWindows::failureText(unlocked.opened.result, unlocked.key.form());
    // An error is not the password's fault: not counted.
    if (!std::holds_alternative<WrongForm>(unlocked.opened.result)) {
        Widgets::say(statuslbl, failed);
        return;
    }
    ++intry;
    // Typing the next try replaces this one.
    passent->selectAll();
    passent->setFocus();
    if (intry <= 3) {
        const int left = 4 - intry;
        Widgets::say(statuslbl,
                     intry < 2 ? failed
                               : QStringLiteral("%1 (%2 %3 left)")
                                         .arg(failed)
                                         .arg(left)
                                         .arg(left == 1 ? QStringLiteral("try") : QStringLiteral("tries")));
        return;
    }
    lockOut(failed + QStringLiteral(". After four wrong passwords Quorndale ends."), path);
}

void logui::lockOut(const QString &why, const std::string &path)
{
    lockedout = true;
    Widgets::say(statuslbl, why);
    const std::string line = "quorndale: " + path + ": " + str(why) + "\n";
    std::fputs(line.c_str(), stderr);
    // Long enough to be read before the windows close.
    for (QWidget *w : std::initializer_list<QWidget *>{filecombo, passent, submitbtn, newfilebtn})
        w->setEnabled(false);
    delete nameframe.data();
    delete confirmframe.data();
    QTimer::singleShot(lockOutShown, this, &logui::finish);
}

void logui::name_file()
{
    // A window closed a moment ago may still be there until it is deleted: not to be reused.
    if (nameframe && nameframe->isVisible()) {
        Widgets::raise(nameframe);
        return;
    }
    nameframe = Widgets::dialog(QStringLiteral("Create New File"), loginframe);
    auto *grid = new QGridLayout(nameframe);
    nameent = Widgets::entry(QStringLiteral("File Name"), nameframe);
    nameent->setText(QStringLiteral("Apps"));
    grid->addWidget(Widgets::label(QStringLiteral("File Name:"), nameent, nameframe), 0, 0, 1, 3);
    auto *spacer = new QLabel(QStringLiteral(" "), nameframe);
    Widgets::decorative(spacer);
    grid->addWidget(spacer, 1, 0);
    grid->addWidget(nameent, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral(".cfg"), nameframe), 1, 2);
    QPushButton *create = Widgets::button(QStringLiteral("Create"), nameframe);
    connect(create, &QPushButton::clicked, this, &logui::create_file);
    grid->addWidget(create, 2, 0);
    QPushButton *cancel = Widgets::button(QStringLiteral("Cancel"), nameframe);
    connect(cancel, &QPushButton::clicked, nameframe.data(), &QWidget::close);
    grid->addWidget(cancel, 2, 2);
    // Typing a name replaces the suggested one.
    nameent->selectAll();
    nameent->setFocus();
    Widgets::raise(nameframe);
}

void logui::create_file()
{
    if (finished_)
        return;
    filename = Widgets::listFilePath(nameent->text() + QStringLiteral(".cfg"));
    // Exclusive creation: an existing name, a dangling link included, is not touched here.
    const auto created = FileIo::create(filename);
    if (const auto *identity = std::get_if<FileIo::Identity>(&created)) {
        succeed({newListKey(), {}, filename, *identity});
        return;
    }
    if (const auto *error = std::get_if<ListError>(&created)) {
        Widgets::say(statuslbl, qs(error->message));
        return;
    }
    confirm_new();
}

void logui::confirm_new()
{
    delete confirmframe.data();
    QString text = QStringLiteral("Are you sure you want to delete\n") + Widgets::nameInFolder(filename);
    // A link is not deleted: the file it points to is what the new list replaces.
    if (const std::string target = FileIo::writeTarget(filename); target != filename)
        text += QStringLiteral("\n(a link to %1)").arg(qs(target));
    confirmframe = Widgets::question(QStringLiteral("Confirm New File"), text, nameframe, [this] { new_file(); });
}

void logui::new_file()
{
    // The old file stays as it is until the main window first saves over it. Replaced on
    // purpose: if it was a sealed list, the new one is not taken for a replacement of it
    // (should forgetting fail, a later sign-in asks once about it, nothing worse).
    SealedLists::forget(filename);
    succeed({newListKey(), {}, filename, identityNow(filename)});
}

void logui::succeed(FileAndPass result)
{
    passtry = result.passtry;
    fileandpass = std::move(result);
    finish();
}

void logui::finish()
{
    if (finished_)
        return;
    finished_ = true;
    for (QWidget *w : std::initializer_list<QWidget *>{confirmframe, nameframe, loginframe})
        if (w)
            w->close();
    emit finished();
}

bool logui::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the sign-in window or the main window abandons the sign-in.
    if (event->type() == QEvent::Close && !finished_ && (watched == loginframe || watched == mainWindow_))
        finish();
    // A click on the main window, which has nothing to work on yet, leaves the keys with the
    // sign-in, unless one of the sign-in's own windows is in front.
    if (event->type() == QEvent::WindowActivate && watched == mainWindow_ && !finished_ && loginframe
        && !(nameframe && nameframe->isVisible()) && !(confirmframe && confirmframe->isVisible()))
        QTimer::singleShot(0, loginframe, [frame = loginframe] {
            if (frame && frame->isVisible())
                Widgets::raise(frame);
        });
    return QObject::eventFilter(watched, event);
}

namespace Login {

std::optional<FileAndPass> run(QWidget *mainWindow, bool *lockedOut)
{
    logui ui(mainWindow);
    if (!ui.isFinished()) {
        QEventLoop loop;
        QObject::connect(&ui, &logui::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (lockedOut)
        *lockedOut = ui.lockedout;
    if (ui.lockedout && mainWindow)
        mainWindow->close();
    return std::move(ui.fileandpass);
}

} // namespace Login
