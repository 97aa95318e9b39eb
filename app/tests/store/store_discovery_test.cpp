// Two stores in two network namespaces joined by a veth pair find each other:
// each one's nearbyDevices lists the other. The test runs this same program
// twice more, once inside each namespace (`ip netns exec`), as the halves
// below; a half reports on its standard output and waits, through marker
// files, until both have seen each other, so neither leaves early.
#include "store_fixture.hpp"
#include "store_test_support.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <regex>
#include <string>

using namespace zelvo;
using namespace store_test;

namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

TEST(StoreDiscoveryHalf, DISABLED_Run) {
  const QString address = QString::fromStdString(envOr("ZELVO_HALF_ADDRESS", ""));
  const QString name = QString::fromStdString(envOr("ZELVO_HALF_NAME", "half"));
  const QDir markers(QString::fromStdString(envOr("ZELVO_HALF_MARKERS", "/nonexistent")));
  const bool https = envOr("ZELVO_HALF_PROTOCOL", "http") == "https";
  ASSERT_FALSE(address.isEmpty());

  Installation installation;
  installation.preferences()->saveSettings(settingsWith(name, 53400, https));
  RecordingDesktop desktop;
  QElapsedTimer sinceStart;
  sinceStart.start();
  ZelvoStore store(loopbackEnvironment(installation.preferences(), &desktop, {address}));
  zelvo::testing::testStoreModels(store);
  // The new identity's key is made off the GUI thread.
  ASSERT_TRUE(waitUntil([&] { return !store.ownFingerprint().isEmpty(); }));
  std::cout << "SELF " << store.ownFingerprint().toStdString() << std::endl;

  // Identity generation and the server start come first; the figure that
  // counts is the time from the discovery instance's start.
  qint64 discoveryStartedAt = -1;
  const bool seen = waitUntil(
      [&] {
        if (discoveryStartedAt < 0 && store.discoveryHandle() > 0) {
          discoveryStartedAt = sinceStart.elapsed();
        }
        return !store.nearbyDevices().isEmpty();
      },
      20s);
  if (seen) {
    const PeerDevice& other = store.nearbyDevices().first();
    std::cout << "SEES " << other.fingerprint.toStdString() << " after "
              << sinceStart.elapsed() << " ms, "
              << sinceStart.elapsed() - discoveryStartedAt << " ms after discovery started, at "
              << (other.channels.isEmpty() ? "?" : other.channels.first().host.toStdString())
              << std::endl;
    QFile marker(markers.filePath(name));
    marker.open(QIODevice::WriteOnly);
  }
  // Stay until the other half has seen this one too.
  waitUntil([&] { return markers.entryList(QDir::Files).size() >= 2; }, 20s);
  store.shutdown();
}

struct HalfReport {
  std::string self;
  std::string sees;
  std::string output;
};

HalfReport runHalf(const std::string& netns, const std::string& address, const std::string& name,
                   const std::string& markers, const std::string& protocol) {
  char self[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  const std::string command =
      "ip netns exec " + netns + " env ZELVO_HALF_ADDRESS=" + address +
      " ZELVO_HALF_NAME=" + name + " ZELVO_HALF_MARKERS=" + shellQuote(markers) +
      " ZELVO_HALF_PROTOCOL=" + protocol + " " + shellQuote(self) +
      " --gtest_also_run_disabled_tests --gtest_filter=StoreDiscoveryHalf.DISABLED_Run 2>&1";
  HalfReport report;
  report.output = run(command).output;
  std::smatch match;
  if (std::regex_search(report.output, match, std::regex("SELF ([^\\s]+)"))) report.self = match[1];
  if (std::regex_search(report.output, match, std::regex("SEES ([^\\s]+)"))) report.sees = match[1];
  return report;
}

bool sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class StoreDiscovery : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    const std::string suffix = std::to_string(::getpid());
    a_ = "zelvo-sa-" + suffix;
    b_ = "zelvo-sb-" + suffix;
    if (!sh("ip netns add " + a_)) GTEST_SKIP() << "cannot create network namespaces";
    created_ = true;
    ASSERT_TRUE(sh("ip netns add " + b_));
    for (const auto& ns : {a_, b_}) ASSERT_TRUE(sh("ip -n " + ns + " link set lo up"));
    ASSERT_TRUE(sh("ip -n " + a_ + " link add va type veth peer name vb netns " + b_));
    ASSERT_TRUE(sh("ip -n " + a_ + " addr add 10.78.0.1/24 dev va"));
    ASSERT_TRUE(sh("ip -n " + b_ + " addr add 10.78.0.2/24 dev vb"));
    ASSERT_TRUE(sh("ip -n " + a_ + " link set va up"));
    ASSERT_TRUE(sh("ip -n " + b_ + " link set vb up"));
  }
  void TearDown() override {
    if (!created_) return;
    sh("ip netns del " + a_);
    sh("ip netns del " + b_);
  }

  std::string a_, b_;
  bool created_ = false;
};

TEST_P(StoreDiscovery, EachStoreListsTheOther) {
  QTemporaryDir markers;
  const std::string folder = markers.path().toStdString();
  auto first = std::async(std::launch::async,
                          [&] { return runHalf(a_, "10.78.0.1", "Alpha", folder, GetParam()); });
  auto second = std::async(std::launch::async,
                           [&] { return runHalf(b_, "10.78.0.2", "Beta", folder, GetParam()); });
  const HalfReport alpha = first.get();
  const HalfReport beta = second.get();
  // The halves' own lines, with the time each took to see the other.
  std::cout << alpha.output << beta.output;

  ASSERT_FALSE(alpha.self.empty()) << alpha.output;
  ASSERT_FALSE(beta.self.empty()) << beta.output;
  EXPECT_EQ(alpha.sees, beta.self) << alpha.output;
  EXPECT_EQ(beta.sees, alpha.self) << beta.output;
}

INSTANTIATE_TEST_SUITE_P(Protocols, StoreDiscovery, ::testing::Values("http", "https"));

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
