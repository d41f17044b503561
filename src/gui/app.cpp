#include "app.h"

#include "filter.h"
#include "link.h"
#include "login.h"
#include "opener.h"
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
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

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
        text = Widgets::qs(result.did) + (result.did.starts_with("Undone") ? QString() : QStringLiteral(" Ctrl+Z undoes."));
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

QPushButton *button(const QString &text, QWidget *parent, App *app, void (App::*action)())
{
    auto *b = new QPushButton(text, parent);
    QObject::connect(b, &QPushButton::clicked, app, action);
    return b;
}

QListWidget *listBox(const QString &accessibleName, QWidget *parent)
{
    auto *list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    list->setAccessibleName(accessibleName);
    return list;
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
    for (QDialog *w : secondaryWindows())
        delete w;
}

QList<QDialog *> App::secondaryWindows() const
{
    QList<QDialog *> windows;
    for (const QPointer<QDialog> &w : {setpasswdframe, exportframe, importframe, changeframe, retypeframe})
        if (w)
            windows.append(w.data());
    return windows;
}

void App::closeEvent(QCloseEvent *event)
{
    if (!unsavedChangeMayGo(QStringLiteral("The last change is not saved. Close anyway?"), [this] { close(); })) {
        event->ignore();
        return;
    }
    // The program ends with its main window: its other windows go with it.
    for (QDialog *w : secondaryWindows())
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
    auto *grid = new QGridLayout(this);

    // Rows 0 and 1: the entries, each under its label.
    auto *entryblock = new QWidget(this);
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

    addappbtn = button(QStringLiteral("Add App"), this, this, &App::addapp);
    addorgbtn = button(QStringLiteral("Add Path"), this, this, &App::addorg);
    addoubtn = button(QStringLiteral("Add Extension"), this, this, &App::addou);
    grid->addWidget(addappbtn, 2, 0);
    grid->addWidget(addorgbtn, 2, 1);
    grid->addWidget(addoubtn, 2, 2);

    alst = listBox(QStringLiteral("Apps"), this);
    olst = listBox(QStringLiteral("Paths"), this);
    oulst = listBox(QStringLiteral("Extensions"), this);
    grid->addWidget(alst, 3, 0);
    grid->addWidget(olst, 3, 1);
    grid->addWidget(oulst, 3, 2);

    rmappbtn = button(QStringLiteral("Remove App"), this, this, &App::rmapp);
    rmorgbtn = button(QStringLiteral("Remove Path"), this, this, &App::rmorg);
    rmoubtn = button(QStringLiteral("Remove Extension"), this, this, &App::rmou);
    grid->addWidget(rmappbtn, 4, 0);
    grid->addWidget(rmorgbtn, 4, 1);
    grid->addWidget(rmoubtn, 4, 2);

    // Row 5: the prefix choice, the port, and the file commands.
    auto *prefixblock = new QWidget(this);
    auto *prefixgrid = new QGridLayout(prefixblock);
    prefixgrid->setContentsMargins(0, 0, 0, 0);
    prefixgrid->addWidget(new QLabel(QStringLiteral("Prepend HTTP"), prefixblock), 0, 0);
    nonebtn = new QRadioButton(QStringLiteral("None"), prefixblock);
    httpbtn = new QRadioButton(QStringLiteral("HTTP"), prefixblock);
    httpsbtn = new QRadioButton(QStringLiteral("HTTPS"), prefixblock);
    prefixgrid->addWidget(nonebtn, 0, 1);
    prefixgrid->addWidget(httpbtn, 1, 0);
    prefixgrid->addWidget(httpsbtn, 1, 1);
    auto *prefixes = new QButtonGroup(this);
    // "None" is one blank, which the link composer trims away.
    for (auto [radio, value] : {std::pair{nonebtn, " "}, std::pair{httpbtn, "http://"}, std::pair{httpsbtn, "https://"}}) {
        prefixes->addButton(radio);
        connect(radio, &QRadioButton::toggled, this, [this, value = value](bool on) {
            if (on)
                http = value;
        });
    }
    grid->addWidget(prefixblock, 5, 0);

    auto *portblock = new QWidget(this);
    auto *portrow = new QHBoxLayout(portblock);
    portrow->setContentsMargins(0, 0, 0, 0);
    portent = Widgets::entry(QStringLiteral("Port"), portblock);
    portrow->addWidget(Widgets::label(QStringLiteral("Port"), portent, portblock));
    Widgets::setWidthInChars(portent, 6);
    portrow->addWidget(portent);
    grid->addWidget(portblock, 5, 1);

    auto *fileblock = new QWidget(this);
    auto *filecol = new QGridLayout(fileblock);
    filecol->setContentsMargins(0, 0, 0, 0);
    importfilebtn = button(QStringLiteral("Import File"), fileblock, this, &App::importfile);
    exportfilebtn = button(QStringLiteral("Export File"), fileblock, this, &App::exportfile);
    filecol->addWidget(importfilebtn, 0, 0);
    filecol->addWidget(exportfilebtn, 1, 0);
    grid->addWidget(fileblock, 5, 2);

    url = new QPlainTextEdit(this);
    url->setReadOnly(true);
    url->setWordWrapMode(QTextOption::WordWrap);
    url->setAccessibleName(QStringLiteral("Link"));
    url->setTabChangesFocus(true);
    Widgets::setWidthInChars(url, 60);
    url->setFixedHeight(url->fontMetrics().lineSpacing() * 3 + 2 * url->frameWidth()
                        + int(url->document()->documentMargin() * 2));
    grid->addWidget(url, 6, 0, 1, 3);

    setpasswdbtn = button(QStringLiteral("Set Password"), this, this, &App::setpasswd);
    openurlbtn = button(QStringLiteral("Go To URL"), this, this, &App::openurl);
    openurlbtn->setEnabled(false);
    filechangebtn = button(QStringLiteral("Change File"), this, this, &App::filechange);
    grid->addWidget(setpasswdbtn, 7, 0);
    grid->addWidget(openurlbtn, 7, 1);
    grid->addWidget(filechangebtn, 7, 2);

    // A row of its own under the grid, last in the Tab order as it is last on screen, in the
    // column of the list it filters.
    filterent = Widgets::entry(QStringLiteral("Filter"), this);
    filterent->setPlaceholderText(QStringLiteral("Filter"));
    filterent->setAccessibleDescription(QStringLiteral("Shows only the applications whose name or URL holds this text"));
    filterent->setClearButtonEnabled(true);
    grid->addWidget(filterent, 8, 0);
    // A long list is filtered once typing pauses, so that keys echo at once.
    filtertimer = new QTimer(this);
    filtertimer->setSingleShot(true);
    filtertimer->setInterval(150);
    connect(filtertimer, &QTimer::timeout, this, &App::filterapps);
    connect(filterent, &QLineEdit::textChanged, this, [this] {
        if (alst->count() > 5000)
            filtertimer->start();
        else
            filterapps();
    });
    filterent->installEventFilter(this);

    msglbl = new QLabel(this);
    msglbl->setWordWrap(true);
    msglbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    msglbl->setVisible(false);
    grid->addWidget(msglbl, 9, 0, 1, 3);
    connect(msglbl, &QLabel::linkActivated, this, [this] {
        if (auto run = offered_)
            run();
    });

    // Keys: Return adds from the entry it is pressed in, or opens the link of a row.
    connect(aent, &QLineEdit::returnPressed, this, &App::addapp);
    connect(urlent, &QLineEdit::returnPressed, this, &App::addapp);
    connect(oent, &QLineEdit::returnPressed, this, &App::addorg);
    connect(ouent, &QLineEdit::returnPressed, this, &App::addou);
    for (QListWidget *list : {alst, olst, oulst}) {
        list->installEventFilter(this);
        connect(list, &QAbstractItemView::doubleClicked, this,
                [this, list](const QModelIndex &index) { openrow(list, index.row()); });
    }
    alst->viewport()->installEventFilter(this);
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

    // Another program's save is short: try again soon, without waiting for the next edit.
    retrytimer_ = new QTimer(this);
    retrytimer_->setSingleShot(true);
    retrytimer_->setInterval(500);
    connect(retrytimer_, &QTimer::timeout, this, [this] { shown(list.retry(remembered()), nullptr); });

    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &App::takeInChanges);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &App::takeInChanges);

    if (signInAtStart_)
        QTimer::singleShot(100, this, &App::login);
}

