// URL-safe base64 decoding, and the nonce a version 3 peer sends through the
// nonce exchange (decoded, length-checked, kept in the caches).
#include <trevalin/http/dto.hpp>
#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/http/server/v3/v3.hpp>
#include <trevalin/util/base64.hpp>
#include <trevalin/util/bytes.hpp>
#include <trevalin/util/json_writer.hpp>
#include <trevalin/util/runtime.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace base64 = trevalin::util::base64;
namespace server = trevalin::http::server;

// Aborts rather than returns, so the fuzzer records the current input as a crash.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Hands out the whole body as one chunk, then an empty optional as the end mark. An empty body
// still yields one chunk of zero bytes first.
class MemoryBody final : public server::RequestBodySource {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  boost::asio::awaitable<server::BodyChunk> next_chunk() override {
    if (done_) co_return server::BodyChunk(std::optional<trevalin::util::Bytes>());
    done_ = true;
    co_return server::BodyChunk(
        std::optional<trevalin::util::Bytes>(trevalin::util::Bytes::copy_of(bytes_)));
  }
  std::optional<std::uint64_t> declared_length() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  bool done_ = false;
};

// Built on first use and kept for the whole process, so what one input leaves in the state is
// still there for the next. The verdict checked below must therefore depend on the current nonce
// alone.
server::AppState& shared_state() {
  static server::AppState state = server::AppState::create(
      std::make_shared<server::Guarded<server::ClientInfo>>(
          server::ClientInfo{"Fuzz", "2.2", "FUZZ-FINGERPRINT", std::nullopt, std::nullopt}),
      std::nullopt, std::nullopt, server::WebConfig{});
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto decoded = base64::decode(text);
  if (decoded) {
    // Accepted text must be the only spelling of its bytes: "QQ" and "QR" differ only in unused
    // trailing bits and both carry 0x41, so at most one of them may decode.
    if (base64::encode(*decoded) != text) fail("decode then encode changed the text");
  } else {
    (void)decoded.error().to_string();
    // An offset equal to the length is allowed; it points just behind the last character.
    if (decoded.error().offset > text.size()) fail("an error offset lies past the input");
  }
  const auto encoded = base64::encode(std::span(data, size));
  const auto back = base64::decode(encoded);
  if (!back || *back != std::vector<std::uint8_t>(data, data + size)) {
    fail("encode then decode changed the bytes");
  }

  // The same text as the nonce of a version 3 peer.
  if (size <= 512) {
    nlohmann::ordered_json body;
    body["nonce"] = std::string(text);
    MemoryBody source(trevalin::util::json_writer::dump(body));
    server::Request request(&source);
    request.method = "POST";
    request.path = "/api/trevalin/v3/nonce";
    server::RequestClientInfo client;
    client.peer = server::PeerIp(boost::asio::ip::make_address("192.0.2.9"));
    // Blocks until the coroutine has finished, which keeps the locals it refers to alive
    // throughout.
    const auto result = trevalin::util::block_on_this_thread(
        server::v3::nonce_exchange(shared_state(), client, request));
    // The expected verdict comes from the direct decode above. Both bounds are inclusive and count
    // decoded bytes, not characters: 4 characters carry 3 bytes. A good nonce refused fails just
    // as a bad one accepted does.
    const bool acceptable = decoded && decoded->size() >= server::v3::kMinNonceLength &&
                            decoded->size() <= server::v3::kMaxNonceLength;
    if (static_cast<bool>(result) != acceptable)
      fail("the nonce exchange judged the nonce wrongly");
  }
  return 0;
}
