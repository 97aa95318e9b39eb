/*
 * Gives the calling process a new network namespace with a working loopback interface, and runs
 * shell commands that report just success or failure.
 */
#include "zelvo_test/private_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zelvo_test {

namespace {

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that setting IFF_UP keeps the others.
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool& private_network_ready() {
  static bool ready = false;
  return ready;
}

bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // The ids are read before unshare: inside a new user namespace they are unmapped until the
    // maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // An unprivileged process may write gid_map only after setgroups is denied.
    write_file("/proc/self/setgroups", "deny");
    // With uid 1000 this writes "0 1000 1": one id, root inside, standing for 1000 outside.
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) return false;
    if (!write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) return false;
  }
  // A new network namespace starts with its loopback interface down.
  return bring_loopback_up();
}

bool run_command(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace zelvo_test
