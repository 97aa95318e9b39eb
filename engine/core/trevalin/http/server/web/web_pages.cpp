#include <trevalin/http/server/web/web_pages.hpp>

#include <cstdlib>

namespace trevalin::http::server::web {

namespace {

// A page missing from the embedded files is a build fault, not something a
// request could cause.
std::string_view embedded(std::string_view path) {
  for (const auto& file : embedded_files()) {
    if (file.path == path) return file.bytes;
  }
  std::abort();
}

}  // namespace

std::string_view builtin_download_page() {
  static const std::string_view page = embedded("http/server/web/download.html");
  return page;
}

std::string_view builtin_upload_page() {
  static const std::string_view page = embedded("http/server/web/upload.html");
  return page;
}

std::string_view builtin_forbidden_page() {
  static const std::string_view page = embedded("http/server/web/forbidden.html");
  return page;
}

}  // namespace trevalin::http::server::web
