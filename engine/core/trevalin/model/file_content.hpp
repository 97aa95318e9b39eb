#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <trevalin/util/bytes.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/error.hpp>
#include <trevalin/util/expected.hpp>

namespace trevalin::model::transfer {

// One item of a content stream: a chunk of bytes, or the I/O error that ended
// the stream (always its last item).
using ContentItem = util::Expected<util::Bytes, util::error::IoError>;

// The bytes of one outgoing file, read one chunk at a time. Move-only; ends
// (next() returns nullopt) after its last item. Dropping it early stops the
// reader of a file at its next chunk.
class ContentStream {
 public:
  explicit ContentStream(util::ChannelReceiver<ContentItem> items) : source_(std::move(items)) {}
  explicit ContentStream(util::ChannelReceiver<util::Bytes> chunks) : source_(std::move(chunks)) {}
  ContentStream(ContentStream&&) noexcept = default;
  ContentStream& operator=(ContentStream&&) noexcept = default;

  boost::asio::awaitable<std::optional<ContentItem>> next();

  // What `next` would give without waiting: an item, or the end of the
  // content (an empty `item`); `ready` is false when neither has arrived yet.
  struct AtHand {
    bool ready = false;
    std::optional<ContentItem> item;
  };
  AtHand try_next();

 private:
  std::variant<util::ChannelReceiver<ContentItem>, util::ChannelReceiver<util::Bytes>> source_;
};

// Where the bytes of one outgoing file come from: a file on disk, or chunks
// that the caller pushes into a channel itself (closing it ends the content).
// The storage layer reads it into a ContentStream (storage/read/).
class FileContent {
 public:
  struct Path {
    std::string path;
  };
  struct Stream {
    util::ChannelReceiver<util::Bytes> chunks;
  };

  FileContent(Path path) : source_(std::move(path)) {}
  FileContent(Stream stream) : source_(std::move(stream)) {}
  FileContent(FileContent&&) noexcept = default;
  FileContent& operator=(FileContent&&) noexcept = default;

  static FileContent from_path(std::string path) { return FileContent(Path{std::move(path)}); }
  static FileContent from_stream(util::ChannelReceiver<util::Bytes> chunks) {
    return FileContent(Stream{std::move(chunks)});
  }

  const Path* as_path() const { return std::get_if<Path>(&source_); }
  Path* as_path() { return std::get_if<Path>(&source_); }
  Stream* as_stream() { return std::get_if<Stream>(&source_); }

 private:
  std::variant<Path, Stream> source_;
};

}  // namespace trevalin::model::transfer
