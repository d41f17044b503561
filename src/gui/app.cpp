#include "app.h"

#include "link.h"
#include "listboxes.h"
#include "login.h"
#include "opener.h"
#include "sealedlists.h"
#include "widgets.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

using Widgets::qs;
using Widgets::str;

namespace {

// What the message row says of a command: what happened, and what the window offers when
// nothing can be saved over the file.
QString told(const EditResult &result, bool sayDid)
{
    QString text;
    // What a removal or an undo did, so that a slip is seen and can be taken back.
    if (sayDid && !result.did.empty() && result.status == EditResult::Status::Done)
        text = Widgets::qs(result.did) + (result.undoable ? QStringLiteral(" Ctrl+Z undoes.") : QString());
    if (!result.message.empty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + Widgets::qs(result.message);
    switch (result.refused) {
    case EditResult::Refusal::None:
    case EditResult::Refusal::OtherKey:
        break;
    case EditResult::Refusal::Unreadable:
        text += QStringLiteral(" Use Change File to open it with its password, or another list.");
        break;
    }
    return text;
}

// The main window's command buttons, in reading order: where each sits in the grid and
// what it runs. Commands that share a cell are stacked in it.
struct Command {
    QPushButton *App::*button;
    const char *text;
    void (App::*action)();
    int row;
    int column;
    // Go To URL waits for a link; the others wait for a list.
    bool needsList = true;
};

const Command commands[] = {
        {&App::addappbtn, "Add App", &App::addapp, 2, 0},
        {&App::addorgbtn, "Add Path", &App::addorg, 2, 1},
        {&App::addoubtn, "Add Extension", &App::addou, 2, 2},
        {&App::rmappbtn, "Remove App", &App::rmapp, 4, 0},
        {&App::rmorgbtn, "Remove Path", &App::rmorg, 4, 1},
        {&App::rmoubtn, "Remove Extension", &App::rmou, 4, 2},
        {&App::importfilebtn, "Import File", &App::importfile, 5, 2},
        {&App::exportfilebtn, "Export File", &App::exportfile, 5, 2},
        {&App::setpasswdbtn, "Set Password", &App::setpasswd, 7, 0},
        {&App::openurlbtn, "Go To URL", &App::openurl, 7, 1, false},
        {&App::filechangebtn, "Change File", &App::filechange, 7, 2},
};

// Makes the buttons of one grid row, in the order of the table: the Tab order is the order
// widgets are made in.
void placeCommands(App *app, QGridLayout *grid, int row)
{
    std::map<int, QVBoxLayout *> stacks;
    for (const Command &c : commands) {
        if (c.row != row)
            continue;
        QPushButton *b = Widgets::button(QString::fromUtf8(c.text), app);
        QObject::connect(b, &QPushButton::clicked, app, c.action);
        app->*c.button = b;
        if (!c.needsList)
            b->setEnabled(false);
        const int shared = int(std::count_if(std::begin(commands), std::end(commands),
                                             [&](const Command &o) { return o.row == row && o.column == c.column; }));
        if (shared == 1) {
            grid->addWidget(b, row, c.column);
            continue;
        }
        QVBoxLayout *&stack = stacks[c.column];
        if (!stack) {
            stack = new QVBoxLayout;
            stack->setContentsMargins(0, 0, 0, 0);
            grid->addLayout(stack, row, c.column);
        }
        stack->addWidget(b);
    }
}

// "12 of 5,013".
QString shownOf(int shown, int all)
{
    const QLocale grouped(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("%1 of %2").arg(grouped.toString(shown), grouped.toString(all));
}

} // namespace

App::App(SignIn when, QWidget *parent) : QWidget(parent), signInAtStart_(when == SignIn::AtStart)
{
    opener_ = [this](const QString &link, std::function<void(const QString &)> done) {
        // One argument and no shell: the link reaches the opener exactly as shown.
        Opener::run(QStringLiteral("xdg-open"), link, this, std::move(done));
    };
    cont();
}

App::~App()
{
    // Before the list they show goes.
    qDeleteAll(windows());
}

QList<QDialog *> App::windows() const
{
    // Every secondary window is a dialog over this one, so none needs remembering here.
    return findChildren<QDialog *>(Qt::FindDirectChildrenOnly);
}

QDialog *App::openWindow(QPointer<QDialog> &slot, const QString &title)
{
    // One closed a moment ago may still be there until it is deleted: it is not reused.
    if (slot && slot->isVisible()) {
        Widgets::raise(slot);
        return nullptr;
    }
    slot = Widgets::dialog(title, this);
    return slot;
}

void App::closeEvent(QCloseEvent *event)
{
    // A save that runs is never cut short: the window closes once it is on disk.
    if (document.busy()) {
        closeAfterSave_ = true;
        showMessage(QStringLiteral("Saving %1; the window closes once it is saved.").arg(qs(file)));
        event->ignore();
        return;
    }
    closeAfterSave_ = false;
    if (!unsavedChangeMayGo(QStringLiteral("The last change is not saved. Close anyway?"), [this] { close(); })) {
        event->ignore();
        return;
    }
    // The program ends with its main window: its other windows go with it.
    for (QDialog *w : windows())
        w->close();
    QWidget::closeEvent(event);
}

bool App::unsavedChangeMayGo(const QString &question, std::function<void()> again)
{
    if (!list.unsaved() || dropUnsaved_)
        return true;
    Widgets::question(QStringLiteral("Quorndale"), question, this, [this, again = std::move(again)] {
        dropUnsaved_ = true;
        again();
        dropUnsaved_ = false;
    });
    return false;
}

void App::cont()
{
    Widgets::accessibleRole(this, QAccessible::Window);
    auto *column = new QVBoxLayout(this);

    // The filter, above what it filters and first in the Tab order, as it is first on screen.
    auto *filterrow = new QHBoxLayout;
    filterent = Widgets::entry(QStringLiteral("Filter"), this);
    filterent->setPlaceholderText(QStringLiteral("Filter"));
    filterent->setAccessibleDescription(
            QStringLiteral("Shows only the applications whose name or URL holds this text"));
    filterent->setClearButtonEnabled(true);
    Widgets::setWidthInChars(filterent, 20);
    filterrow->addWidget(filterent);
    filterlbl = new QLabel(this);
    // Its room is kept from the start, so that the filter doesn't narrow when it shows.
    filterlbl->setMinimumWidth(filterlbl->fontMetrics().horizontalAdvance(shownOf(999'999, 999'999)));
    QSizePolicy keep = filterlbl->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    filterlbl->setSizePolicy(keep);
    filterlbl->hide();
    Widgets::labelledBy(filterlbl, filterent);
    filterrow->addWidget(filterlbl);
    filterrow->addStretch();
    column->addLayout(filterrow);
    // The entry's clear button, named for screen readers and tied to the entry it clears.
    for (QToolButton *clear : filterent->findChildren<QToolButton *>()) {
        clear->setAccessibleName(QStringLiteral("Clear Filter"));
        Widgets::controls(clear, filterent);
    }
    // A long list is filtered once typing pauses, so that keys echo at once.
    filtertimer = new QTimer(this);
    filtertimer->setSingleShot(true);
    filtertimer->setInterval(150);
    connect(filtertimer, &QTimer::timeout, this, &App::filterapps);
    connect(filterent, &QLineEdit::textChanged, this, [this] {
        if (int(Apps.size()) > 5000)
            filtertimer->start();
        else
            filterapps();
    });
    filterent->installEventFilter(this);

    auto *grid = new QGridLayout;
    column->addLayout(grid);

    // Rows 0 and 1: the entries, each under its label; App and URL are one group to screen
    // readers, what Add App adds.
    auto *entryblock = new QWidget(this);
    entryblock->setAccessibleName(QStringLiteral("New Application"));
    Widgets::accessibleRole(entryblock, QAccessible::Grouping);
    auto *entrygrid = new QGridLayout(entryblock);
    entrygrid->setContentsMargins(0, 0, 0, 0);
    aent = Widgets::entry(QStringLiteral("App"), entryblock);
    urlent = Widgets::entry(QStringLiteral("URL"), entryblock);
    entrygrid->addWidget(Widgets::label(QStringLiteral("App"), aent, entryblock), 0, 0);
    entrygrid->addWidget(Widgets::label(QStringLiteral("URL"), urlent, entryblock), 0, 1);
    Widgets::setWidthInChars(aent, 5);
    entrygrid->addWidget(aent, 1, 0);
    Widgets::setWidthInChars(urlent, 15);
    entrygrid->addWidget(urlent, 1, 1);
    grid->addWidget(entryblock, 0, 0, 2, 1);
    oent = Widgets::entry(QStringLiteral("Path"), this);
    ouent = Widgets::entry(QStringLiteral("Extension"), this);
    grid->addWidget(Widgets::label(QStringLiteral("Path"), oent, this), 0, 1);
    grid->addWidget(oent, 1, 1);
    grid->addWidget(Widgets::label(QStringLiteral("Extension"), ouent, this), 0, 2);
    grid->addWidget(ouent, 1, 2);

    placeCommands(this, grid, 2);

    alstmodel = new AppListModel(Apps, this);
    olstmodel = new PartListModel(Apps, PartListModel::Part::Paths, this);
    oulstmodel = new PartListModel(Apps, PartListModel::Part::Extensions, this);
    alst = new ListBox(QStringLiteral("Apps"), alstmodel, this);
    olst = new ListBox(QStringLiteral("Paths"), olstmodel, this);
    oulst = new ListBox(QStringLiteral("Extensions"), oulstmodel, this);
    grid->addWidget(alst, 3, 0);
    grid->addWidget(olst, 3, 1);
    grid->addWidget(oulst, 3, 2);

    placeCommands(this, grid, 4);

    // Row 5: the prefix choice, the port, and the file commands. The radio buttons are one
    // group to screen readers, named by the label over them.
    auto *prefixblock = new QWidget(this);
    auto *prefixgrid = new QGridLayout(prefixblock);
    prefixgrid->setContentsMargins(0, 0, 0, 0);
    prefixgrid->addWidget(new QLabel(QStringLiteral("Prepend HTTP"), prefixblock), 0, 0);
    prefixblock->setAccessibleName(QStringLiteral("Prepend HTTP"));
    Widgets::accessibleRole(prefixblock, QAccessible::Grouping);
    nonebtn = new QRadioButton(QStringLiteral("None"), prefixblock);
    httpbtn = new QRadioButton(QStringLiteral("HTTP"), prefixblock);
    httpsbtn = new QRadioButton(QStringLiteral("HTTPS"), prefixblock);
    prefixgrid->addWidget(nonebtn, 0, 1);
    prefixgrid->addWidget(httpbtn, 1, 0);
    prefixgrid->addWidget(httpsbtn, 1, 1);
    auto *prefixes = new QButtonGroup(this);
    // "None" is one blank, which the link composer trims away.
    for (auto [radio, value] :
         {std::pair{nonebtn, " "}, std::pair{httpbtn, "http://"}, std::pair{httpsbtn, "https://"}}) {
        prefixes->addButton(radio);
        connect(radio, &QRadioButton::toggled, this, [this, value = value](bool on) {
            if (on)
                http = value;
        });
        radio->installEventFilter(this);
    }
    grid->addWidget(prefixblock, 5, 0);

    // A layout, not a widget: the label and its entry need no group of their own.
    auto *portrow = new QHBoxLayout;
    portent = Widgets::entry(QStringLiteral("Port"), this);
    portrow->addWidget(Widgets::label(QStringLiteral("Port"), portent, this));
    Widgets::setWidthInChars(portent, 6);
    portrow->addWidget(portent);
    grid->addLayout(portrow, 5, 1);

    placeCommands(this, grid, 5);

    url = new QPlainTextEdit(this);
    url->setReadOnly(true);
    url->setWordWrapMode(QTextOption::WordWrap);
    url->setAccessibleName(QStringLiteral("Link"));
    url->setTabChangesFocus(true);
    Widgets::setWidthInChars(url, 60);
    url->setFixedHeight(url->fontMetrics().lineSpacing() * 3 + 2 * url->frameWidth()
                        + int(url->document()->documentMargin() * 2));
    grid->addWidget(url, 6, 0, 1, 3);

    placeCommands(this, grid, 7);

    // The message row keeps room for two lines from the start, so that no message moves a
    // button or grows the window; a longer one scrolls.
    auto *msgarea = new QScrollArea(this);
    msgarea->setFrameShape(QFrame::NoFrame);
    msgarea->setWidgetResizable(true);
    msgarea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    msgarea->viewport()->setAutoFillBackground(false);
    msgarea->setFocusPolicy(Qt::NoFocus);
    // Nor does a long message widen it: the row takes the window's width.
    msgarea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    msgarea->setAccessibleName(QStringLiteral("Messages"));
    Widgets::accessibleRole(msgarea, QAccessible::Grouping);
    msglbl = new QLabel;
    msglbl->setWordWrap(true);
    msglbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    msglbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    msglbl->setAutoFillBackground(false);
    Widgets::accessibleRole(msglbl, QAccessible::StatusBar);
    msgarea->setWidget(msglbl);
    msglbl->setVisible(false);
    msgarea->setFixedHeight(msglbl->fontMetrics().lineSpacing() * 2 + msglbl->margin() * 2);
    grid->addWidget(msgarea, 8, 0, 1, 3);
    connect(msglbl, &QLabel::linkActivated, this, [this] {
        if (auto run = offered_)
            run();
    });

    // Keys: Return adds from the entry it is pressed in, or opens the link of a row.
    connect(aent, &QLineEdit::returnPressed, this, &App::addapp);
    connect(urlent, &QLineEdit::returnPressed, this, &App::addapp);
    connect(oent, &QLineEdit::returnPressed, this, &App::addorg);
    connect(ouent, &QLineEdit::returnPressed, this, &App::addou);
    // Ctrl+Z in an entry that has nothing of its own to undo reaches the list's undo.
    for (QWidget *w : {aent, urlent, oent, ouent, portent, filterent})
        w->installEventFilter(this);
    url->installEventFilter(this);
    for (ListBox *list : {alst, olst, oulst}) {
        list->installEventFilter(this);
        connect(list, &QAbstractItemView::doubleClicked, this,
                [this, list](const QModelIndex &index) { openrow(list, index.row()); });
    }
    auto shortcut = [this](QKeySequence keys, auto action) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        filterent->setFocus(Qt::ShortcutFocusReason);
        filterent->selectAll();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    shortcut(QKeySequence::Undo, [this] { undo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] { copylink(); });
    url->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(url, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = url->createStandardContextMenu(pos);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto *copy = new QAction(QStringLiteral("Copy Link"), menu);
        copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
        copy->setEnabled(!url->toPlainText().isEmpty());
        connect(copy, &QAction::triggered, this, &App::copylink);
        QAction *first = menu->actions().value(0);
        menu->insertAction(first, copy);
        menu->insertSeparator(first);
        menu->popup(url->viewport()->mapToGlobal(pos));
    });

    // Nothing to work on until the sign-in gives a list.
    setCommandsEnabled(false);

    poller = new QTimer(this);
    poller->setInterval(250);
    connect(poller, &QTimer::timeout, this, &App::loop);

    // The list says what changed and what its background looks and saves found.
    document.setSelection([this] { return remembered(); });
    connect(&document, &ListDocument::changed, this, &App::changedList);
    connect(&document, &ListDocument::synced, this, [this](const EditResult &result) {
        const QString before = !commandSaid_.isEmpty() && msglbl->text() == commandSaid_ ? commandSaid_ : QString();
        shown(result);
        if (!before.isEmpty() && !offered_)
            showMessage(before + ' ' + msglbl->text());
        // A sync tool that met changes from two computers keeps one side's in a copy beside
        // the list: a reload may have taken a change away that the copy holds.
        if (result.reloaded && result.refused == EditResult::Refusal::None)
            copiesDue_ = true;
    });
    connect(&document, &ListDocument::slowSave, this, [this](bool on) {
        static const QString saving = QStringLiteral("Saving…");
        if (on && msglbl->text().isEmpty())
            showMessage(saving);
        else if (!on && msglbl->text() == saving)
            showMessage({});
    });
    connect(&document, &ListDocument::idle, this, [this] {
        if (closeAfterSave_) {
            close();
            return;
        }
        // Judged once the look that found them has run.
        if (copiesDue_ && !list.refused())
            lookForCopies();
    });

    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &App::takeInChanges);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &App::takeInChanges);

    if (signInAtStart_)
        QTimer::singleShot(100, this, &App::login);
}