void App::setCommandsEnabled(bool enabled)
{
    for (QPushButton *b : {addappbtn, addorgbtn, addoubtn, rmappbtn, rmorgbtn, rmoubtn, importfilebtn,
                           exportfilebtn, setpasswdbtn, filechangebtn})
        b->setEnabled(enabled);
}

void App::login()
{
    httpsbtn->setChecked(true);
    std::optional<FileAndPass> result = Login::run(this);
    if (!result) {
        // No list to work on: the program ends, having written nothing.
        close();
        return;
    }
    signIn(std::move(*result));
}

void App::signIn(FileAndPass result)
{
    list = OpenList(std::move(result));
    list.sortRecords();
    setWindowTitle(Widgets::mainTitle(file));
    setCommandsEnabled(true);
    watch();
    initialize();
    loop();
    poller->start();
    lookForCopies();
    emit signedIn();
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
    const EditResult result = list.refresh(remembered());
    if (!result.message.empty())
        shown(result, nullptr);
    // A sync tool that met changes from two computers keeps one side's in a copy beside the
    // list: a reload may have taken a change away that the copy holds.
    if (result.refused == EditResult::Refusal::None)
        lookForCopies(result.reloaded ? msglbl->text() : QString());
}

void App::shown(const EditResult &result, void (App::*refill)(), bool sayDid)
{
    if (result.status == EditResult::Status::NoTarget)
        return;
    lalst = result.selection.app;
    lolst = result.selection.path;
    loulst = result.selection.extension;
    if (result.reloaded) {
        initialize();
        orgupdate();
        ouupdate();
    }
    if (refill && result.status == EditResult::Status::Done)
        (this->*refill)();
    if (result.busy)
        retrytimer_->start();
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
    alst->clear();
    olst->clear();
    oulst->clear();
    QStringList names;
    names.reserve(qsizetype(Apps.size()));
    for (const AppRecord &app : Apps)
        names.append(qs(app.name));
    alst->addItems(names);
    // Emptying the list box showed every row again.
    hidden_.assign(Apps.size(), false);
    filtered_.clear();
    if (!filterent->text().isEmpty())
        filterapps();
    showRemembered(alst, rememberedChoice().app ? lalst : std::nullopt);
}

