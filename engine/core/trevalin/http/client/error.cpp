/*
 * Turns the errors of the peer client into text and sorts them for callers. A ClientError holds
 * one alternative of a variant: to_string visits it, the stream operator prints what to_string
 * gives, and is_unreachable looks at the HTTP alternative alone. The message of a status error
 * goes through debug_quoted, which walks it code point by code point and asks needs_unicode_escape
 * about those without a short escape.
 */
#include <trevalin/http/client/error.hpp>

#include <cstdio>

#include <utf8proc.h>

namespace trevalin::http::client {
namespace {

// The general category decides first; what it leaves open reaches the grapheme test at the end,
// which catches combining marks. U+0301 is a nonspacing mark, so it gets that far and is escaped,
// while U+00A0 is already caught as a space other than ' '.
bool needs_unicode_escape(utf8proc_int32_t code_point) {
  switch (utf8proc_category(code_point)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    case UTF8PROC_CATEGORY_ZS:
      return code_point != ' ';
    case UTF8PROC_CATEGORY_SK:
      // Emoji skin-tone modifiers extend a grapheme but stand on their own.
      return false;
    default:
      break;
  }
  return utf8proc_get_property(code_point)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code_point = 0;
    auto used = utf8proc_iterate(bytes, left, &code_point);
    // The bytes here are not valid UTF-8. Stepping over one byte keeps the loop moving forward, so
    // FF FE yields two replacement characters.
    if (used <= 0) {
      code_point = 0xFFFD;
      used = 1;
    }
    switch (code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(code_point)) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(code_point));
          out += escaped;
        } else if (used > 0 && code_point != 0xFFFD) {
          out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(used));
        } else {
          out += "\xEF\xBF\xBD";
        }
    }
    bytes += used;
    left -= used;
  }
  out.push_back('"');
  return out;
}

std::string StatusCodeError::debug_string() const {
  return "StatusCodeError { status: " + std::to_string(status) +
         ", message: " + (message ? "Some(" + debug_quoted(*message) + ")" : std::string("None")) +
         " }";
}

bool ClientError::is_unreachable() const {
  const auto* error = http();
  return error && error->kind != HttpErrorKind::Body && error->kind != HttpErrorKind::Decode;
}

// Every alternative needs an overload, or std::visit does not compile. A default-made ClientError
// gives an empty text.
std::string ClientError::to_string() const {
  struct Display {
    std::string operator()(const StatusCodeError& e) const {
      return std::to_string(e.status) + ";" +
             (e.message ? "Some(" + debug_quoted(*e.message) + ")" : std::string("None"));
    }
    std::string operator()(const HttpError& e) const { return e.message; }
    std::string operator()(const JsonError& e) const { return e.message; }
    std::string operator()(const util::error::IoError& e) const { return e.message; }
    std::string operator()(const OtherError& e) const { return e.message; }
    std::string operator()(const CancelledError&) const { return "Upload cancelled"; }
  };
  return std::visit(Display{}, value_);
}

std::ostream& operator<<(std::ostream& out, const ClientError& error) {
  return out << error.to_string();
}

}  // namespace trevalin::http::client
