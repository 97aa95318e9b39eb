// Stores started by these tests run real servers, which listen on every
// interface: the program moves into a network namespace of its own, with
// only its loopback up, before any thread exists (threads started later share
// it). Without the namespace (no root and no user namespaces) every test
// skips itself.
#include "private_network.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <cstring>
#include <fstream>
#include <string>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store_test {

namespace {
bool g_private = false;

bool enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}
}  // namespace

bool inPrivateNetwork() { return g_private; }

}  // namespace store_test

int main(int argc, char** argv) {
  store_test::g_private = store_test::enterPrivateNetwork();
  // The application's private folders go to a folder of this run, not the
  // user's.
  char folder[] = "/tmp/zelvo-transfer-test-XXXXXX";
  const bool haveFolder = ::mkdtemp(folder) != nullptr;
  if (haveFolder) {
    const std::string base(folder);
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME"}) {
      const std::string path = base + "/" + name;
      ::mkdir(path.c_str(), 0700);
      ::setenv(name, path.c_str(), 1);
    }
  }
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (haveFolder) QDir(QString::fromLocal8Bit(folder)).removeRecursively();
  return result;
}
