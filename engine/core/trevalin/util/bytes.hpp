#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trevalin::util {

// An immutable, shared run of bytes. Copies share the storage, so a chunk read
// from a file travels through channels and into a response body without being
// copied; the storage is freed with the last copy.
class Bytes {
 public:
  Bytes() = default;

  // Takes ownership of `storage`; `size` bytes from its start are the content.
  Bytes(std::shared_ptr<const std::uint8_t[]> storage, std::size_t size)
      : data_(storage.get()), size_(size), storage_(std::move(storage)) {}

  // Takes over the vector's buffer without copying its bytes.
  explicit Bytes(std::vector<std::uint8_t>&& bytes) {
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = owner->data();
    size_ = owner->size();
    storage_ = std::move(owner);
  }

  // Takes over the string's buffer without copying its bytes.
  explicit Bytes(std::string&& text) {
    auto owner = std::make_shared<const std::string>(std::move(text));
    data_ = reinterpret_cast<const std::uint8_t*>(owner->data());
    size_ = owner->size();
    storage_ = std::move(owner);
  }

  static Bytes copy_of(std::span<const std::uint8_t> bytes) {
    return Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  static Bytes copy_of(std::string_view text) { return Bytes(std::string(text)); }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // A part of these bytes sharing the same storage (clamped to the content).
  Bytes slice(std::size_t offset, std::size_t length) const {
    if (offset > size_) offset = size_;
    if (length > size_ - offset) length = size_ - offset;
    Bytes part = *this;
    part.data_ = data_ + offset;
    part.size_ = length;
    return part;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<const void> storage_;
};

}  // namespace trevalin::util