void App::setCommandsEnabled(bool enabled)
{
    for (const Command &c : commands)
        if (c.needsList)
            (this->*c.button)->setEnabled(enabled);
}

void App::login()
{
    httpsbtn->setChecked(true);
    bool lockedOut = false;
    std::optional<FileAndPass> result = Login::run(this, &lockedOut);
    if (lockedOut)
        exitStatus_ = 1;
    if (!result) {
        // No list to work on: the program ends, having written nothing.
        close();
        return;
    }
    signIn(std::move(*result));
}

void App::signIn(FileAndPass result)
{
    // Only the sign-in sorts: the records come sorted from it.
    document.open(OpenList(std::move(result)));
    setWindowTitle(Widgets::mainTitle(file));
    setCommandsEnabled(true);
    watch();
    initialize();
    loop();
    poller->start();
    rememberSealed(passtry);
    lookForCopies();
    emit signedIn();
}

void App::rememberSealed(const ListKey &key)
{
    if (const std::optional<ListError> error = SealedLists::remember(file, key))
        showMessage(QStringLiteral("%1 is not remembered as sealed: %2.").arg(qs(file), qs(error->message)));
}

void App::watch()
{
    // The folder too: a file replaced by a rename is a new file, which the old watch misses.
    if (!watcher->files().isEmpty())
        watcher->removePaths(watcher->files());
    if (!watcher->directories().isEmpty())
        watcher->removePaths(watcher->directories());
    const QString path = qs(FileIo::writeTarget(file));
    if (QFileInfo::exists(path))
        watcher->addPath(path);
    watcher->addPath(QFileInfo(path).absolutePath());
}

