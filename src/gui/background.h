#pragma once
// Work that takes a noticeable moment (reading a list, deriving a sealed list's key, writing
// an export) runs off the window's thread, so that the window never freezes for it.

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <type_traits>
#include <utility>

namespace Background {

// How many pieces of work have not reported back yet: tests wait for quiet.
inline std::atomic<int> pending{0};

// Runs `work` on another thread, then `done` with its result on the thread of `context`,
// unless `context` is gone by then (the work's result is dropped with it).
template <typename Work, typename Done>
void run(QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>(context);
    ++pending;
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        watcher->setProperty("quorndaleReported", true);
        --pending;
        done(watcher->result());
    });
    // Gone with its context before it reported: no longer waited for.
    QObject::connect(watcher, &QObject::destroyed, [watcher] {
        if (!watcher->property("quorndaleReported").toBool())
            --pending;
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace Background
