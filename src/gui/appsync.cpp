// The main window and lists that sync tools keep on several computers: conflict copies found
// beside the list and merged, and a password changed on another computer typed again.
#include "app.h"

#include "background.h"
#include "copymerge.h"
#include "decode.h"
#include "fileio.h"
#include "listfolder.h"
#include "listwindows.h"
#include "merge.h"
#include "widgets.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

using Widgets::qs;
using Widgets::str;

namespace {

QString joined(const std::vector<std::string> &lines)
{
    QStringList out;
    for (const std::string &line : lines)
        out.append(qs(line));
    return out.join(QStringLiteral("; "));
}

} // namespace

void App::offer(const QString &text, const QString &action, std::function<void()> run)
{
    // After a whole sentence the offer is one of its own.
    const QString joint = text.endsWith('.') ? QStringLiteral(" ") : QStringLiteral(": ");
    showMessage(text.toHtmlEscaped() + joint + QStringLiteral("<a href=\"act\">%1</a>").arg(action.toHtmlEscaped()));
    msglbl->setTextFormat(Qt::RichText);
    msglbl->setTextInteractionFlags(Qt::TextBrowserInteraction);
    offered_ = std::move(run);
}

// What a conflict copy brings, worked out off the window's thread from snapshots.
struct CopyVerdict {
    std::string copy;
    bool opens = false; // a copy counts only if it opens with this list's password, in its form
    CopyMerge::Plan plan;
};

namespace {

CopyVerdict judgeCopy(const std::string &copy, const std::string &listPath, const ListKey &key, const Apps &list)
{
    CopyVerdict v;
    v.copy = copy;
    Decode::Opened opened = Decode::openfile(copy, key);
    if (const auto *theirs = std::get_if<Apps>(&opened.result)) {
        v.opens = true;
        v.plan = CopyMerge::plan(listPath, key, list, *theirs, std::nullopt, true);
    }
    return v;
}

QString waiting(std::size_t copies)
{
    if (copies == 0)
        return {};
    return copies == 1 ? QStringLiteral(" 1 more conflict copy waits.")
                       : QStringLiteral(" %1 more conflict copies wait.").arg(copies);
}

} // namespace

void App::lookForCopies()
{
    copiesDue_ = false;
    if (!list.isOpen() || copyBusy_)
        return;
    // Between a sync tool's two renames the list is not there: judged once it is back, so
    // that a copy is never judged against records kept from before.
    const bool there = FileIo::nameTaken(FileIo::writeTarget(file));
    if (!there || document.busy()) {
        // Looked at again a little later, for a few seconds at most: a list that stays away
        // was deleted, which a look says.
        if (!there && ++copiesWaitedFor_ > 10)
            return;
        copiesDue_ = true;
        QTimer::singleShot(300, this, [this] {
            if (copiesDue_ && !document.busy())
                document.look();
        });
        return;
    }
    copiesWaitedFor_ = 0;
    std::vector<std::string> copies = ListFolder::conflictCopies(file);
    // Offered already, and nothing has been said since: the message row stays, and the copy
    // is not read again on every change in the folder.
    auto among = [](const std::vector<std::string> &copies, const std::string &c) {
        return std::find(copies.begin(), copies.end(), c) != copies.end();
    };
    std::erase_if(copies, [&](const std::string &c) {
        return (offered_ && offeredCopy_ == c) || among(passedOver_, c) || among(takingIn_, c);
    });
    if (copies.empty())
        return;
    copyBusy_ = true;
    // All of them, so that those under another password are passed over and not counted.
    Background::run(
            this,
            [copies, path = file, key = passtry, records = Apps] {
                std::vector<CopyVerdict> verdicts;
                for (const std::string &copy : copies)
                    verdicts.push_back(judgeCopy(copy, path, key, records));
                return verdicts;
            },
            [this, path = file](std::vector<CopyVerdict> verdicts) {
                copyBusy_ = false;
                if (path != file)
                    return;
                std::vector<CopyVerdict> opening;
                for (CopyVerdict &v : verdicts) {
                    if (v.opens)
                        opening.push_back(std::move(v));
                    else
                        passedOver_.push_back(v.copy);
                }
                if (!opening.empty())
                    tookCopy(std::move(opening.front()), opening.size() - 1);
            });
}

