#pragma once
// Runs work on a thread pool and continues with its result on the thread of
// a context object — the one way this application moves work off the GUI
// thread and back (WorkLanes names the store's pools; the updater owns one).
//
// The continuation is delivered by a QFutureWatcher owned by the context:
// it never runs once the context is gone, and nothing waits for it.
// (QFuture::then with a context object cannot serve here: in Qt 6.4 it
// requires the context to outlive the work.)

#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace zelvo {

template <typename Work>
using WorkResult = std::invoke_result_t<std::decay_t<Work>>;

// A future that was never run: cancelled and finished.
template <typename Result>
QFuture<Result> droppedFuture() {
  QFutureInterface<Result> dropped;
  dropped.reportStarted();
  dropped.reportCanceled();
  dropped.reportFinished();
  return dropped.future();
}

// Calls `done` with the future's result on the thread of `context` once the
// future has finished, unless the context is gone by then or the future was
// cancelled. Call on the context's thread.
template <typename Result, typename Done>
void continueOn(QFuture<Result> future, QObject* context, Done&& done) {
  auto* watcher = new QFutureWatcher<Result>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, done = std::forward<Done>(done)]() mutable {
                     watcher->deleteLater();
                     QFuture<Result> finished = watcher->future();
                     if (finished.isCanceled()) return;
                     if constexpr (std::is_void_v<Result>) {
                       done();
                     } else if constexpr (std::is_copy_constructible_v<Result>) {
                       done(finished.result());
                     } else {
                       done(finished.takeResult());
                     }
                   });
  watcher->setFuture(std::move(future));
}

// Runs `work` on `pool`, then `done` with its result on the thread of
// `context` (see continueOn).
template <typename Work, typename Done>
void runThen(QThreadPool& pool, QObject* context, Work&& work, Done&& done) {
  continueOn(QtConcurrent::run(&pool, std::forward<Work>(work)), context,
             std::forward<Done>(done));
}

}  // namespace zelvo
