/*
 * Callers and the writer thread share one pending slot and a few flags under a mutex, with one
 * condition variable signalling both ways. Callers fill the slot; run() empties it, saves with the
 * lock released, then pauses. Waiters need both an empty slot and no save running.
 */
#include "history_writer.hpp"

#include "app_preferences.h"
#include "platform/user_defaults.h"

#include <chrono>

namespace zelvo {

// thread_ is declared last, so run() starts only after the mutex, slot and flags it uses are
// built.
HistoryWriter::HistoryWriter(QString filePath)
    : filePath_(std::move(filePath)), thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HistoryWriter::write(const QList<ReceiveHistoryEntry>& history, bool hurry) {
  {
    std::lock_guard lock(mutex_);
    pending_ = history;
    hurry_ = hurry_ || hurry;
  }
  wake_.notify_all();
}

void HistoryWriter::hurry() {
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return;
    hurry_ = true;
  }
  wake_.notify_all();
}

void HistoryWriter::waitUntilWritten() {
  std::unique_lock lock(mutex_);
  hurry_ = hurry_ || pending_.has_value();
  wake_.notify_all();
  wake_.wait(lock, [this] { return !pending_ && !writing_; });
}

void HistoryWriter::run() {
  // The settings object belongs to this thread; objects of one file share
  // their state within the process, so the GUI thread's reads see each write.
  platform::UserDefaults defaults(filePath_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    // A list pending at stop is still saved; the next pass finds the slot empty and returns.
    if (!pending_) return;
    const QList<ReceiveHistoryEntry> history = std::move(*pending_);
    pending_.reset();
    // Cleared before the save, so a hurry arriving during it still cuts the pause short.
    hurry_ = false;
    writing_ = true;
    lock.unlock();
    AppPreferences::writeHistory(defaults, history);
    lock.lock();
    writing_ = false;
    wake_.notify_all();
    wake_.wait_for(lock, std::chrono::milliseconds(pauseMs),
                   [this] { return stopping_ || hurry_; });
  }
}

}  // namespace zelvo
