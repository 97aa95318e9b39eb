/*
 * Turns a handler's failure into a status code, a text for the client and a text for the log. Each
 * of these visits the stored variant separately, so a failure's kind alone selects its form. The
 * answer combines the first two, and a read failure's details appear only in the log text.
 */
#include <trevalin/http/server/common/error.hpp>

#include <trevalin/http/dto.hpp>
#include <trevalin/util/format.hpp>

namespace trevalin::http::server::common::error {

namespace {

// Merges one lambda per alternative into a single visitor; with no catch-all, an alternative added
// without its own lambda fails to compile.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::uint16_t AppError::status_code() const {
  return std::visit(Overloaded{
                        [](const Transport&) -> std::uint16_t { return 500; },
                        [](const Status& e) { return e.code; },
                        [](const BadRequest&) -> std::uint16_t { return 400; },
                        [](const Message& e) { return e.code; },
                    },
                    kind_);
}

// The transport message is withheld from the client, which gets a fixed text instead.
std::string AppError::body_message() const {
  return std::visit(Overloaded{
                        [](const Transport&) { return std::string("Internal server error"); },
                        [](const Status& e) {
                          std::string text = "Status code: " + std::to_string(e.code);
                          const auto reason = response::reason_phrase(e.code);
                          // A code without a known phrase ends after its number, with no trailing
                          // space.
                          if (!reason.empty()) text += " " + std::string(reason);
                          return text;
                        },
                        [](const BadRequest& e) { return e.message; },
                        [](const Message& e) { return e.message; },
                    },
                    kind_);
}

// Unlike the client's text, this keeps the transport message, quoted so that its bounds stay
// visible in a log line.
std::string AppError::debug_text() const {
  return std::visit(
      Overloaded{
          [](const Transport& e) { return "Transport(" + util::quoted(e.message) + ")"; },
          [](const Status& e) { return "Status(" + std::to_string(e.code) + ")"; },
          [](const BadRequest& e) { return "BadRequest(" + util::quoted(e.message) + ")"; },
          [](const Message& e) {
            return "Message(" + std::to_string(e.code) + ", " + util::quoted(e.message) + ")";
          },
      },
      kind_);
}

response::Response AppError::to_response() const {
  return error_response(status_code(), body_message());
}

std::ostream& operator<<(std::ostream& out, const AppError& error) {
  return out << error.debug_text();
}

// Also usable without an AppError; the text is copied into the record, so the view need only last
// for the call.
response::Response error_response(std::uint16_t status, std::string_view message) {
  return response::json_response(status, dto::ErrorResponse{std::string(message)}).into_response();
}

}  // namespace trevalin::http::server::common::error
