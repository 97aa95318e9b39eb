#pragma once
// Helpers shared by the C interface's tests: owned results, an event
// recorder, curl as an independent client.

#include <zelvo.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capi_test {

inline std::string take_text(char* text) {
  EXPECT_NE(text, nullptr);
  std::string out = text ? text : "";
  zelvo_free_string(text);
  return out;
}

inline nlohmann::json take(char* text) { return nlohmann::json::parse(take_text(text)); }

// Records every event text a callback receives.
class Recorder {
 public:
  static void callback(const char* json, void* ctx) {
    auto* self = static_cast<Recorder*>(ctx);
    {
      std::lock_guard lock(self->mutex_);
      self->texts_.emplace_back(json);
    }
    self->changed_.notify_all();
  }

  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    for (const auto& text : texts()) out.push_back(nlohmann::json::parse(text));
    return out;
  }

  // Waits for the first event (after `skip` of them) that satisfies `match`.
  std::optional<nlohmann::ordered_json> wait_for(
      const std::function<bool(const nlohmann::ordered_json&)>& match,
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& text : texts_) {
        auto event = nlohmann::ordered_json::parse(text);
        if (match(event)) return event;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
  }

  std::optional<nlohmann::ordered_json> wait_for_type(const std::string& type) {
    return wait_for([&](const auto& e) { return e["type"] == type; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// Engine events may still arrive after a stop has returned, so a callback's
// context must live as long as the process: recorders are never destroyed.
inline Recorder& new_recorder() {
  static auto* pool = new std::deque<Recorder>();
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return pool->emplace_back();
}

// A callback that holds its first call until opened, and notes for every
// event whether the stop of its instance had returned when it was delivered.
class HeldCallback {
 public:
  static void callback(const char* json, void* ctx) {
    auto* self = static_cast<HeldCallback*>(ctx);
    std::unique_lock lock(self->mutex_);
    ++self->inside_;
    self->changed_.notify_all();
    self->changed_.wait(lock, [&] { return self->open_; });
    --self->inside_;
    self->delivered_.push_back({nlohmann::json::parse(json), self->stopped_});
    self->changed_.notify_all();
  }

  // Waits until a call is being held.
  bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return inside_ > 0; });
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return inside_ > 0;
  }
  void stop_returned() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

  struct Delivery {
    nlohmann::json event;
    bool after_stop = false;
  };
  // Waits until `count` events have been delivered; gives them in order.
  std::vector<Delivery> wait_delivered(std::size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return delivered_.size() >= count; });
    return delivered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
  bool stopped_ = false;
  std::vector<Delivery> delivered_;
};

// Callbacks' contexts must outlive every event, so these are never destroyed.
inline HeldCallback& new_held_callback() {
  static auto* pool = new std::deque<HeldCallback>();
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return pool->emplace_back();
}

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and captures its standard output.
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

inline std::string shell_quote(const std::string& text) {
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

// A server configuration with the required members; `extra` adds or replaces.
inline nlohmann::json server_config(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json config = {{"port", 0},
                           {"alias", "Test Receiver"},
                           {"fingerprint", "ABCDEF0123"},
                           {"verifyChecksums", true},
                           {"webMode", "disabled"}};
  config.update(extra);
  return config;
}

// A whitelist no interface of this machine matches: the instance binds no
// multicast socket, so these tests never touch a real interface.
inline nlohmann::json discovery_config(const nlohmann::json& identity, int server_port = 53317) {
  return {{"alias", "Scanner"},
          {"fingerprint", identity["fingerprint"]},
          {"port", server_port},
          {"multicastPort", 53317},
          {"protocol", "HTTP"},
          {"download", false},
          {"certPem", identity["certificate"]},
          {"privateKeyPem", identity["privateKey"]},
          // Generous: a TLS handshake under the sanitizers on a loaded machine is slow.
          {"timeoutMs", 20000},
          {"whitelist", {"192.0.2.254"}}};
}

}  // namespace capi_test
