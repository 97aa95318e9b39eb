/*
 * Keeps waiting announcements in one queue per fingerprint, under one mutex, and picks the next to
 * answer by comparing the fronts of those queues. Taking an item counts its sender as being
 * answered, so a call to finished has to follow each successful take.
 */
#include <trevalin/discovery/answer_queue.hpp>

#include <utility>

namespace trevalin::discovery {

void AnswerQueue::push(model::discovery::MulticastMessageV2 message, multicast::PeerIp sender) {
  std::lock_guard lock(mutex_);
  auto& entry = senders_[message.fingerprint];
  // The number is drawn under the lock, so a sender's front is its oldest and take has to compare
  // fronts alone.
  entry.waiting.push_back(Item{next_order_++, std::move(message), std::move(sender)});
  ++size_;
}

std::optional<AnswerQueue::Item> AnswerQueue::take(bool repeats) {
  std::lock_guard lock(mutex_);
  // The oldest of a sender not known yet and not being answered, else the
  // oldest of all. A crowd has one entry per peer, so a pass is short.
  auto first = senders_.end(), oldest = senders_.end();
  for (auto it = senders_.begin(); it != senders_.end(); ++it) {
    if (it->second.waiting.empty()) continue;
    const std::uint64_t order = it->second.waiting.front().order;
    if (oldest == senders_.end() || order < oldest->second.waiting.front().order) oldest = it;
    if (it->second.answering == 0 && !confirmed_.contains(it->first) &&
        (first == senders_.end() || order < first->second.waiting.front().order)) {
      first = it;
    }
  }
  // With unconfirmed A holding 0 and 1 and B holding 2, successive takes give 0, then 2 as A is
  // being answered, then 1 if repeats are allowed.
  const auto chosen = first != senders_.end() ? first : repeats ? oldest : senders_.end();
  if (chosen == senders_.end()) return std::nullopt;
  Item item = std::move(chosen->second.waiting.front());
  item.first = chosen == first;
  chosen->second.waiting.pop_front();
  ++chosen->second.answering;
  --size_;
  return item;
}

void AnswerQueue::finished(const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  const auto it = senders_.find(fingerprint);
  if (it == senders_.end()) return;
  if (it->second.answering > 0) --it->second.answering;
  if (it->second.answering == 0 && it->second.waiting.empty()) senders_.erase(it);
}

void AnswerQueue::confirmed(const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  confirmed_.put(fingerprint, true);
}

std::size_t AnswerQueue::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void AnswerQueue::clear() {
  std::lock_guard lock(mutex_);
  for (auto it = senders_.begin(); it != senders_.end();) {
    size_ -= it->second.waiting.size();
    it->second.waiting.clear();
    // A sender still being answered keeps its emptied entry, since finished has yet to lower its
    // count.
    it = it->second.answering == 0 ? senders_.erase(it) : std::next(it);
  }
}

}  // namespace trevalin::discovery
