#pragma once
// Helpers shared by the store's tests: a shell runner for curl, and a
// thread-safe log of engine events.

#include "bridge/zelvo_bridge.hpp"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../../engine/capi/tests/capi_test_support.hpp"

namespace store_test {

// Shell commands (curl and the like) run as the engine's own tests run them.
using capi_test::CommandResult;
using capi_test::run;
inline std::string shellQuote(const std::string& text) { return capi_test::shell_quote(text); }

// Collects the event texts an engine handler receives, from any thread.
class EventLog {
 public:
  zelvo::EventHandler handler() {
    return [this](const QByteArray& json) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(QJsonDocument::fromJson(json).object());
      }
      changed_.notify_all();
    };
  }

  std::vector<QJsonObject> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  bool waitFor(const std::function<bool(const QJsonObject&)>& match,
               std::chrono::milliseconds within = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      for (const auto& e : events_) {
        if (match(e)) return true;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<QJsonObject> events_;
};

}  // namespace store_test
