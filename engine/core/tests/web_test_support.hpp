#pragma once

// Pieces of the browser-share, version 3 and show tests: a server started
// with any browser share and internal configuration, a request for calling a
// route handler directly, and waiting for owner-side events.

#include "server_test_support.hpp"

#include <zelvo_test/wait.hpp>

#include <trevalin/http/server/request.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/bytes.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace web_test {

using namespace server_test;
namespace transfer = trevalin::model::transfer;

// Waits (within a generous bound) for the next item of a channel that the
// server fills.
template <typename T>
std::optional<T> next_item(util::ChannelReceiver<T>& receiver,
                           std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (auto item = receiver.try_recv()) return item;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// True when nothing arrives on the channel for a quiet period.
template <typename T>
bool stays_empty(util::ChannelReceiver<T>& receiver) {
  return zelvo_test::stays_quiet([&] { return receiver.try_recv().has_value(); });
}

using zelvo_test::eventually;

inline transfer::FileDto file_record(std::string id, std::string name, std::uint64_t size) {
  transfer::FileDto file;
  file.id = std::move(id);
  file.file_name = std::move(name);
  file.size = size;
  file.file_type = "application/octet-stream";
  return file;
}

struct WebSetup {
  enum class Mode { Disabled, Download, Upload } mode = Mode::Download;
  std::optional<std::string> pin;
  transfer::FileMap files;
  server::WebPages pages;
  server::WebI18n i18n = server::WebI18n::defaults();
  std::optional<std::string> internal_token;
  std::optional<server::TlsConfig> tls;
};

// A server with the browser share (and internal endpoint) of the setup; the
// test holds the owner's ends of the channels.
class WebServer {
 public:
  explicit WebServer(WebSetup setup) {
    auto [event_sender, event_receiver] = util::bounded_channel<server::ServerEventV2>(32);
    auto [web_sender, web_receiver] = util::bounded_channel<server::WebDownloadEvent>(32);
    auto [internal_sender, internal_receiver] = util::bounded_channel<server::InternalEvent>(32);
    auto [shutdown_sender, shutdown_receiver] = util::oneshot<std::monostate>();
    shutdown_ = std::move(shutdown_sender);
    events_ = std::move(event_receiver);
    web_events = std::move(web_receiver);
    internal_events = std::move(internal_receiver);

    server::WebConfig web;
    web.pages = std::move(setup.pages);
    web.i18n = std::move(setup.i18n);
    switch (setup.mode) {
      case WebSetup::Mode::Disabled:
        web.mode = server::WebMode::disabled();
        break;
      case WebSetup::Mode::Upload:
        web.mode = server::WebMode::upload();
        break;
      case WebSetup::Mode::Download:
        web_sender_copy = web_sender;
        web.mode =
            server::WebMode::download(setup.pin, std::move(setup.files), std::move(web_sender));
        break;
    }
    std::optional<server::InternalConfig> internal;
    if (setup.internal_token) {
      internal = server::InternalConfig{*setup.internal_token, std::move(internal_sender)};
    }
    trevalin::http::state::ClientInfo info{"Web Device", "2.2", "SERVER-FINGERPRINT",
                                           std::string("Test Model"),
                                           trevalin::model::discovery::DeviceType::Desktop};
    auto started = util::block_on(server::start_with_port(
        std::move(info), 0, std::move(setup.tls), std::move(web), std::move(internal),
        server::ServerConfigV2{std::nullopt, true, std::move(event_sender)},
        std::move(shutdown_receiver)));
    if (!started) {
      start_error_ = trevalin::util::error::ErrorChain(started.error()).to_string();
      return;
    }
    handle_ = std::move(*started);
  }

  ~WebServer() {
    if (!handle_) return;
    shutdown_.send(std::monostate{});
    util::block_on(handle_->wait_stopped());
  }

  bool started() const { return handle_.has_value(); }
  const std::string& start_error() const { return start_error_; }
  std::uint16_t port() const { return handle_->port; }
  bool ipv6() const { return handle_->ipv6; }

  std::string url(const std::string& path, bool over_ipv6 = false) const {
    return std::string("http://") + (over_ipv6 ? "[::1]" : "127.0.0.1") + ":" +
           std::to_string(port()) + path;
  }

  util::ChannelReceiver<server::ServerEventV2>& server_events() { return events_; }

  // curl's arguments (after `extra`) that keep cookies between requests as
  // the test's one browser does.
  std::vector<std::string> browser(std::vector<std::string> extra = {}) const {
    const std::string jar = (cookies_.path() / "cookies.txt").string();
    extra.insert(extra.end(), {"-b", jar, "-c", jar});
    return extra;
  }

  util::ChannelReceiver<server::WebDownloadEvent> web_events;
  util::ChannelReceiver<server::InternalEvent> internal_events;
  // A sender of the browser events besides the server's, for filling the
  // channel from the test.
  util::ChannelSender<server::WebDownloadEvent> web_sender_copy;

 private:
  server::ShutdownSender shutdown_;
  util::ChannelReceiver<server::ServerEventV2> events_;
  std::optional<server::ServerHandle> handle_;
  std::string start_error_;
  TempDir cookies_;
};

// A request body held in memory, for calling a handler directly.
class MemoryBody final : public server::RequestBodySource {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}

  boost::asio::awaitable<server::BodyChunk> next_chunk() override {
    if (done_ || bytes_.empty()) {
      done_ = true;
      co_return server::BodyChunk(std::optional<util::Bytes>());
    }
    done_ = true;
    co_return server::BodyChunk(std::optional<util::Bytes>(util::Bytes::copy_of(bytes_)));
  }
  std::optional<std::uint64_t> declared_length() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  bool done_ = false;
};

}  // namespace web_test
