// Sending to a peer: prepare-upload, one file upload with progress, cancel.
#include "frame.hpp"

#include <trevalin/http/client/mod.hpp>
#include <trevalin/http/dto.hpp>
#include <trevalin/model/discovery.hpp>
#include <trevalin/model/file_content.hpp>
#include <trevalin/model/transfer.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/runtime.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

namespace client = trevalin::http::client;
namespace jr = trevalin::util::json_reader;
namespace transfer = trevalin::model::transfer;
using trevalin::model::discovery::ProtocolType;

namespace {

// The six members every send request starts with.
struct PeerTarget {
  // Key and certificate are passed to TvHttpClient::create for plain HTTP targets as well, so both
  // are required whatever the protocol.
  std::string private_key;
  std::string cert;
  // When absent, build_client hands the client an empty optional instead of a fingerprint to
  // compare with.
  std::optional<std::string> expected_fingerprint;
  ProtocolType protocol = ProtocolType::Http;
  std::string ip;
  std::uint16_t port = 0;

  bool https() const { return protocol == ProtocolType::Https; }
};

// Binds members to the fields of `t` instead of reading them here: the values arrive after
// make_json_reader has returned, so the record must stay in place until the read ends. read_record
// also accepts a record written as an array, which carries no names, so the order of these calls
// matters as much as the names do.
void add_target(jr::ObjectReader& r, PeerTarget& t) {
  r.required("privateKey", t.private_key)
      .required("cert", t.cert)
      .optional("expectedFingerprint", t.expected_fingerprint)
      .required("protocol", t.protocol)
      .required("ip", t.ip)
      .required("port", t.port);
}

struct SendPrepareRequestDto {
  PeerTarget target;
  std::optional<std::string> pin;
  // Absent means that the client is built without a timeout.
  std::optional<std::uint64_t> timeout_ms;
  trevalin::http::dto::RegisterDto info;
  transfer::FileMap files;
};

std::unique_ptr<jr::ValueReader> make_json_reader(SendPrepareRequestDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("SendPrepareRequestDto");
  add_target(*r, out.target);
  r->optional("pin", out.pin)
      .optional("timeoutMs", out.timeout_ms)
      .required("info", out.info)
      .required("files", out.files);
  return r;
}

struct SendUploadRequestDto {
  PeerTarget target;
  std::string session_id;
  std::string file_id;
  std::string token;
  // Takes precedence over `text_bytes` when a request carries both; a request with neither is
  // refused.
  std::optional<std::string> path;
  std::optional<std::vector<std::uint8_t>> text_bytes;
  // Used as the total in progress events and as the mark where their throttling ends. The client
  // is given the content without this number.
  std::uint64_t content_length = 0;
};

std::unique_ptr<jr::ValueReader> make_json_reader(SendUploadRequestDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("SendUploadRequestDto");
  add_target(*r, out.target);
  r->required("sessionId", out.session_id)
      .required("fileId", out.file_id)
      .required("token", out.token)
      .optional("path", out.path)
      .optional("textBytes", out.text_bytes)
      .required("contentLength", out.content_length);
  return r;
}

struct SendCancelRequestDto {
  PeerTarget target;
  std::string session_id;
};

std::unique_ptr<jr::ValueReader> make_json_reader(SendCancelRequestDto& out) {
  auto r = std::make_unique<jr::ObjectReader>("SendCancelRequestDto");
  add_target(*r, out.target);
  r->required("sessionId", out.session_id);
  return r;
}

constexpr std::string_view kInvalidRequest = "Invalid request: ";

// Each send function builds a client of its own for one exchange. Prepare passes the timeout from
// the request, the upload passes none, and cancel passes three seconds.
trevalin::util::Expected<client::TvHttpClient, client::ClientError> build_client(
    const PeerTarget& target, std::optional<std::chrono::milliseconds> timeout) {
  return client::TvHttpClient::create(target.private_key, target.cert, false,
                                      target.expected_fingerprint, timeout);
}

// A failed exchange goes out through json_ok, as a value with an `error` member, so the
// application has to look inside the result and not just at the envelope.
char* client_error_json(bool cancelled, std::string text, std::optional<std::uint16_t> status,
                        bool unreachable) {
  nlohmann::json out = nlohmann::json::object();
  out["cancelled"] = cancelled;
  out["error"] = std::move(text);
  if (status) {
    out["statusCode"] = *status;
  } else {
    // Written as null instead of left out, so the result has the same four members whether or not
    // the peer answered with a status.
    out["statusCode"] = nullptr;
  }
  out["unreachable"] = unreachable;
  return json_ok(out);
}

char* client_error_json(const client::ClientError& error) {
  // Null when the failure carries no HTTP status; the number is copied out while `error` is still
  // alive.
  const auto* status = error.status_code();
  return client_error_json(error.is_cancelled(), error.to_string(),
                           status ? std::optional<std::uint16_t>(status->status) : std::nullopt,
                           error.is_unreachable());
}

// The body of a send function that reports in the client's error result: an
// ordinary failure thrown on the way (the system refusing a descriptor or a
// thread, say) is reported in the same shape, as a failure of the exchange
// that never reached the peer's answer.
template <typename Body>
char* client_result(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    const std::string text = ordinary_failure_text(std::current_exception());
    // Building the result can itself throw, for example when memory is refused, and this function
    // is noexcept. The inner text_result turns such a second failure into a plain error envelope
    // instead of ending the process.
    return text_result([&] { return client_error_json(false, text, std::nullopt, false); });
  }
}

