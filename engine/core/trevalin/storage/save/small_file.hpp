#pragma once

#include <trevalin/http/server/events.hpp>
#include <trevalin/storage/save/chunk_drain.hpp>
#include <trevalin/storage/save/upload.hpp>
#include <trevalin/util/bytes.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

// A small received file, stored whole in one trip to the blocking pool.
namespace trevalin::storage::save {

// A body up to this size is gathered in memory and stored in one trip to the
// blocking pool: create, write, length, times, digest check and rename
// together, where a streamed body needs a trip for each.
inline constexpr std::uint64_t kSmallBodyLimit = kWriteBufferSize;

// Stores a whole small body, gathered in memory, at the target's path: the
// same checks, texts and outcomes as the streaming writer followed by the
// digest check and the commit, all on one blocking-pool thread. The trip owns
// the target's `progress` and `done`, so the owner hears the outcome even when
// the request is dropped meanwhile.
boost::asio::awaitable<SaveResult> store_small_file(http::server::FileUploadTarget::Path target,
                                                    std::vector<util::Bytes> chunks,
                                                    UploadDescription description);

}  // namespace trevalin::storage::save
