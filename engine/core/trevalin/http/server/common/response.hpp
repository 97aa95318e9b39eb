#pragma once

#include <trevalin/model/file_content.hpp>
#include <trevalin/util/json_writer.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trevalin::http::server::common::response {

// A response body as route handlers build it; the connection layer writes it.
class Body {
 public:
  struct Empty {};
  struct Full {
    std::string bytes;
  };
  // Written chunk by chunk as the stream yields them. With a content-length
  // header on the response, exactly that many bytes are sent (a shorter
  // stream ends the connection); without one the body is sent chunked.
  struct Stream {
    model::transfer::ContentStream stream;
  };

  Body() = default;
  Body(Empty empty) : kind_(empty) {}
  Body(Full full) : kind_(std::move(full)) {}
  Body(Stream stream) : kind_(std::move(stream)) {}
  Body(Body&&) noexcept = default;
  Body& operator=(Body&&) noexcept = default;

  bool is_empty() const { return std::holds_alternative<Empty>(kind_); }
  const Full* as_full() const { return std::get_if<Full>(&kind_); }
  Stream* as_stream() { return std::get_if<Stream>(&kind_); }

 private:
  std::variant<Empty, Full, Stream> kind_;
};

// A body holding the text's bytes whole.
Body full_body(std::string text);
// A body without bytes.
Body empty_body();

struct Response {
  std::uint16_t status = 200;
  // Header fields in the order they are written; names as given.
  std::vector<std::pair<std::string, std::string>> headers;
  Body body;

  Response() = default;
  Response(std::uint16_t status_, Body body_) : status(status_), body(std::move(body_)) {}
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;

  // Replaces every field of that name (compared without regard to case).
  void set_header(std::string_view name, std::string value);
  // The first field of that name (compared without regard to case).
  const std::string* header(std::string_view name) const;
};

// A JSON answer: `body` (any record with a to_json) is written compactly,
// with the content type "application/json".
template <typename T>
struct JsonResponse {
  T body;
  std::uint16_t status = 200;

  Response into_response() const {
    std::string text;
    try {
      text = util::json_writer::write(body);
    } catch (...) {
      text = "{}";
    }
    Response response(status, full_body(std::move(text)));
    response.set_header("content-type", "application/json");
    return response;
  }
};

template <typename T>
JsonResponse<T> json_response(std::uint16_t status, T body) {
  return JsonResponse<T>{std::move(body), status};
}

// An answer with a status and no body (and no content type).
Response status_only(std::uint16_t status);

// The standard reason phrase of a status code ("Not Found"), or an empty text
// for a code without one.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace trevalin::http::server::common::response
