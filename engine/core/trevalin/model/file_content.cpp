/*
 * Gives a ContentStream one interface over two kinds of channel: one whose items may carry an I/O
 * error, and one of plain byte chunks. next() waits for an item and try_next() only looks, and
 * both wrap plain chunks as successful items.
 */
#include <trevalin/model/file_content.hpp>

#include <utility>

namespace trevalin::model::transfer {

using util::Bytes;

boost::asio::awaitable<std::optional<ContentItem>> ContentStream::next() {
  if (auto* items = std::get_if<util::ChannelReceiver<ContentItem>>(&source_)) {
    co_return co_await items->recv();
  }
  auto& chunks = std::get<util::ChannelReceiver<Bytes>>(source_);
  auto chunk = co_await chunks.recv();
  // A closed and drained chunk channel becomes the end of the content.
  if (!chunk) co_return std::nullopt;
  co_return ContentItem(std::move(*chunk));
}

ContentStream::AtHand ContentStream::try_next() {
  const auto take = [](auto& receiver) {
    AtHand at_hand;
    if (auto item = receiver.try_recv()) {
      at_hand.ready = true;
      // Constructing in place lets the same lambda serve both channels, whether the item is
      // already a ContentItem or still plain Bytes.
      at_hand.item.emplace(std::move(*item));
    } else if (receiver.is_finished()) {
      // Nothing came between the look and the check: once finished, a
      // channel stays empty.
      at_hand.ready = true;
    }
    return at_hand;
  };
  if (auto* items = std::get_if<util::ChannelReceiver<ContentItem>>(&source_)) return take(*items);
  return take(std::get<util::ChannelReceiver<Bytes>>(source_));
}

}  // namespace trevalin::model::transfer