void App::tookCopy(CopyVerdict v, std::size_t more)
{
    const QString name = qs(ListFolder::fileName(v.copy));
    auto next = [this] { QTimer::singleShot(0, this, [this] { lookForCopies(); }); };
    const CopyMerge::Plan &plan = v.plan;
    if (plan.automatic()) {
        if (plan.empty()) {
            // Everything it changed is here: out of the way once the file holds it too.
            putCopyAside(v.copy, QStringLiteral("%1 holds no change this list lacks").arg(name), more);
            return;
        }
        // With the version both started from, each side's additions and removals stand: taken
        // in at once, undoable, and said.
        const Edit::Change change = plan.change(ListFolder::fileName(v.copy));
        const EditResult result = document.edit([&](OpenList &l) { return l.applyChange(remembered(), change); });
        if (result.status != EditResult::Status::Done) {
            showMessage(qs(result.message));
            passedOver_.push_back(v.copy);
            next();
            return;
        }
        const QString said = QStringLiteral("Merged %1, a conflict copy from another computer: %2 (%3). Ctrl+Z undoes.")
                                     .arg(name, qs(Merge::counted(*plan.threeWay)), joined(plan.threeWay->lines));
        putCopyAside(v.copy, said, more);
        return;
    }
    if (plan.empty()) {
        putCopyAside(v.copy, QStringLiteral("%1 holds nothing this list lacks").arg(name), more);
        return;
    }
    QString text = QStringLiteral("%1 has a conflict copy from another computer, %2, with %3 this list lacks (%4)")
                           .arg(qs(ListFolder::fileName(file)), name, qs(Merge::counted(plan.missing)),
                                joined(plan.missing.lines));
    if (!plan.unreadHistory.empty())
        text += QStringLiteral("; %1").arg(qs(plan.unreadHistory));
    text += '.' + waiting(more);
    const QString before = msglbl->text();
    offer(before.isEmpty() || offered_ ? text : before + ' ' + text, QStringLiteral("Merge"),
          [this, copy = v.copy] { mergecopy(copy); });
    offeredCopy_ = v.copy;
}

void App::putCopyAside(const std::string &copy, const QString &said, std::size_t more)
{
    // Only once the file holds what the copy brought: moved out of the way, and kept.
    takingIn_.push_back(copy);
    whenSaved([this, copy, said, more](bool saved) {
        std::erase(takingIn_, copy);
        if (!saved || !list.isOpen()) {
            passedOver_.push_back(copy);
            return;
        }
        QString text = said;
        const auto aside = ListFolder::putAside(copy);
        if (const auto *moved = std::get_if<std::string>(&aside))
            text += QStringLiteral(" The copy is kept in %1.").arg(qs(*moved));
        else
            text += ' ' + qs(std::get<ListError>(aside).message) + '.';
        // Said of each copy in turn, gathered, and kept until the user acts.
        if (!copiesSaid_.isEmpty() && msglbl->text().startsWith(copiesSaid_))
            text = copiesSaid_ + ' ' + text;
        copiesSaid_ = text;
        showMessage(text + waiting(more));
        commandSaid_ = msglbl->text();
        lookForCopies();
    });
}

void App::mergecopy(const std::string &copy)
{
    // A second click while the copy is read changes nothing.
    if (copyBusy_)
        return;
    copyBusy_ = true;
    showMessage(ListWindows::working(QStringLiteral("Merging %1").arg(qs(ListFolder::fileName(copy)))));
    // Read and compared off the window's thread; the change it makes is applied here by what
    // its steps point at.
    Background::run(
            this,
            [copy, path = file, key = passtry, records = Apps]() -> std::variant<CopyMerge::Plan, OpenResult> {
                Decode::Opened opened = Decode::openfile(copy, key);
                if (const auto *theirs = std::get_if<::Apps>(&opened.result))
                    return CopyMerge::plan(path, key, records, *theirs, std::nullopt, false);
                return std::move(opened.result);
            },
            [this, copy, path = file](std::variant<CopyMerge::Plan, OpenResult> read) {
                copyBusy_ = false;
                if (path != file)
                    return;
                if (const auto *failed = std::get_if<OpenResult>(&read)) {
                    showMessage(ListWindows::failureText(*failed, passtry.form()));
                    return;
                }
                const CopyMerge::Plan &plan = std::get<CopyMerge::Plan>(read);
                const Edit::Change change = plan.change(ListFolder::fileName(copy));
                const EditResult result
                        = command([&](OpenList &l) { return l.applyChange(remembered(), change); }, true);
                if (result.status != EditResult::Status::Done)
                    return;
                // Without a common ancestor a removal here can't be told from an addition
                // there: what was removed on purpose comes back too, so say what came.
                putCopyAside(copy,
                             msglbl->text()
                                     + QStringLiteral(" It brought back %1; anything removed here on purpose came back "
                                                      "too.")
                                               .arg(joined(plan.missing.lines)),
                             0);
            });
}

