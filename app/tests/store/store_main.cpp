// The store's tests run in a network namespace of their own, entered before
// any thread starts (the engine's workers inherit it): the store's server,
// announcements and scans then only ever see loopback.
#include <zelvo_test/private_network.hpp>

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  zelvo_test::private_network_ready() = zelvo_test::enter_private_network();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