void App::takeInChanges()
{
    const QString path = qs(FileIo::writeTarget(file));
    if (!watcher->files().contains(path) && QFileInfo::exists(path))
        watcher->addPath(path);
    // Copies are judged once this look has read the list as it is now.
    copiesDue_ = true;
    document.look();
}

EditResult App::command(const std::function<EditResult(OpenList &)> &edit, bool sayDid)
{
    const EditResult result = document.edit(edit);
    commanded(result, sayDid);
    return result;
}

void App::commanded(const EditResult &result, bool sayDid)
{
    shown(result, sayDid);
    commandSaid_ = msglbl->text();
}

void App::changedList(const EditResult &result)
{
    // The application the link names is gone (removed here or elsewhere): so is its link.
    if (lalst && !result.selection.app) {
        url->clear();
        llink.clear();
    }
    lalst = result.selection.app;
    lolst = result.selection.path;
    loulst = result.selection.extension;
    switch (result.scope) {
    case EditResult::Scope::Records:
        initialize();
        break;
    case EditResult::Scope::Paths:
        orgupdate();
        break;
    case EditResult::Scope::Extensions:
        ouupdate();
        break;
    case EditResult::Scope::None:
        break;
    }
}

void App::whenSaved(std::function<void(bool saved)> then)
{
    if (!document.busy()) {
        then(!list.unsaved());
        return;
    }
    auto *once = new QObject(this);
    connect(&document, &ListDocument::idle, once, [this, once, then = std::move(then)] {
        once->deleteLater();
        then(!list.unsaved());
    });
}

