#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Buffers for the pieces of a large file on its way through: request bodies
// the server receives, and file content read to be sent. A gigabyte passes
// through a few dozen buffers that are used again and again, instead of a
// fresh allocation per piece: fresh memory costs a page fault per page on
// first touch (and the kernel's clearing of it), which showed up as a large
// share of the time to receive a file and to send one.
namespace trevalin::util::chunk_pool {

// The size of every pooled buffer.
inline constexpr std::size_t kChunkSize = 1024 * 1024;
// Buffers kept for reuse when they come back; more in use at once are
// allocated and freed as usual. Enough for the pieces in flight between one
// upload's reading, hashing and writing, and a few transfers at once.
inline constexpr std::size_t kRetainedChunks = 64;

// A buffer of kChunkSize bytes (contents undefined) that goes back to the
// pool when the last copy of the returned pointer is dropped, on any thread.
std::shared_ptr<std::uint8_t[]> take();

// Buffers waiting in the pool (for tests).
std::size_t idle_count();

}  // namespace trevalin::util::chunk_pool
