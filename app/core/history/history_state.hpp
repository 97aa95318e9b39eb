#pragma once
// `store.receiveHistory`: what this device received, newest first, and its
// storage in the preferences file.
//
// Writing the file ends with a sync to disk, which can take a long while when
// the disk is busy, as it is while a large file arrives: the list is handed to
// the one background writer (LatestWrite on the Disk lane) and the GUI thread
// never waits for the disk. A burst of received files is written once, a
// moment after its first file (`soonMs`); the end of a session, a deletion and
// clearing hand the list over at once; shutdown writes what is still pending
// (`flush`). Lists handed over while a write runs replace one another: only
// the newest is written, so an older list can never bring a deleted entry
// back.

#include "model/list_models.hpp"
#include "model/models.h"
#include "store/store_context.hpp"

#include <QObject>
#include <QTimer>

#include <memory>

namespace zelvo {

namespace platform {
class UserDefaults;
}

class HistoryState : public QObject {
  Q_OBJECT
  Q_PROPERTY(zelvo::HistoryListModel* entries READ entries CONSTANT)

 public:
  // The longest a received entry waits to be handed to the writer, in ms.
  static constexpr int soonMs = 500;

  // Publishes the stored history. The context's lanes are closed before the
  // part goes (their jobs reach its writer); it writes what is left then.
  HistoryState(StoreContext& context, QObject* parent);
  ~HistoryState() override;

  HistoryListModel* entries() const { return entries_; }
  const QList<ReceiveHistoryEntry>& records() const { return entries_->records(); }

  // Removes the entry; the received file stays on disk.
  Q_INVOKABLE void deleteHistoryEntry(const QString& id);
  // Removes every entry; received files stay on disk.
  Q_INVOKABLE void clearHistory();

  // A file or text received: the newest entry, the oldest beyond the bound
  // dropped; stored soon.
  void addReceived(const ReceiveHistoryEntry& entry);
  // Publishes the list without storing it.
  void setEntries(const QList<ReceiveHistoryEntry>& entries);
  // Hands a list still waiting to the writer at once.
  void storeNow();
  // Shutdown, once the lanes are closed: writes the list still pending on
  // the calling thread.
  void flush();

 private:
  void store();
  static void write(std::unique_ptr<platform::UserDefaults>& file, const QString& path,
                    const QList<ReceiveHistoryEntry>& history);

  HistoryListModel* entries_;
  // The preferences file, opened on the Disk lane by its first write and used
  // there only (one write at a time).
  std::shared_ptr<std::unique_ptr<platform::UserDefaults>> file_;
  QString filePath_;
  LatestWrite writer_;
  QTimer soon_;
};

}  // namespace zelvo
