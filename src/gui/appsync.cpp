// The main window and lists that sync tools keep on several computers: conflict copies found
// beside the list and merged, and a password changed on another computer typed again.
#include "app.h"

#include "decode.h"
#include "listfolder.h"
#include "listwindows.h"
#include "merge.h"
#include "widgets.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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

void App::lookForCopies(const QString &before)
{
    if (!list.isOpen())
        return;
    for (const std::string &copy : ListFolder::conflictCopies(file)) {
        // Offered already, and nothing has been said since: the message row stays, and the
        // copy is not read again on every change in the folder.
        if (offered_ && offeredCopy_ == copy)
            return;
        // A copy counts only if it opens with this list's password, in its form.
        const Decode::Opened opened = Decode::openfile(copy, passtry);
        const auto *theirs = std::get_if<::Apps>(&opened.result);
        if (!theirs)
            continue;
        const Merge::Missing missing = Merge::missing(Apps, *theirs);
        const QString name = qs(ListFolder::fileName(copy));
        if (missing.empty()) {
            // Merged already: out of the way, and kept.
            if (list.unsaved())
                continue;
            const auto aside = ListFolder::putAside(copy);
            if (const auto *moved = std::get_if<std::string>(&aside))
                showMessage(QStringLiteral("%1 holds nothing this list lacks: moved to %2.").arg(name, qs(*moved)));
            continue;
        }
        QString text = before.isEmpty() ? QString() : before + ' ';
        text += QStringLiteral("%1 has a conflict copy from another computer with %2 this list lacks")
                        .arg(qs(ListFolder::fileName(file)), qs(Merge::counted(missing)));
        // After a reload, what the copy holds is what the window saved a moment ago.
        if (!before.isEmpty())
            text += QStringLiteral(" (%1)").arg(joined(missing.lines));
        offer(text, QStringLiteral("Merge"), [this, copy] { mergecopy(copy); });
        offeredCopy_ = copy;
        return;
    }
}

void App::mergecopy(const std::string &copy)
{
    const Decode::Opened opened = Decode::openfile(copy, passtry);
    const auto *theirs = std::get_if<::Apps>(&opened.result);
    if (!theirs) {
        showMessage(ListWindows::failureText(opened.result, passtry.form()));
        return;
    }
    const Merge::Missing missing = Merge::missing(Apps, *theirs);
    const EditResult result
            = command([&](OpenList &l) { return l.merge(remembered(), *theirs, ListFolder::fileName(copy)); }, true);
    if (result.status != EditResult::Status::Done)
        return;
    // Once it is saved, the copy is moved out of the way.
    whenSaved([this, copy, lines = joined(missing.lines)](bool saved) {
        if (!saved)
            return;
        // Without a common ancestor a removal here can't be told from an addition there: what
        // was removed on purpose comes back too, so say what came.
        QString text = msglbl->text()
                + QStringLiteral(" It brought back %1; anything removed here on purpose came back too.").arg(lines);
        const auto aside = ListFolder::putAside(copy);
        if (const auto *moved = std::get_if<std::string>(&aside))
            text += QStringLiteral(" The copy is kept in %1.").arg(qs(*moved));
        else
            text += ' ' + qs(std::get<ListError>(aside).message) + '.';
        showMessage(text);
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