void App::shown(const EditResult &result, bool sayDid)
{
    if (result.refused == EditResult::Refusal::OtherKey) {
        offer(told(result, sayDid), QStringLiteral("Type its new password"), [this] { retypepassword(); });
        return;
    }
    showMessage(told(result, sayDid));
}

// Each refill shows the remembered row highlighted: the row the link and the Remove
// commands act on. Highlighting it is choosing what is already remembered, which the
// poller takes as no change.
void App::initialize()
{
    alstmodel->refill();
    showRemembered(alst, rememberedChoice().app ? lalst : std::nullopt);
    showFilterCount();
    orgupdate();
}

void App::orgupdate()
{
    olstmodel->show(remembered());
    showRemembered(olst, rememberedChoice().path ? lolst : std::nullopt);
    ouupdate();
}

void App::ouupdate()
{
    oulstmodel->show(remembered());
    showRemembered(oulst, rememberedChoice().extension ? loulst : std::nullopt);
}

void App::showRemembered(ListBox *list, std::optional<int> remembered)
{
    // A record the filter leaves out shows no highlight.
    if (list == alst && remembered)
        remembered = alstmodel->row(*remembered);
    list->setCurrentRow(remembered);
}

void App::filterapps()
{
    filtertimer->stop();
    // A row chosen since the last poll is taken in before the rows change under it.
    loop();
    alstmodel->setFilter(filterent->text());
    showRemembered(alst, rememberedChoice().app ? lalst : std::nullopt);
    showFilterCount();
}

