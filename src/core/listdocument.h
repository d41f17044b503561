#pragma once
// An open list kept live for a window. Its edits apply here at once; the looks at its file
// and its saves run as jobs on a thread of their own, one at a time, so that the window never
// waits for a file however large the list. Edits made while a job runs are kept as edits and
// go into the next job; nothing is said saved before it is on disk. A save that could not be
// made (another program's save, a full disk, a folder away) is tried again by itself.
//
// It says what happened, so that every view of the list follows without being told by hand.

#include "openlist.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class ListDocument : public QObject {
    Q_OBJECT

public:
    explicit ListDocument(QObject *parent = nullptr);
    // Waits for the job that runs: a save is never cut short.
    ~ListDocument() override;

    const OpenList &list() const { return list_; }

    // Another list in place of the one open (a sign-in, Change File). A job of the one before
    // that still runs ends as it would; what it finds is not taken in.
    void open(OpenList list);

    // Runs `edit` on the list at once and says what it did (changed), then looks at the file
    // and saves in the background when the edit asks for it.
    EditResult edit(const std::function<EditResult(OpenList &)> &edit);

    // Runs a change as edit does, then tells `done` what became of it. A large one (an
    // import, the undo of one) is worked out on a copy of the records off this thread first
    // and taken in once it is, the window going on meanwhile.
    using Done = std::function<void(const EditResult &)>;
    void change(Edit::Change change, Done done);
    // Takes back the last change kept for undoing, the same way.
    void undo(Done done);

    // Looks at the file in the background (it changed on disk): a change made elsewhere is
    // taken in, and what waits to be saved is saved.
    void look();

    // Where the window's remembered choices are, so that what a job reads keeps them
    // pointing at what they chose.
    void setSelection(std::function<Selection()> current) { selection_ = std::move(current); }

    // A job runs, or a large change is worked out: closing waits for both.
    bool busy() const { return running_ != nullptr || working_ > 0; }
    // Whether any document of this process has a job running: tests wait for quiet.
    static bool anyBusy();

    // How long a save waits before "Saving…" is said, and how often a failed save is tried
    // again (doubling from the first to the last).
    static constexpr std::chrono::milliseconds slow{1000};
    static constexpr std::chrono::milliseconds busyRetry{500};
    static constexpr std::chrono::milliseconds firstRetry{1000};
    static constexpr std::chrono::milliseconds lastRetry{30000};

signals:
    // The list changed here: by an edit, or by what a job read (result.reloaded). Views
    // refill what result.scope says.
    void changed(const EditResult &result);
    // What a job found or did that is worth saying: a change elsewhere taken in, a save that
    // failed, was refused or worked again after failing.
    void synced(const EditResult &result);
    // A save has run for a while (on), or is over (off).
    void slowSave(bool on);
    // No job runs now.
    void idle();

private:
    void start();
    void work(OpenList::Worked worked, Done done);
    void done(std::shared_ptr<const SyncJob> job, SyncOutcome outcome, std::uint64_t generation);
    Selection selection() const { return selection_ ? selection_() : Selection{}; }

    OpenList list_;
    QThreadPool pool_;
    // Large changes are worked out here, one at a time, beside a save that runs.
    QThreadPool workPool_;
    std::shared_ptr<const SyncJob> running_;
    int working_ = 0; // large changes being worked out
    std::uint64_t generation_ = 0;
    bool again_ = false;  // a look or a save was asked while a job ran
    bool failed_ = false; // the last save failed or was held up, and is tried again
    std::chrono::milliseconds retry_ = firstRetry;
    QTimer retryTimer_;
    QTimer slowTimer_;
    bool saidSlow_ = false;
    std::function<Selection()> selection_;
};