// Takes the sender and the bytes by value, because the task runs on its own after the caller has
// moved on. The whole text goes out as one chunk, and the sender goes away with the coroutine,
// which ends the stream for the reader.
boost::asio::awaitable<void> feed_text_bytes(
    trevalin::util::ChannelSender<trevalin::util::Bytes> tx, std::vector<std::uint8_t> bytes) {
  co_await tx.send(trevalin::util::Bytes(std::move(bytes)));
}

// Progress for the first chunk, then at most once per 50 ms while below the
// total, and for every chunk that reaches the total or goes past it.
class UploadProgressReporter {
 public:
  UploadProgressReporter(std::string file_id, CallbackSender callback, std::uint64_t total)
      : file_id_(std::move(file_id)), callback_(callback), total_(total) {}

  void operator()(const trevalin::util::Bytes& chunk) {
    // Counted before any early return, so a skipped event loses no bytes: the next one carries the
    // full sum.
    sent_ += chunk.size();
    if (!callback_) return;
    const auto now = std::chrono::steady_clock::now();
    // With a total of 100 and chunks of 40, 40 and 20 arriving at 0, 10 and 20 ms, the first is
    // reported because `last_` is empty, the second (80) is skipped, and the third is reported
    // because 100 is no longer below the total.
    if (sent_ < total_ && last_ && now - *last_ < std::chrono::milliseconds(50)) return;
    last_ = now;
    // A progress event that cannot be made is dropped; the upload goes on.
    run_or_log("Reporting upload progress", [&] {
      nlohmann::ordered_json event;
      event["type"] = "uploadProgress";
      event["fileId"] = file_id_;
      event["sent"] = sent_;
      event["total"] = total_;
      callback_.emit_json(event);
    });
  }

 private:
  std::string file_id_;
  CallbackSender callback_;
  std::uint64_t total_;
  std::uint64_t sent_ = 0;
  // Empty until the first event, which is how the first chunk passes the time check.
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace

}  // namespace zelvo

using namespace zelvo;