void App::orgupdate()
{
    olst->clear();
    oulst->clear();
    const Chosen chosen = rememberedChoice();
    if (chosen.app)
        for (const PathEntry &entry : chosen.app->paths)
            olst->addItem(qs(entry.path));
    showRemembered(olst, chosen.path ? lolst : std::nullopt);
}

void App::ouupdate()
{
    oulst->clear();
    const PathEntry *entry = rememberedChoice().path;
    if (entry)
        for (const std::string &ext : entry->extensions)
            oulst->addItem(qs(ext));
    showRemembered(oulst, entry ? loulst : std::nullopt);
}

void App::showRemembered(QListWidget *list, std::optional<int> row)
{
    // An invalid row clears the highlight.
    list->setCurrentRow(row && *row < list->count() ? *row : -1);
}

void App::filterapps()
{
    const QString text = filterent->text();
    const Filter filter(text);
    // Longer text that holds the last one only hides more: hidden rows stay hidden.
    const bool narrower = filter.narrows(Filter(filtered_));
    const int rows = std::min(alst->count(), int(Apps.size()));
    hidden_.resize(std::size_t(rows), false);
    for (int row = 0; row < rows; ++row) {
        const bool hidden = hidden_[std::size_t(row)];
        if (hidden && narrower)
            continue;
        const bool shown = filter.matches(Apps[std::size_t(row)]);
        if (hidden == shown) {
            alst->setRowHidden(row, !shown);
            hidden_[std::size_t(row)] = !shown;
        }
    }
    filtered_ = text;
}

