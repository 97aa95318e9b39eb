#include <trevalin/util/chunk_pool.hpp>

#include <mutex>
#include <vector>

namespace trevalin::util::chunk_pool {

namespace {

struct Pool {
  std::mutex mutex;
  std::vector<std::uint8_t*> idle;
};

// Leaked on purpose: buffers may come back from tasks still running while
// static destructors run at exit.
Pool& pool() {
  static Pool* const instance = [] {
    auto* created = new Pool;
    created->idle.reserve(kRetainedChunks);
    return created;
  }();
  return *instance;
}

void give_back(std::uint8_t* buffer) {
  Pool& shared = pool();
  {
    std::lock_guard lock(shared.mutex);
    if (shared.idle.size() < kRetainedChunks) {
      shared.idle.push_back(buffer);
      return;
    }
  }
  delete[] buffer;
}

}  // namespace

std::shared_ptr<std::uint8_t[]> take() {
  std::uint8_t* buffer = nullptr;
  {
    Pool& shared = pool();
    std::lock_guard lock(shared.mutex);
    if (!shared.idle.empty()) {
      buffer = shared.idle.back();
      shared.idle.pop_back();
    }
  }
  // Left uninitialised: only the part a reader fills is ever used.
  if (buffer == nullptr) buffer = new std::uint8_t[kChunkSize];
  return std::shared_ptr<std::uint8_t[]>(buffer, &give_back);
}

std::size_t idle_count() {
  Pool& shared = pool();
  std::lock_guard lock(shared.mutex);
  return shared.idle.size();
}

}  // namespace trevalin::util::chunk_pool
