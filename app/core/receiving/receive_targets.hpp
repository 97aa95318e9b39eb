#pragma once
// Where received files go, decided on the engine's thread.
//
// For every file a sender starts, the engine waits for the application to
// name its target path. That answer must not wait behind the views: a busy GUI
// thread made senders' uploads time out. So the answer is made here, on the
// thread that raised the question, from a snapshot of what it needs (the save
// folder, the senders of accepted sessions, the targets already handed out)
// held under one small lock; the GUI thread only hears about it afterwards.
//
// A target record lives from the file's question to its result, or to its
// session's end; its session's records that never got a result go when the
// next session is accepted, and all of them at shutdown.

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvo {

class ReceiveTargets {
 public:
  // A file whose save target went to the engine.
  struct Target {
    QString savedPath;
    bool isTempText = false;
    QString fileName;
    QString fileType;
    std::int64_t size = 0;
    // The sender's alias, for the history entry of a result that comes after
    // the session's end.
    QString senderAlias;
    // Owns the temporary file of a received text: deleted with the last copy
    // of the record.
    std::shared_ptr<void> textFile;
    // The session ended before this file's result came.
    bool sessionEnded = false;
    // Why the file got no path (savedPath is then empty), for its row.
    QString refusal;
  };

  // The folder files are saved to (none: the default folder).
  void setSaveDirectory(const std::optional<QString>& directory);
  // A session the user (or quick save) accepted: its files are saved under
  // this sender's name. Records of ended sessions whose results never came
  // are dropped here.
  void acceptSession(const QString& sessionId, const QString& senderAlias);
  // The session ended: its sender is forgotten; its files still waiting for
  // a result keep their records until the result comes.
  void endSession(const QString& sessionId);

  // The target of a "fileUpload" question: a fresh path in the save folder
  // (or a private temporary file for a text message of at most
  // ReceivedTextFile::maxBytes), recorded until the
  // file's result; nullopt when none can be made (the engine then fails the
  // file). Any thread.
  struct Claim {
    QString sessionId;
    QString fileId;
    std::optional<QString> path;
  };
  // nullopt when the event lacks what a question needs (it is then ignored).
  std::optional<Claim> claim(const nlohmann::json& fileUploadEvent);

  // Takes the record of a file whose result came. A file sent again after a
  // failed check has a record per attempt; the result does not say which
  // attempt it ends, but only the newest attempt can succeed, and earlier
  // ones end failed: a success takes the newest record, a failure the
  // oldest, whatever order the results come in.
  std::optional<Target> take(const QString& sessionId, const QString& fileId, bool success);
  void clear();
  bool empty();

 private:
  static QString key(const QString& sessionId, const QString& fileId);

  std::mutex mutex_;
  std::optional<QString> saveDirectory_;
  QHash<QString, QString> senderAlias_;
  QHash<QString, QList<Target>> targets_;  // by session and file, oldest attempt first
};

}  // namespace zelvo
