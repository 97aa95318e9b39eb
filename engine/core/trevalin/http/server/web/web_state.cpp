/*
 * Supplies the built-in English texts of the web pages and turns a requested WebMode into the
 * WebShare that request handling works from. The tag and the download pointer are set together: a
 * download share carries a state object, the other two carry null.
 */
#include <trevalin/http/server/web/web.hpp>

namespace trevalin::http::server::web {

WebI18n WebI18n::defaults() {
  return WebI18n{
      .waiting = "Waiting for response\u2026",
      .enter_pin = "Enter PIN",
      .invalid_pin = "Invalid PIN",
      .too_many_attempts = "Too many attempts",
      .rejected = "Rejected",
      .upload_rejected = "The recipient has rejected the request.",
      .busy = "The recipient is busy with another request.",
      .files = "Files",
      .file_name = "File name",
      .size = "Size",
      .drop_hint = "Place items to share.",
  };
}

// The mode is taken by value, so the PIN, files and events can be moved out of it into the new
// download state.
WebShare WebShare::from(WebMode mode) {
  if (auto* download = std::get_if<WebMode::Download>(&mode.value)) {
    return WebShare{Tag::Download, std::make_shared<WebDownloadState>(std::move(download->pin),
                                                                      std::move(download->files),
                                                                      std::move(download->events))};
  }
  if (std::holds_alternative<WebMode::Upload>(mode.value)) return WebShare{Tag::Upload, nullptr};
  return WebShare{Tag::Disabled, nullptr};
}

}  // namespace trevalin::http::server::web
