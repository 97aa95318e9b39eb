#pragma once
// The temporary file a received text passes through: the engine writes the
// text's bytes there, the store reads it back and deletes it. The file gets an
// opaque random name in the application's private temporary folder, created
// exclusively, so nothing a peer sends can choose or reach its path. The file
// is deleted when the last owner lets go of it (the file's result, the
// session's end, or shutdown clearing the store's records).

#include <QString>

#include <memory>
#include <optional>

namespace zelvo::transfer {

class ReceivedTextFile {
 public:
  // The largest text message that passes through the private folder, which
  // lies in the runtime folder (a file system held in memory). A message is
  // a few lines; a longer "text" is saved as an ordinary file.
  static constexpr qint64 maxBytes = 1024 * 1024;

  // A new empty file in `folder` (the private folder when none is given);
  // nullptr when no file can be made.
  static std::shared_ptr<ReceivedTextFile> create(const std::optional<QString>& folder = {});

  ~ReceivedTextFile();
  ReceivedTextFile(const ReceivedTextFile&) = delete;
  ReceivedTextFile& operator=(const ReceivedTextFile&) = delete;

  const QString& path() const { return path_; }
  // The content of the file at `path` as UTF-8 text; nullopt when it cannot
  // be read, is larger than maxBytes or is not valid UTF-8.
  static std::optional<QString> readText(const QString& path);

  // The folder received texts go to, created when missing.
  static std::optional<QString> folder();

 private:
  explicit ReceivedTextFile(QString path) : path_(std::move(path)) {}
  QString path_;
};

}  // namespace zelvo::transfer
