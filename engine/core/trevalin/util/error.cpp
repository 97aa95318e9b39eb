/*
 * Links errors into chains through shared, immutable causes, prints them outermost first, and
 * converts errno values into IoError.
 */
#include <trevalin/util/error.hpp>

namespace trevalin::util::error {

Error Error::context(std::string outer) const& {
  return Error(std::move(outer), std::make_shared<const Error>(*this));
}

Error Error::context(std::string outer) && {
  // An expiring error gives up its message and cause to the new node, so its text is not copied.
  return Error(std::move(outer), std::make_shared<const Error>(std::move(*this)));
}

std::string ErrorChain::to_string() const {
  std::string text = error_->message;
  // "read config" caused by "denied" prints as "read config: denied".
  for (const Error* cause = error_->cause.get(); cause != nullptr; cause = cause->cause.get()) {
    text += ": ";
    text += cause->message;
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const ErrorChain& chain) {
  return out << chain.to_string();
}

IoError IoError::from_errno(int errno_value) {
  std::error_code code(errno_value, std::generic_category());
  return IoError{code, code.message()};
}

}  // namespace trevalin::util::error
