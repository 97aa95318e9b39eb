#pragma once

#include <cstdint>

namespace zelvo_test {

// A loopback port that refuses every connection for as long as this object
// lives: a socket is bound to it and never listens, and as that socket does
// not allow address reuse, no other test running meanwhile can take the port.
// (A port found free and then closed can be taken by a parallel test before
// it is used.)
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zelvo_test