void App::showFilterCount()
{
    const QString count
            = alstmodel->filterText().isEmpty() ? QString() : shownOf(alstmodel->rowCount(), alstmodel->records());
    filterlbl->setVisible(!count.isEmpty());
    if (count != filterlbl->text())
        Widgets::say(filterlbl, count, Widgets::Room::Kept);
}

void App::chooseFirstShown()
{
    // The rows of what is typed, not of what was typed before the pause.
    if (filtertimer->isActive())
        filterapps();
    if (alst->count() == 0)
        return;
    alst->setFocus(Qt::TabFocusReason);
    alst->setCurrentRow(0);
}

bool App::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo)) {
        const auto *line = qobject_cast<QLineEdit *>(watched);
        const auto *text = qobject_cast<QPlainTextEdit *>(watched);
        const bool own
                = line ? line->isUndoAvailable() : text && !text->isReadOnly() && text->document()->isUndoAvailable();
        // Not taken by the entry: the window's Ctrl+Z runs.
        if (!own) {
            event->ignore();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && chooseByArrow(watched, static_cast<QKeyEvent *>(event)->key()))
        return true;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (watched == filterent) {
            if (key == Qt::Key_Escape && !filterent->text().isEmpty()) {
                filterent->clear();
                return true;
            }
            if (key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) {
                chooseFirstShown();
                return true;
            }
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            for (ListBox *list : {alst, olst, oulst})
                if (watched == list) {
                    openrow(list, list->currentIndex().row());
                    return true;
                }
    }
    return QWidget::eventFilter(watched, event);
}

