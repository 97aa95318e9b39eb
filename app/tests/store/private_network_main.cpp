// Stores started by these tests run real servers, which listen on every
// interface: the program moves into a network namespace of its own, with
// only its loopback up, before any thread exists (threads started later share
// it). Without the namespace (no root and no user namespaces) every test
// skips itself.
#include "private_network.hpp"
#include <zelvo_test/private_network.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace store_test {

namespace {
bool g_private = false;
}  // namespace

bool inPrivateNetwork() { return g_private; }

}  // namespace store_test

int main(int argc, char** argv) {
  store_test::g_private = zelvo_test::enter_private_network();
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
