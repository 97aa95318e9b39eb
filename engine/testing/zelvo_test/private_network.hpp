#pragma once

// Moves a test process into a network namespace of its own, so that its
// multicast sockets, announcements and scans never touch an interface of the
// machine. Must run while the process is still single-threaded (before the
// engine's runtime starts): the runtime's workers then inherit the namespace.

#include <gtest/gtest.h>

#include <string>

namespace zelvo_test {

// True once the process runs in a network namespace of its own.
bool& private_network_ready();

// A network namespace of our own: directly when we may (root), else inside a
// user namespace of our own. False when neither is allowed.
bool enter_private_network();

// Runs a shell command, its output dropped; true when it succeeded. Children
// inherit the process's namespace.
bool run_command(const std::string& command);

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
