#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>

namespace trevalin::util {

// A completion condition for boost::asio::async_write that sends everything,
// like transfer_all, but hands the stream up to a megabyte per write instead
// of 64 KiB: a TLS stream seals what it is given into records in one go, and
// a plain socket takes it in one system call.
struct TransferAllInLargeWrites {
  static constexpr std::size_t kLargestWrite = std::size_t{1} << 20;
  std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
    return ec ? 0 : kLargestWrite;
  }
};

inline constexpr TransferAllInLargeWrites transfer_all_in_large_writes{};

}  // namespace trevalin::util