extern "C" char* zelvo_send_prepare_upload(const char* request_json,
                                           std::int64_t cancel_token_id) noexcept {
  // Checked before any work, and answered with a plain error envelope, not the client's error
  // result.
  if (called_from_engine_thread()) return json_err(kEngineThreadRefusal);
  return client_result([&]() -> char* {
    auto request = read_record<SendPrepareRequestDto>(read_text(request_json), kInvalidRequest);
    // A request that cannot be read gives an error envelope; from build_client on, failures take
    // the shape of client_error_json.
    if (!request) return json_err(request.error());
    auto token = token_for_operation(cancel_token_id);
    std::optional<std::chrono::milliseconds> timeout;
    if (request->timeout_ms) timeout = std::chrono::milliseconds(*request->timeout_ms);
    auto peer = build_client(request->target, timeout);
    if (!peer) return client_error_json(peer.error());

    // The call blocks until the exchange ends, so the request and the client, both locals of this
    // body, outlive the coroutine that uses them.
    auto result = trevalin::util::block_on_this_thread(peer->prepare_upload(
        request->target.https(), request->target.ip, request->target.port, request->pin,
        request->info, request->files, token));
    if (!result) return client_error_json(result.error());

    nlohmann::json out = nlohmann::json::object();
    // An answer without a body is still a success: `files` and `sessionId` become null and
    // `statusCode` tells the application what the peer said.
    if (result->response) {
      out["files"] = result->response->files;
      out["sessionId"] = result->response->session_id;
    } else {
      out["files"] = nullptr;
      out["sessionId"] = nullptr;
    }
    out["statusCode"] = result->status;
    return json_ok(out);
  });
}

extern "C" char* zelvo_send_upload_file(const char* request_json, std::int64_t cancel_token_id,
                                        zelvo_event_callback callback, void* ctx) noexcept {
  if (called_from_engine_thread()) return json_err(kEngineThreadRefusal);
  return client_result([&]() -> char* {
    auto request = read_record<SendUploadRequestDto>(read_text(request_json), kInvalidRequest);
    if (!request) return json_err(request.error());
    auto token = token_for_operation(cancel_token_id);

    std::optional<transfer::FileContent> content;
    if (request->path) {
      content = transfer::FileContent::from_path(*request->path);
    } else if (request->text_bytes) {
      // The feeder runs as a background task while this thread drives the upload that reads from
      // the other end. The bytes are moved out of the request, which has no further use for them.
      auto [tx, rx] = trevalin::util::bounded_channel<trevalin::util::Bytes>(2);
      spawn_task("Feeding a text upload",
                 feed_text_bytes(std::move(tx), std::move(*request->text_bytes)));
      content = transfer::FileContent::from_stream(std::move(rx));
    } else {
      return json_err("No upload content provided");
    }

    auto peer = build_client(request->target, std::nullopt);
    if (!peer) return client_error_json(peer.error());
    UploadProgressReporter reporter(request->file_id, CallbackSender{callback, ctx},
                                    request->content_length);
    // The exchange runs on this thread, which waits for it anyway: no thread
    // hand-off per step, and progress reaches the callback here, during the call.
    auto result = trevalin::util::block_on_this_thread(peer->upload(
        request->target.https(), request->target.ip, request->target.port, request->session_id,
        request->file_id, request->token, std::move(*content), std::move(reporter), token));
    if (!result) return client_error_json(result.error());
    nlohmann::json out = nlohmann::json::object();
    out["ok"] = true;
    return json_ok(out);
  });
}

// Unlike the other two send functions, this one reports client failures as plain error envelopes,
// without `cancelled`, `statusCode` or `unreachable`, and it takes no cancel token.
extern "C" char* zelvo_send_cancel(const char* request_json) noexcept {
  if (called_from_engine_thread()) return json_err(kEngineThreadRefusal);
  return text_result([&]() -> char* {
    auto request = read_record<SendCancelRequestDto>(read_text(request_json), kInvalidRequest);
    if (!request) return json_err(request.error());
    // The fixed timeout is there because the calling thread is blocked and has no token to end the
    // wait with.
    auto peer = build_client(request->target, std::chrono::seconds(3));
    if (!peer) return json_err(peer.error().to_string());
    auto result = trevalin::util::block_on_this_thread(peer->cancel(
        request->target.https(), request->target.ip, request->target.port, request->session_id));
    if (!result) return json_err(result.error().to_string());
    nlohmann::json out = nlohmann::json::object();
    out["ok"] = true;
    return json_ok(out);
  });
}
