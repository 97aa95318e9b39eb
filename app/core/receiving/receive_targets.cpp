#include "receiving/receive_targets.hpp"

#include "files/file_helper.h"
#include "model/lenient_json.hpp"
#include "receiving/received_text_file.hpp"

#include <QSet>

namespace zelvo {

QString ReceiveTargets::key(const QString& sessionId, const QString& fileId) {
  return sessionId + QStringLiteral("::") + fileId;
}

void ReceiveTargets::setSaveDirectory(const std::optional<QString>& directory) {
  std::lock_guard lock(mutex_);
  saveDirectory_ = directory;
}

void ReceiveTargets::acceptSession(const QString& sessionId, const QString& senderAlias) {
  std::lock_guard lock(mutex_);
  for (auto it = targets_.begin(); it != targets_.end();) {
    it->removeIf([](const Target& target) { return target.sessionEnded; });
    it = it->isEmpty() ? targets_.erase(it) : std::next(it);
  }
  senderAlias_.insert(sessionId, senderAlias);
}

void ReceiveTargets::endSession(const QString& sessionId) {
  std::lock_guard lock(mutex_);
  senderAlias_.remove(sessionId);
  const QString prefix = sessionId + QStringLiteral("::");
  for (auto it = targets_.begin(); it != targets_.end(); ++it) {
    if (!it.key().startsWith(prefix)) continue;
    for (Target& target : *it) target.sessionEnded = true;
  }
}

std::optional<ReceiveTargets::Claim> ReceiveTargets::claim(const nlohmann::json& event) {
  const auto sessionId = lenient::optText(event, "sessionId");
  const auto fileId = lenient::optText(event, "fileId");
  const auto* file = lenient::member(event, "file");
  if (!sessionId || !fileId || file == nullptr || !file->is_object()) return std::nullopt;

  Target target;
  target.fileName = lenient::text(*file, "fileName", QStringLiteral("file"));
  target.fileType = lenient::text(*file, "fileType", QStringLiteral("other"));
  target.size = lenient::integer(*file, "size", 0);
  // A text message travels as a record of type "text" that carries the text
  // as its preview; a text file (.txt, .json, ...) has the same type and no
  // preview, and is saved like any other file. So is a "text" that declares
  // more than a message needs: the engine writes as many bytes as the record
  // declares, and the private folder of texts is held in memory.
  const bool textMessage = target.fileType == QLatin1String("text") &&
                           lenient::optText(*file, "preview") && target.size >= 0 &&
                           target.size <= transfer::ReceivedTextFile::maxBytes;
  const QString fileKey = key(*sessionId, *fileId);

  QString enginePath;
  std::lock_guard lock(mutex_);
  target.senderAlias = senderAlias_.value(*sessionId, QStringLiteral("Unknown"));
  if (textMessage) {
    if (auto text = transfer::ReceivedTextFile::create()) {
      target.savedPath = text->path();
      target.isTempText = true;
      target.textFile = std::move(text);
    }
  } else {
    // Targets handed out for files not written yet count as taken, so two
    // files of one name never share a path.
    QSet<QString> reserved;
    for (const auto& attempts : std::as_const(targets_)) {
      for (const Target& pending : attempts) {
        if (!pending.isTempText && !pending.savedPath.isEmpty()) {
          reserved.insert(pending.savedPath);
        }
      }
    }
    if (auto chosen = FileHelper::prepareSaveTarget(saveDirectory_, target.fileName, reserved,
                                                    &target.refusal)) {
      target.savedPath = std::move(chosen->path);
      enginePath = std::move(chosen->engineTarget);
    }
  }
  if (target.savedPath.isEmpty()) {
    // Kept only to tell the file's row why.
    if (!target.refusal.isEmpty()) targets_[fileKey].append(std::move(target));
    return Claim{*sessionId, *fileId, std::nullopt};
  }
  // The engine follows the folders this walk entered, and no link below the
  // save folder. A text's own private file lies elsewhere and is named by
  // the application alone.
  const QString path = target.isTempText ? target.savedPath : enginePath;
  targets_[fileKey].append(std::move(target));
  return Claim{*sessionId, *fileId, path};
}

std::optional<ReceiveTargets::Target> ReceiveTargets::take(const QString& sessionId,
                                                           const QString& fileId, bool success) {
  std::lock_guard lock(mutex_);
  const auto found = targets_.find(key(sessionId, fileId));
  if (found == targets_.end()) return std::nullopt;
  Target target = success ? found->takeLast() : found->takeFirst();
  if (found->isEmpty()) targets_.erase(found);
  return target;
}

void ReceiveTargets::clear() {
  std::lock_guard lock(mutex_);
  targets_.clear();
  senderAlias_.clear();
}

bool ReceiveTargets::empty() {
  std::lock_guard lock(mutex_);
  return targets_.isEmpty() && senderAlias_.isEmpty();
}

}  // namespace zelvo