bool App::chooseByArrow(QObject *watched, int key)
{
    // The prefix buttons, in the order the arrows walk them.
    const QList<QRadioButton *> prefixes{nonebtn, httpbtn, httpsbtn};
    const qsizetype at = prefixes.indexOf(qobject_cast<QRadioButton *>(watched));
    if (at < 0)
        return false;
    int step = 0;
    if (key == Qt::Key_Right || key == Qt::Key_Down)
        step = 1;
    else if (key == Qt::Key_Left || key == Qt::Key_Up)
        step = -1;
    else
        return false;
    // As in any radio group, an arrow chooses the button it moves to, round the ends.
    QRadioButton *next = prefixes[(at + step + prefixes.size()) % prefixes.size()];
    next->setFocus(Qt::TabFocusReason);
    next->click();
    return true;
}

std::optional<int> App::selection(const ListBox *list) const
{
    const std::optional<int> row = list->selectedRow();
    if (row && list == alst)
        return alstmodel->record(*row);
    return row;
}

void App::loop()
{
    // A list box that shows no selection changes nothing: the remembered selections decide.
    if (auto s = selection(alst); s && s != lalst) {
        lalst = s;
        lolst.reset();
        loulst.reset();
        orgupdate();
    }
    if (auto s = selection(olst); s && s != lolst) {
        lolst = s;
        loulst.reset();
        ouupdate();
    }
    if (auto s = selection(oulst); s && s != loulst)
        loulst = s;
    if (lalst)
        glink();
}

