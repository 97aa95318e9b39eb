#pragma once

#include "models.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zelvo {

// Stores the receive history in the preferences file on a thread of its own.
// Writing the file ends with a sync to disk, which can take a long while when
// the disk is busy, as it is while a large file arrives: the GUI thread only
// hands over the newest list and never waits for the disk.
//
// Lists handed over while a write is under way replace one another; only the
// newest is written. After each write the writer pauses for half a second, so
// a burst of received files writes the file a few times, not once per file;
// `hurry` ends the pause. The last list handed over is written before the
// writer goes away.
class HistoryWriter {
 public:
  static constexpr int pauseMs = 500;

  // `filePath` is the preferences file; the writer opens it on its thread.
  explicit HistoryWriter(QString filePath);
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  void write(const QList<ReceiveHistoryEntry>& history, bool hurry);
  // Wakes the writer for a list still pending, without waiting for it.
  void hurry();
  // Blocks until every list handed over so far is on disk.
  void waitUntilWritten();

 private:
  void run();

  const QString filePath_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<QList<ReceiveHistoryEntry>> pending_;
  bool hurry_ = false;
  bool stopping_ = false;
  bool writing_ = false;
  std::thread thread_;
};

}  // namespace zelvo