bool App::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ToolTip && watched == alst->viewport()) {
        showAppTip(static_cast<QHelpEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (watched == filterent && key == Qt::Key_Escape && !filterent->text().isEmpty()) {
            filterent->clear();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            for (QListWidget *list : {alst, olst, oulst})
                if (watched == list) {
                    openrow(list, list->currentRow());
                    return true;
                }
    }
    return QWidget::eventFilter(watched, event);
}

void App::showAppTip(QHelpEvent *help)
{
    const QModelIndex index = alst->indexAt(help->pos());
    if (!index.isValid() || std::size_t(index.row()) >= Apps.size()) {
        QToolTip::hideText();
        return;
    }
    // Computed when asked: a hundred thousand rows need no stored tooltips.
    const QString name = index.data().toString();
    QString tip = qs(Apps[std::size_t(index.row())].url);
    const QRect shown = alst->visualRect(index).intersected(alst->viewport()->rect());
    const int margin = alst->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, alst) + 1;
    if (alst->fontMetrics().horizontalAdvance(name) + 2 * margin > shown.width())
        tip = name + '\n' + tip;
    // As typed, markup and all, and on unbroken lines.
    tip = QStringLiteral("<p style='white-space:pre'>%1</p>").arg(tip.toHtmlEscaped().replace('\n', "<br>"));
    QToolTip::showText(help->globalPos(), tip, alst->viewport(), alst->visualRect(index));
}

std::optional<int> App::selection(const QListWidget *list)
{
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first().row();
}

void App::loop()
{
    // A list box that shows no selection changes nothing: the remembered selections decide.
    if (auto s = selection(alst); s && s != lalst) {
        lalst = s;
        lolst.reset();
        loulst.reset();
        oulst->clear();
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
    Link::Composed composed = Link::compose(http, chosen.app->url, str(portent->text()), path, extension);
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
    // No link shown, nothing to open: after Change File until an application is chosen.
    if (url->toPlainText().isEmpty())
        return;
    opener_(url->toPlainText(), [this](const QString &error) {
        if (!error.isEmpty())
            showMessage(QStringLiteral("Cannot open the link: %1").arg(error), Said::Link);
        else if (said_ == Said::Link)
            showMessage({});
    });
}

void App::openrow(QListWidget *list, int row)
{
    if (row < 0 || row >= list->count() || list->isRowHidden(row))
        return;
    if (selection(list) != row)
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
    shown(list.addApp(remembered(), str(aent->text()), str(urlent->text())), &App::initialize);
}

void App::addorg()
{
    shown(list.addPath(remembered(), str(oent->text())), &App::orgupdate);
}

void App::addou()
{
    shown(list.addExtension(remembered(), str(ouent->text())), &App::ouupdate);
}

void App::rmapp()
{
    shown(list.removeApp(remembered()), &App::initialize, true);
}

void App::rmorg()
{
    shown(list.removePath(remembered()), &App::orgupdate, true);
}

void App::rmou()
{
    shown(list.removeExtension(remembered()), &App::ouupdate, true);
}

void App::undo()
{
    const EditResult result = list.undo(remembered());
    if (result.status == EditResult::Status::NoTarget) {
        showMessage(QStringLiteral("Nothing to undo."));
        return;
    }
    // What came back may be anywhere in the list: every list box shows it.
    EditResult shownResult = result;
    shownResult.reloaded = true;
    shown(shownResult, nullptr, true);
}

void App::showMessage(const QString &text, Said about)
{
    // Plain text again: a link belongs to the message that offered it.
    msglbl->setTextFormat(Qt::PlainText);
    msglbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    offered_ = nullptr;
    said_ = text.isEmpty() ? Said::Nothing : about;
    msglbl->setVisible(!text.isEmpty());
    Widgets::say(msglbl, text);
}
