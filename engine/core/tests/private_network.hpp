#pragma once

// Moves a test process into a network namespace of its own, so that its
// multicast sockets, announcements and scans never touch an interface of the
// machine. Must run while the process is still single-threaded (before the
// engine's runtime starts): the runtime's workers then inherit the namespace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace zelvo_test {

inline bool& private_network_ready() {
  static bool ready = false;
  return ready;
}

inline bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

inline bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

// A network namespace of our own: directly when we may (root), else inside a
// user namespace of our own. False when neither is allowed.
inline bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) return false;
    if (!write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) return false;
  }
  return bring_loopback_up();
}

// Runs a shell command inside the process's namespace (children inherit it).
inline bool run_command(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { private_network_ready() = enter_private_network(); }
};

}  // namespace zelvo_test

// Skips the current test when the process could not get a network of its own.
#define REQUIRE_PRIVATE_NETWORK()                                                    \
  do {                                                                               \
    if (!::zelvo_test::private_network_ready())                                      \
      GTEST_SKIP() << "needs a private network namespace (root or user namespaces)"; \
  } while (false)

// Registers the environment; include in exactly one place per test program.
#define ZELVO_TEST_IN_PRIVATE_NETWORK()                                         \
  [[maybe_unused]] static ::testing::Environment* const zelvo_private_network = \
      ::testing::AddGlobalTestEnvironment(new ::zelvo_test::PrivateNetworkEnvironment)
