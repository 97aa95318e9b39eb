#pragma once

#include <trevalin/http/server/common/response.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

namespace trevalin::http::server::common::error {

// The failure a route handler may end with; `to_response` turns it into the
// JSON error answer {"message": ...}.
class AppError {
 public:
  // Reading the request body failed: 500 "Internal server error".
  struct Transport {
    std::string message;
  };
  // That status with "Status code: 404 Not Found" and the like.
  struct Status {
    std::uint16_t code;
  };
  // 400 with the text.
  struct BadRequest {
    std::string message;
  };
  // That status with the text.
  struct Message {
    std::uint16_t code;
    std::string message;
  };

  AppError(Transport e) : kind_(std::move(e)) {}
  AppError(Status e) : kind_(e) {}
  AppError(BadRequest e) : kind_(std::move(e)) {}
  AppError(Message e) : kind_(std::move(e)) {}

  static AppError transport(std::string message) { return Transport{std::move(message)}; }
  static AppError status(std::uint16_t code) { return Status{code}; }
  static AppError bad_request(std::string message) { return BadRequest{std::move(message)}; }
  static AppError message(std::uint16_t code, std::string text) {
    return Message{code, std::move(text)};
  }

  std::uint16_t status_code() const;
  // The `message` of the error body.
  std::string body_message() const;
  // The variant name with its contents, for the log only: Status(404).
  std::string debug_text() const;

  response::Response to_response() const;

  const std::variant<Transport, Status, BadRequest, Message>& kind() const { return kind_; }

 private:
  std::variant<Transport, Status, BadRequest, Message> kind_;
};

std::ostream& operator<<(std::ostream& out, const AppError& error);

// The JSON answer {"message": text} with that status.
response::Response error_response(std::uint16_t status, std::string_view message);

}  // namespace trevalin::http::server::common::error

namespace trevalin::http::server {
using common::error::AppError;
}  // namespace trevalin::http::server
