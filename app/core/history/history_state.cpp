#include "history/history_state.hpp"

#include "settings/app_preferences.h"
#include "platform/user_defaults.h"

namespace zelvo {

HistoryState::HistoryState(StoreContext& context, QObject* parent)
    : QObject(parent),
      entries_(new HistoryListModel(this)),
      file_(std::make_shared<std::unique_ptr<platform::UserDefaults>>()),
      filePath_(context.preferences().defaults().filePath()),
      writer_(context.lanes()) {
  entries_->setEntries(context.preferences().loadHistory());
  soon_.setSingleShot(true);
  soon_.setInterval(soonMs);
  connect(&soon_, &QTimer::timeout, this, &HistoryState::store);
}

HistoryState::~HistoryState() {
  // The lanes are closed by now (their jobs reach the writer): what is left
  // is written here.
  writer_.flush();
  if (soon_.isActive()) write(*file_, filePath_, records());
}

void HistoryState::deleteHistoryEntry(const QString& id) {
  QList<ReceiveHistoryEntry> entries = records();
  entries.removeIf([&id](const ReceiveHistoryEntry& entry) { return entry.id == id; });
  setEntries(entries);
  store();
}

void HistoryState::clearHistory() {
  setEntries({});
  store();
}

void HistoryState::addReceived(const ReceiveHistoryEntry& entry) {
  QList<ReceiveHistoryEntry> entries = records();
  entries.prepend(entry.withHistoryText());
  if (entries.size() > AppPreferences::maxHistoryEntries) {
    entries.resize(AppPreferences::maxHistoryEntries);
  }
  setEntries(entries);
  // A burst shares one write: the timer is not restarted by later entries.
  if (!soon_.isActive()) soon_.start();
}

void HistoryState::setEntries(const QList<ReceiveHistoryEntry>& entries) {
  if (entries == records()) return;
  entries_->setEntries(entries);
}

void HistoryState::storeNow() {
  if (soon_.isActive()) store();
}

void HistoryState::flush() {
  storeNow();
  writer_.flush();
}

void HistoryState::store() {
  soon_.stop();
  writer_.post([file = file_, path = filePath_, history = records()] { write(*file, path, history); });
}

void HistoryState::write(std::unique_ptr<platform::UserDefaults>& file, const QString& path,
                         const QList<ReceiveHistoryEntry>& history) {
  // Objects of one file share their state within the process, so the GUI
  // thread's own settings object sees each write.
  if (!file) file = std::make_unique<platform::UserDefaults>(path);
  AppPreferences::writeHistory(*file, history);
}

}  // namespace zelvo