void App::retypepassword()
{
    if (!openWindow(retypeframe, QStringLiteral("Password Changed Elsewhere")))
        return;
    auto *grid = new QGridLayout(retypeframe);
    auto *text = new QLabel(QStringLiteral("%1 was given another password elsewhere. Its password now:").arg(qs(file)),
                            retypeframe);
    text->setWordWrap(true);
    grid->addWidget(text, 0, 0, 1, 2);
    retypeent = Widgets::passwordEntry(QStringLiteral("Password"), retypeframe);
    grid->addWidget(Widgets::label(QStringLiteral("Password"), retypeent, retypeframe), 1, 0);
    grid->addWidget(retypeent, 1, 1);
    QPushButton *open = Widgets::button(QStringLiteral("Open"), retypeframe);
    connect(open, &QPushButton::clicked, this, &App::subretypepassword);
    grid->addWidget(open, 2, 0, 1, 2);
    retypelbl = new QLabel(retypeframe);
    retypelbl->setWordWrap(true);
    retypelbl->setAlignment(Qt::AlignCenter);
    grid->addWidget(retypelbl, 3, 0, 1, 2);
    Widgets::onReturn(retypeframe, [this] { subretypepassword(); });
    Widgets::raise(retypeframe);
    retypeent->setFocus();
}

void App::subretypepassword()
{
    if (!retypeframe || retypeframe->property("quorndaleWorking").toBool())
        return;
    const std::string path = file;
    const Password password(str(retypeent->text()));
    auto done = [this, path](ListWindows::Opening opening) {
        if (!retypeframe)
            return;
        retypeframe->setProperty("quorndaleWorking", false);
        // Another list was opened meanwhile: this password was for the one before.
        if (path != file)
            return;
        const Decode::Unlocked &opened = opening.unlocked;
        if (!std::holds_alternative<::Apps>(opened.opened.result)) {
            Widgets::say(retypelbl, ListWindows::failureText(opened.opened.result, opened.key.form()));
            return;
        }
        // A list known sealed, taken on the user's word, is saved sealed again at once.
        command([&](OpenList &l) { return l.takeKey(remembered(), opened.key, opening.resealed); });
        retypeframe->setProperty("quorndaleWorking", true);
        whenSaved([this](bool) {
            if (retypeframe)
                retypeframe->setProperty("quorndaleWorking", false);
            if (list.refused()) {
                if (retypeframe)
                    Widgets::say(retypelbl, msglbl->text());
                return;
            }
            if (retypeframe)
                retypeframe->close();
            const QString note
                    = QStringLiteral("%1 opens with its new password; this window goes on under it.").arg(qs(file));
            showMessage(msglbl->text().isEmpty() ? note : note + ' ' + msglbl->text());
        });
    };
    ListWindows::unlessReplaced(
            path, retypeframe,
            QStringLiteral("Open it anyway? It is saved sealed again at once, under the password typed."),
            [this, path, password, done](bool taken) {
                if (!retypeframe || retypeframe->property("quorndaleWorking").toBool())
                    return;
                retypeframe->setProperty("quorndaleWorking", true);
                Widgets::say(retypelbl, ListWindows::working(QStringLiteral("Opening %1").arg(qs(path))));
                ListWindows::open(this, Decode::unlock, path, password, taken, done);
            });
}
