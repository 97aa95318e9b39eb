#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <system_error>

namespace trevalin::util::error {

// A failure with an optional chain of causes, outermost first. Components that
// have their own typed errors turn them into this form when a caller needs the
// whole story as one "error: cause: cause" text.
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string message_, std::shared_ptr<const Error> cause_ = nullptr)
      : message(std::move(message_)), cause(std::move(cause_)) {}

  // Wraps this error as the cause of a new one that says what was being done.
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;
};

// A borrowed view of an error that prints it followed by each of its causes.
class ErrorChain {
 public:
  explicit ErrorChain(const Error& error) : error_(&error) {}
  std::string to_string() const;

 private:
  const Error* error_;
};

std::ostream& operator<<(std::ostream& out, const ErrorChain& chain);

// An operating-system I/O failure: the kind (comparable with std::errc values)
// and the text to show.
struct IoError {
  std::error_code code;
  std::string message;

  static IoError from_errno(int errno_value);
};

}  // namespace trevalin::util::error
