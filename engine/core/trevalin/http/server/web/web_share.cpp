/*
 * Answers the web share's page and text requests by turning the current WebState into complete
 * responses. index() picks a page by the share's tag, lets page_or() prefer a configured page over
 * the built-in one, and passes the text to html_response(). i18n() serves the configured texts as
 * JSON built by i18n_json(). Handlers that need a download share can call require_web() first,
 * which yields the shared download state or a 403 error.
 */
#include <trevalin/http/server/web/web_pages.hpp>
#include <trevalin/http/server/web/web_routes.hpp>

#include <trevalin/util/json_writer.hpp>

#include <nlohmann/json.hpp>

namespace trevalin::http::server::web {

namespace {

std::string page_or(const std::optional<std::string>& replacement, std::string_view builtin) {
  return replacement ? *replacement : std::string(builtin);
}

}  // namespace

Response html_response(std::uint16_t status, std::string text) {
  Response response(status, common::response::full_body(std::move(text)));
  response.set_header("content-type", "text/html; charset=utf-8");
  return response;
}

std::string i18n_json(const WebI18n& texts) {
  // Any exception while building or dumping the object ends in an empty JSON object, so i18n()
  // still answers 200 with parseable JSON.
  try {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["waiting"] = texts.waiting;
    json["enterPin"] = texts.enter_pin;
    json["invalidPin"] = texts.invalid_pin;
    json["tooManyAttempts"] = texts.too_many_attempts;
    json["rejected"] = texts.rejected;
    json["uploadRejected"] = texts.upload_rejected;
    json["busy"] = texts.busy;
    json["files"] = texts.files;
    json["fileName"] = texts.file_name;
    json["size"] = texts.size;
    json["dropHint"] = texts.drop_hint;
    return util::json_writer::dump(json);
  } catch (...) {
    return "{}";
  }
}

util::Expected<std::shared_ptr<WebDownloadState>, AppError> require_web(const AppState& state) {
  // Both the tag and the pointer are checked, so a successful result is a non-null pointer; the
  // caller then shares ownership of the state.
  if (state.web->share.tag != WebShare::Tag::Download || !state.web->share.download) {
    return util::unexpected(AppError::message(403, "Web download not initialized."));
  }
  return state.web->share.download;
}

boost::asio::awaitable<RouteResult> index(const AppState& state, const RequestClientInfo&,
                                          Request&) {
  const WebState& web = *state.web;
  switch (web.share.tag) {
    case WebShare::Tag::Download:
      co_return html_response(200, page_or(web.pages.download_page, builtin_download_page()));
    case WebShare::Tag::Upload:
      co_return html_response(200, page_or(web.pages.upload_page, builtin_upload_page()));
    case WebShare::Tag::Disabled:
      // A disabled share leaves the switch and gets the forbidden page with status 403.
      break;
  }
  co_return html_response(403, page_or(web.pages.forbidden_page, builtin_forbidden_page()));
}

boost::asio::awaitable<RouteResult> i18n(const AppState& state, const RequestClientInfo&,
                                         Request&) {
  Response response(200, common::response::full_body(i18n_json(state.web->i18n)));
  response.set_header("content-type", "application/json");
  co_return response;
}

}  // namespace trevalin::http::server::web
