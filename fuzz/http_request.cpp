// The HTTP request path without sockets: the bytes are read as a stream of
// requests by Beast's parser with the server's header limit, each one becomes
// the server's own Request and goes through serve_http (context, routing, the
// handlers and their JSON bodies) against a real in-memory AppState. The
// owner's decisions are answered at once by this target.
//
// Input: two setup bytes, then the request stream.
//   byte 0: 0x01 v2 API on, 0x02 v2 PIN "123456", 0x0c browser share
//           (0 off, 1 download, 2 download with PIN "123456", 3 upload),
//           0x10 TLS, 0x20 client certificate, 0x40 IPv6 peer, 0x80 show endpoint
//   byte 1: 0x03 prepare-upload answer (accept all, accept the first, reject,
//           no answer), 0x04 uploads go to a channel instead of a file,
//           0x08 browsers approved, 0x10 shared file content one byte short,
//           0x20 channel uploads fail, 0x40 no upload target, 0x80 checksums checked
// In the request stream "$S" is replaced by the last session id handed out and
// "$T" by the first upload token, so uploads can follow a prepare-upload. A
// cookie the server sets is sent with every later request, as a browser does.
// Uploaded files go to a private temporary directory, emptied after every input.
#include <trevalin/crypto/cert.hpp>
#include <trevalin/http/server/transport/accept.hpp>
#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/config.hpp>
#include <trevalin/http/server/events.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/http/server/web/web.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/oneshot.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
namespace server = trevalin::http::server;
namespace util = trevalin::util;
using namespace boost::asio::experimental::awaitable_operators;

// The server's header limit (http_connection.hpp).
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyChunkSize = 1024 * 1024;
constexpr int kMaxRequests = 8;

