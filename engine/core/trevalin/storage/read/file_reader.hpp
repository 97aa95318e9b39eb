#pragma once

#include <trevalin/model/file_content.hpp>
#include <trevalin/util/channel.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>

// Reading the bytes of outgoing files from disk.
namespace trevalin::storage::read {

// Consumes the content and returns one stream of chunks whatever the case.
// For a path, the file is opened and its first part read (all of a small
// file) on the pool for blocking work, and the rest read on by a detached
// task of the runtime; opening and read failures arrive as an error item. A
// pipe (or socket, or device) is read as its bytes arrive, each read sent on
// at once. Nothing of the reading runs on the consumer's own loop, and
// dropping the stream lets the reader go at once, also while it waits for a
// source that has stopped delivering. Never fails itself.
model::transfer::ContentStream into_stream(model::transfer::FileContent content);

// The reading loop of a path over the open descriptor `fd` (which the caller
// keeps and closes): at least 512 KiB of free room before every read (the
// reads run on the blocking pool), every filled part sent as one chunk,
// waiting while the channel is full. Stops at the end of the file, at a read
// error (sent as the last item) or when the receiving end is gone, also while
// a read is held up (the read, on a descriptor of its own, then ends in its
// own time). Returns the count of bytes read.
boost::asio::awaitable<std::uint64_t> read_file_into_sender(
    int fd, util::ChannelSender<model::transfer::ContentItem>& sender);

}  // namespace trevalin::storage::read
