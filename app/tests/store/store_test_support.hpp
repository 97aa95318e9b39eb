#pragma once
// Helpers shared by the store's tests: a shell runner for curl, and a
// thread-safe log of engine events.

#include "zelvo_bridge.hpp"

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

namespace store_test {

struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

inline std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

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
