#include "listdocument.h"

#include <QMetaObject>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> jobsRunning{0};

} // namespace

ListDocument::ListDocument(QObject *parent) : QObject(parent)
{
    // One job at a time: two saves never run at once.
    pool_.setMaxThreadCount(1);
    workPool_.setMaxThreadCount(1);
    list_.deferSaves(true);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &ListDocument::start);
    slowTimer_.setSingleShot(true);
    slowTimer_.setInterval(slow);
    connect(&slowTimer_, &QTimer::timeout, this, [this] {
        saidSlow_ = true;
        emit slowSave(true);
    });
}

ListDocument::~ListDocument()
{
    workPool_.waitForDone();
    pool_.waitForDone();
}

bool ListDocument::anyBusy() { return jobsRunning.load() > 0; }

void ListDocument::open(OpenList list)
{
    list_ = std::move(list);
    list_.deferSaves(true);
    ++generation_;
    retryTimer_.stop();
    again_ = false;
    failed_ = false;
    retry_ = firstRetry;
    EditResult opened;
    opened.reloaded = true;
    opened.scope = EditResult::Scope::Records;
    opened.selection = selection();
    emit changed(opened);
}

EditResult ListDocument::edit(const std::function<EditResult(OpenList &)> &edit)
{
    EditResult result = edit(list_);
    if (result.status == EditResult::Status::Done || result.reloaded)
        emit changed(result);
    if (result.toSave) {
        // A change made now is tried at once, whatever waited before it.
        retryTimer_.stop();
        retry_ = firstRetry;
        start();
    }
    return result;
}

void ListDocument::change(Edit::Change change, Done done) { work(list_.toWork(std::move(change)), std::move(done)); }

void ListDocument::undo(Done done)
{
    if (std::optional<OpenList::Worked> back = list_.undoToWork())
        work(std::move(*back), std::move(done));
    else
        done(edit([this](OpenList &l) { return l.undo(selection()); }));
}

void ListDocument::work(OpenList::Worked worked, Done done)
{
    if (!OpenList::large(worked.change, list_.apps().size())) {
        done(edit([&](OpenList &l) { return l.take(selection(), std::move(worked)); }));
        return;
    }
    // A copy costs a pointer a record; what the change makes of it is taken in at once
    // when the records are still as they were, and worked out again here when not.
    worked.apps = list_.apps();
    auto shared = std::make_shared<OpenList::Worked>(std::move(worked));
    ++jobsRunning;
    ++working_;
    const std::uint64_t generation = generation_;
    workPool_.start([this, shared, generation, done = std::move(done)] {
        OpenList::work(*shared);
        QMetaObject::invokeMethod(
                this,
                [this, shared, generation, done] {
                    --jobsRunning;
                    --working_;
                    // Whatever it comes to, a window waiting to close hears when all is done.
                    const auto settled = qScopeGuard([this] {
                        if (!busy())
                            emit idle();
                    });
                    if (generation != generation_) {
                        EditResult gone;
                        gone.status = EditResult::Status::NoTarget;
                        gone.selection = selection();
                        gone.message = "Another list is open now: nothing was changed.";
                        done(gone);
                        return;
                    }
                    done(edit([&](OpenList &l) { return l.take(selection(), std::move(*shared)); }));
                },
                Qt::QueuedConnection);
    });
}

void ListDocument::look()
{
    retryTimer_.stop();
    start();
}

void ListDocument::start()
{
    if (!list_.isOpen())
        return;
    if (running_) {
        again_ = true;
        return;
    }
    again_ = false;
    auto job = std::make_shared<const SyncJob>(list_.job(true));
    running_ = job;
    ++jobsRunning;
    slowTimer_.start();
    const std::uint64_t generation = generation_;
    pool_.start([this, job, generation] {
        SyncOutcome outcome = OpenList::sync(*job);
        QMetaObject::invokeMethod(
                this,
                [this, job, outcome = std::move(outcome), generation]() mutable {
                    done(std::move(job), std::move(outcome), generation);
                },
                Qt::QueuedConnection);
    });
}

void ListDocument::done(std::shared_ptr<const SyncJob> job, SyncOutcome outcome, std::uint64_t generation)
{
    // The job's copies of the list are let go on the work thread: for a large list that
    // touches every record.
    const auto letGo = qScopeGuard([&] { workPool_.start([job = std::move(job)] {}); });
    running_.reset();
    --jobsRunning;
    slowTimer_.stop();
    if (saidSlow_) {
        saidSlow_ = false;
        emit slowSave(false);
    }
    // A job of a list that is not open any more: it did what it did.
    if (generation != generation_) {
        if (again_)
            start();
        else
            emit idle();
        return;
    }
    const bool saved = outcome.saved;
    const bool failed = job->save && !saved && !outcome.busy && !outcome.error.empty();
    const bool wasFailing = failed_;
    EditResult result = list_.finish(*job, std::move(outcome), selection());
    const bool stillToSave = list_.saveWanted();
    if (result.reloaded)
        emit changed(result);
    if (saved) {
        failed_ = false;
        retry_ = firstRetry;
        // Said, since the failure was: the change is safe now.
        if (wasFailing)
            result.message += (result.message.empty() ? "" : " ") + list_.path()
                    + " is saved now: the changes kept here are on disk.";
    }
    if (!result.message.empty())
        emit synced(result);
    if (again_ || (stillToSave && (saved || !job->save))) {
        // More to do now: edits made while this job ran, or a look that found a save waiting.
        start();
        return;
    }
    if (stillToSave && result.refused == EditResult::Refusal::None) {
        if (result.busy) {
            // Said kept when it was held up: said saved once it is.
            failed_ = true;
            retryTimer_.start(busyRetry);
        } else if (failed) {
            // A save that failed (a full disk, a folder away) is tried again by itself, less
            // often each time.
            failed_ = true;
            retryTimer_.start(retry_);
            retry_ = std::min(retry_ * 2, lastRetry);
        }
    }
    if (!running_)
        emit idle();
}