void App::glink()
{
    const Chosen chosen = rememberedChoice();
    if (!chosen.app)
        return;
    std::optional<std::string> path;
    std::optional<std::string> extension;
    if (chosen.path) {
        path = chosen.path->path;
        if (chosen.extension)
            extension = *chosen.extension;
    }
    Link::Composed composed = Link::compose(http, chosen.app->url(), str(portent->text()), path, extension);
    if (composed.portFailed)
        portent->clear();
    link = std::move(composed.link);
    if (link != llink) {
        url->setPlainText(qs(link));
        llink = link;
        openurlbtn->setEnabled(true);
    }
}

void App::openurl()
{
    // No link shown, nothing to open: after Change File or a removal, until an application
    // is chosen.
    const QString shown = url->toPlainText();
    if (shown.isEmpty()) {
        showMessage(QStringLiteral("Choose an application first."), Said::Link);
        return;
    }
    opener_(shown, [this, shown](const QString &error) {
        if (error.isEmpty()) {
            if (said_ == Said::Link)
                showMessage({});
            return;
        }
        QString text = QStringLiteral("Cannot open the link: %1").arg(error);
        // Without a scheme the opener takes the link for a file name.
        if (!Link::namesScheme(str(shown)))
            text += QStringLiteral("%1 The link has no scheme: choose HTTP or HTTPS.")
                            .arg(text.endsWith('.') ? QString() : QStringLiteral("."));
        showMessage(text, Said::Link);
    });
}

void App::openrow(ListBox *list, int row)
{
    if (row < 0 || row >= list->count())
        return;
    if (list->selectedRow() != row)
        list->setCurrentRow(row);
    // The poll that would see the choice within 250 ms runs now, so the link is this row's.
    loop();
    if (lalst && openurlbtn->isEnabled())
        openurl();
}

void App::copylink()
{
    if (const QString text = url->toPlainText(); !text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void App::addapp()
{
    const std::string name = str(aent->text());
    const std::string address = str(urlent->text());
    command([&](OpenList &l) { return l.addApp(remembered(), name, address); });
}

void App::addorg()
{
    const std::string path = str(oent->text());
    command([&](OpenList &l) { return l.addPath(remembered(), path); });
}

void App::addou()
{
    const std::string extension = str(ouent->text());
    command([&](OpenList &l) { return l.addExtension(remembered(), extension); });
}

bool App::chosenInSight()
{
    // A removal acts on the remembered application: never on one the filter hides.
    const Chosen chosen = rememberedChoice();
    if (!lalst || alstmodel->row(*lalst) || !chosen.app)
        return true;
    showMessage(QStringLiteral("The chosen application, %1, is hidden by the filter: clear the filter (Escape) to "
                               "remove from it.")
                        .arg(Widgets::qs(Layout::quote(chosen.app->name()))));
    return false;
}

void App::rmapp()
{
    if (chosenInSight())
        command([this](OpenList &l) { return l.removeApp(remembered()); }, true);
}

void App::rmorg()
{
    if (chosenInSight())
        command([this](OpenList &l) { return l.removePath(remembered()); }, true);
}

void App::rmou()
{
    if (chosenInSight())
        command([this](OpenList &l) { return l.removeExtension(remembered()); }, true);
}

void App::undo()
{
    // The undo of a large change is worked out off the window's thread.
    document.undo([this](const EditResult &result) { commanded(result, true); });
}

void App::showMessage(const QString &text, Said about)
{
    // Plain text again: a link belongs to the message that offered it.
    msglbl->setTextFormat(Qt::PlainText);
    msglbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    offered_ = nullptr;
    said_ = text.isEmpty() ? Said::Nothing : about;
    msglbl->setVisible(!text.isEmpty());
    Widgets::say(msglbl, text, Widgets::Room::Kept);
}