// Created on first use, removed with everything in it when the process ends.
const std::string& temp_dir() {
  struct TempDir {
    std::string path;
    TempDir() {
      path = (std::filesystem::temp_directory_path() / "zelvo-fuzz-XXXXXX").string();
      if (mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~TempDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const TempDir dir;
  return dir.path;
}

const std::vector<std::uint8_t>& client_certificate() {
  static const std::vector<std::uint8_t> der = [] {
    auto identity = trevalin::crypto::cert::generate_self_signed();
    if (!identity) std::abort();
    auto certificate = trevalin::crypto::cert::Certificate::from_pem(identity->certificate_pem);
    if (!certificate) std::abort();
    return certificate->der();
  }();
  return der;
}

// The body of one parsed request, handed out in pieces of at most 1 MiB.
class MemoryBody final : public server::RequestBodySource {
 public:
  MemoryBody(std::string bytes, std::optional<std::uint64_t> declared, bool complete)
      : bytes_(std::move(bytes)), declared_(declared), complete_(complete) {}
  net::awaitable<server::BodyChunk> next_chunk() override {
    if (offset_ >= bytes_.size()) {
      // A body cut short is a connection that closed in the middle of it.
      if (!complete_) {
        co_return util::unexpected(
            server::BodyError{server::BodyError::Kind::Transport, "end of stream"});
      }
      co_return server::BodyChunk(std::optional<util::Bytes>());
    }
    const std::size_t n = std::min(kBodyChunkSize, bytes_.size() - offset_);
    auto piece = util::Bytes::copy_of(std::string_view(bytes_).substr(offset_, n));
    offset_ += n;
    co_return server::BodyChunk(std::optional<util::Bytes>(std::move(piece)));
  }
  std::optional<std::uint64_t> declared_length() const override { return declared_; }

 private:
  std::string bytes_;
  std::optional<std::uint64_t> declared_;
  bool complete_;
  std::size_t offset_ = 0;
};

struct Owner {
  std::uint8_t decisions = 0;
  std::atomic<unsigned> uploads{0};
};

net::awaitable<void> drain_upload_channel(util::ChannelReceiver<util::Bytes> chunks,
                                          util::OneshotSender<server::UploadResult> result,
                                          bool fail) {
  while (co_await chunks.recv()) {
  }
  if (fail) {
    result.send(util::unexpected(std::string("refused by the owner")));
  } else {
    result.send(server::UploadResult());
  }
}

net::awaitable<void> answer_server(util::ChannelReceiver<server::ServerEventV2>& events,
                                   Owner& owner) {
  while (auto event = co_await events.recv()) {
    if (auto* prepare = std::get_if<server::ServerEventV2::PrepareUpload>(&event->value)) {
      switch (owner.decisions & 3) {
        case 0: {
          std::set<std::string> ids;
          for (const auto& [id, file] : prepare->files) ids.insert(id);
          prepare->responder.send(server::PrepareUploadDecisionV2::accept(std::move(ids)));
          break;
        }
        case 1: {
          std::set<std::string> ids;
          if (!prepare->files.empty()) ids.insert(prepare->files.begin()->first);
          prepare->responder.send(server::PrepareUploadDecisionV2::accept(std::move(ids)));
          break;
        }
        case 2:
          prepare->responder.send(server::PrepareUploadDecisionV2::reject());
          break;
        default:
          break;  // dropped unanswered
      }
    } else if (auto* upload = std::get_if<server::ServerEventV2::FileUpload>(&event->value)) {
      if ((owner.decisions & 0x40) != 0) continue;
      if ((owner.decisions & 0x04) != 0) {
        auto [chunk_sender, chunk_receiver] = util::bounded_channel<util::Bytes>(4);
        auto [result_sender, result_receiver] = util::oneshot<server::UploadResult>();
        upload->responder.send(server::FileUploadTarget{server::FileUploadTarget::Channel{
            std::move(chunk_sender), std::move(result_receiver)}});
        net::co_spawn(co_await net::this_coro::executor,
                      drain_upload_channel(std::move(chunk_receiver), std::move(result_sender),
                                           (owner.decisions & 0x20) != 0),
                      net::detached);
      } else {
        // The path is ours, never the peer's.
        auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
        const std::string path = temp_dir() + "/upload-" + std::to_string(owner.uploads++);
        upload->responder.send(server::FileUploadTarget{
            server::FileUploadTarget::Path{path, std::nullopt, std::move(done_sender)}});
      }
    }
  }
}

net::awaitable<void> answer_browsers(util::ChannelReceiver<server::WebDownloadEvent>& events,
                                     Owner& owner) {
  while (auto event = co_await events.recv()) {
    if (auto* session = std::get_if<server::WebDownloadEvent::SessionRequest>(&event->value)) {
      session->responder.send((owner.decisions & 0x08) != 0);
    } else if (auto* file = std::get_if<server::WebDownloadEvent::FileRequest>(&event->value)) {
      auto [sender, receiver] = util::bounded_channel<util::Bytes>(4);
      const std::size_t size = (owner.decisions & 0x10) != 0 && file->file.size > 0
                                   ? file->file.size - 1
                                   : file->file.size;
      sender.try_send(util::Bytes::copy_of(std::string(std::min<std::size_t>(size, 4096), 'x')));
      sender.reset();
      file->responder.send(
          trevalin::model::transfer::FileContent::from_stream(std::move(receiver)));
    }
  }
}

net::awaitable<void> answer_show(util::ChannelReceiver<server::InternalEvent>& events) {
  while (co_await events.recv()) {
  }
}

// Replaces the placeholders in what is left of the stream.
void substitute(std::string& stream, const std::string& session_id, const std::string& token) {
  for (const auto& [mark, value] :
       {std::pair<std::string_view, const std::string&>{"$S", session_id},
        std::pair<std::string_view, const std::string&>{"$T", token}}) {
    if (value.empty()) continue;
    for (std::size_t at = stream.find(mark); at != std::string::npos;
         at = stream.find(mark, at + value.size())) {
      stream.replace(at, mark.size(), value);
    }
  }
}

void remember_ids(const std::string& answer, std::string& session_id, std::string& token) {
  auto json = nlohmann::json::parse(answer, nullptr, false);
  if (!json.is_object()) return;
  if (auto id = json.find("sessionId"); id != json.end() && id->is_string()) {
    session_id = id->get<std::string>();
  }
  if (auto files = json.find("files"); files != json.end() && files->is_object()) {
    for (const auto& [id, value] : files->items()) {
      if (value.is_string()) {
        token = value.get<std::string>();
        break;
      }
    }
  }
}

net::awaitable<void> serve_stream(server::AppState state, server::RequestClientInfo client,
                                  std::string stream) {
  // Placeholders stay as they are until an answer has handed out an id.
  std::string session_id;
  std::string token;
  std::string cookie;
  for (int served = 0; served < kMaxRequests && !stream.empty(); ++served) {
    substitute(stream, session_id, token);
    // A dynamic body grows with the bytes that come; a string body would reserve
    // whatever length the header declares.
    bhttp::request_parser<bhttp::dynamic_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    parser.eager(true);
    // Fed as the connection reads: until the message ends or the bytes do.
    boost::system::error_code error;
    std::size_t used = 0;
    while (!parser.is_done() && used < stream.size()) {
      const std::size_t n =
          parser.put(net::buffer(stream.data() + used, stream.size() - used), error);
      used += n;
      if (error == bhttp::error::need_more) break;
      if (error) co_return;  // answered 400 or 431 without reaching a route
      if (n == 0) break;
    }
    if (!parser.is_header_done()) co_return;  // the server would still wait for the head
    stream.erase(0, used);

    const auto& head = parser.get();
    MemoryBody body(boost::beast::buffers_to_string(head.body().data()),
                    parser.content_length() ? std::optional<std::uint64_t>(*parser.content_length())
                                            : std::nullopt,
                    parser.is_done());
    server::Request request(&body);
    const auto method = head.method_string();
    request.method.assign(method.data(), method.size());
    const auto target = head.target();
    request.target.assign(target.data(), target.size());
    auto parts = server::split_target(request.target);
    request.path = std::move(parts.path);
    request.query = std::move(parts.query);
    request.version = head.version();
    for (const auto& field : head) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
    // The connection refuses these before any route runs and then closes.
    if (server::transfer_coding_refusal(request.headers, request.version)) co_return;

    auto response = co_await server::serve_http(state, request, client);
    if (response.status < 100 || response.status > 599) std::abort();
    // ZELVO_FUZZ_VERBOSE=1 shows what each request got, for checking seeds.
    static const bool verbose = std::getenv("ZELVO_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
      const auto* full = response.body.as_full();
      std::fprintf(stderr, "%s %s -> %u %s\n", request.method.c_str(), request.path.c_str(),
                   response.status, full != nullptr ? full->bytes.substr(0, 200).c_str() : "");
    }
    if (const auto* set = response.header("set-cookie")) cookie = set->substr(0, set->find(';'));
    if (const auto* full = response.body.as_full()) {
      remember_ids(full->bytes, session_id, token);
    } else if (auto* streamed = response.body.as_stream()) {
      while (auto item = co_await streamed->stream.next()) {
        if (!*item) break;
      }
    }
    if (!parser.is_done()) co_return;  // the rest of the body never came
  }
}

// The requests, with the owner answering until they are done.
net::awaitable<void> serve_with_owner(server::AppState state, server::RequestClientInfo client,
                                      std::string stream,
                                      util::ChannelReceiver<server::ServerEventV2>& server_events,
                                      util::ChannelReceiver<server::WebDownloadEvent>& web_events,
                                      util::ChannelReceiver<server::InternalEvent>& show_events,
                                      Owner& owner) {
  co_await (serve_stream(std::move(state), std::move(client), std::move(stream)) ||
            (answer_server(server_events, owner) && answer_browsers(web_events, owner) &&
             answer_show(show_events)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t setup = data[0];
  Owner owner;
  owner.decisions = data[1];
  std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);

  auto [server_sender, server_receiver] = util::bounded_channel<server::ServerEventV2>(16);
  auto [web_sender, web_receiver] = util::bounded_channel<server::WebDownloadEvent>(16);
  auto [show_sender, show_receiver] = util::bounded_channel<server::InternalEvent>(16);

  std::optional<server::ServerConfigV2> v2;
  if ((setup & 0x01) != 0) {
    v2 = server::ServerConfigV2{
        (setup & 0x02) != 0 ? std::optional<std::string>("123456") : std::nullopt,
        (owner.decisions & 0x80) != 0, server_sender};
  }
  std::optional<server::InternalConfig> internal;
  if ((setup & 0x80) != 0) internal = server::InternalConfig{"show-token", show_sender};
  server::WebConfig web;
  trevalin::model::transfer::FileMap shared;
  shared.emplace(
      "file-1", trevalin::model::transfer::FileDto{"file-1", "a.txt", 5, "text/plain", std::nullopt,
                                                   std::nullopt, std::nullopt});
  shared.emplace("file-2", trevalin::model::transfer::FileDto{
                               "file-2", "empty.bin", 0, "application/octet-stream", std::nullopt,
                               std::nullopt, std::nullopt});
  switch ((setup >> 2) & 3) {
    case 1:
      web.mode = server::WebMode::download(std::nullopt, shared, web_sender);
      break;
    case 2:
      web.mode = server::WebMode::download("123456", shared, web_sender);
      break;
    case 3:
      web.mode = server::WebMode::upload();
      break;
    default:
      break;
  }
  server_sender.reset();
  web_sender.reset();
  show_sender.reset();

  server::RequestClientInfo client;
  client.is_tls = (setup & 0x10) != 0;
  if ((setup & 0x20) != 0) client.client_cert = client_certificate();
  client.peer = server::PeerIp((setup & 0x40) != 0 ? net::ip::make_address("fe80::1")
                                                   : net::ip::make_address("192.0.2.7"));
  // The address the seeds name as Host, so that their requests are served.
  client.local = net::ip::tcp::endpoint(net::ip::make_address("192.0.2.1"), 53317);

  {
    auto state = server::AppState::create(
        std::make_shared<server::Guarded<server::ClientInfo>>(
            server::ClientInfo{"Fuzz", "2.2", "FUZZ-FINGERPRINT", std::string("Fuzz Model"),
                               trevalin::model::discovery::DeviceType::Desktop}),
        std::move(internal), std::move(v2), std::move(web));

    // One thread, as a connection has one strand: the requests and the
    // owner's answers never run at the same time, and no input waits for a
    // hand-over to the runtime's workers.
    net::io_context local(1);
    auto done = net::co_spawn(local,
                              serve_with_owner(state, client, std::move(stream), server_receiver,
                                               web_receiver, show_receiver, owner),
                              net::use_future);
    local.run();
    done.get();
  }

  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
