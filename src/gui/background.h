#pragma once
// Work that takes a noticeable moment by design (deriving a sealed list's key) runs off the
// window's thread, so that the window never freezes for it.

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace Background {

// Runs `work` on another thread, then `done` with its result on the thread of `context`,
// unless `context` is gone by then (the work's result is dropped with it).
template <typename Work, typename Done>
void run(QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace Background
