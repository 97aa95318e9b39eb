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

  // Consumes the content and returns one stream of chunks whatever the case.
  // For a path, the file is opened and its first part read (all of a small
  // file) on the pool for blocking work, and the rest read on by a detached
  // task of the runtime; opening and read failures arrive as an error item. A
  // pipe (or socket, or device) is read as its bytes arrive, each read sent on
  // at once. Nothing of the reading runs on the consumer's own loop, and
  // dropping the stream lets the reader go at once, also while it waits for a
  // source that has stopped delivering. Never fails itself.
  static ContentStream into_stream(FileContent content);

 private:
  std::variant<Path, Stream> source_;
};

// The reading loop of a path over the open descriptor `fd` (which the caller
// keeps and closes): at least 512 KiB of free room before every read (the
// reads run on the blocking pool), every filled part sent as one chunk,
// waiting while the channel is full. Stops at the end of the file, at a read
// error (sent as the last item) or when the receiving end is gone, also while
// a read is held up (the read, on a descriptor of its own, then ends in its
// own time). Returns the count of bytes read.
boost::asio::awaitable<std::uint64_t> read_file_into_sender(
    int fd, util::ChannelSender<ContentItem>& sender);

}  // namespace trevalin::model::transfer
