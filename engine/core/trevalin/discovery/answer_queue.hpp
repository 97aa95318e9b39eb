#pragma once

#include <trevalin/discovery/store.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/multicast/multicast.hpp>
#include <trevalin/util/lru_map.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace trevalin::discovery {

// Announcements received and not answered yet, kept by sender. Every one of
// them gets its answer; only the order is chosen. First come announcements of
// senders that no exchange has confirmed yet and that no answer is under way
// to, oldest first; then the rest, oldest first. In a crowded network each
// device announces in bursts through every interface, so a device receives
// many datagrams of every peer at once, and answering them strictly in turn
// would list the last peers only after the repeats of all the others. One
// exchange lists a peer; its repeats follow once every peer heard from has
// had its first.
class AnswerQueue {
 public:
  struct Item {
    std::uint64_t order = 0;
    model::discovery::MulticastMessageV2 message;
    multicast::PeerIp sender;
    // Its sender was neither confirmed nor being answered when it was taken.
    bool first = false;
  };

  void push(model::discovery::MulticastMessageV2 message, multicast::PeerIp sender);
  // The next announcement to answer; its sender counts as being answered
  // until `finished` is called with its fingerprint. Without `repeats` only
  // an announcement of a sender not confirmed and not being answered is
  // taken.
  std::optional<Item> take(bool repeats = true);
  // An answer taken from here has ended, whatever its outcome.
  void finished(const std::string& fingerprint);
  // An exchange with the device succeeded, either way.
  void confirmed(const std::string& fingerprint);
  std::size_t size() const;
  // Forgets every announcement still waiting.
  void clear();

 private:
  struct Sender {
    std::deque<Item> waiting;
    std::size_t answering = 0;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Sender> senders_;
  // As many as the device store keeps: every fingerprint announced could be
  // a new one, and the longest forgotten are the store's first to go too.
  util::LruMap<std::string, bool> confirmed_{store::kMaxDevices};
  std::uint64_t next_order_ = 0;
  std::size_t size_ = 0;
};

}  // namespace trevalin::discovery
