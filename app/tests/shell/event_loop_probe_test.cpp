#include "event_loop_probe.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <thread>

namespace zelvo::app {
namespace {

QJsonObject readReport(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Turns the event loop until `done` holds.
template <typename Predicate>
void spinUntil(Predicate done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

TEST(EventLoopProbe, NothingWithoutTheVariable) {
  qunsetenv("ZELVO_EVENT_LOOP_PROBE");
  EXPECT_EQ(EventLoopProbe::fromEnvironment(), nullptr);
}

TEST(EventLoopProbe, ReportsABlockedLoopAndStartsAfresh) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("probe.json"));
  qputenv("ZELVO_EVENT_LOOP_PROBE", path.toUtf8());
  const auto probe = EventLoopProbe::fromEnvironment();
  qunsetenv("ZELVO_EVENT_LOOP_PROBE");
  ASSERT_NE(probe, nullptr);

  // A handler that holds the loop for 120 ms, as a slow view update would.
  bool blocked = false;
  QTimer::singleShot(5, [&blocked] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    blocked = true;
  });
  spinUntil([&] { return blocked; });
  probe->report();
  const QJsonObject first = readReport(path);
  ASSERT_TRUE(first.contains(QStringLiteral("longestGapMs"))) << path.toStdString();
  EXPECT_GE(first.value(QStringLiteral("longestGapMs")).toDouble(), 120.0);
  EXPECT_GE(first.value(QStringLiteral("windowMs")).toDouble(),
            first.value(QStringLiteral("longestGapMs")).toDouble());

  // The stall belongs to the window that was reported: the next one starts
  // from nothing.
  EXPECT_LT(probe->longestGapNs(), 120'000'000);
}

}  // namespace
}  // namespace zelvo::app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
