#pragma once

#include <span>
#include <string_view>

// The built-in page documents of the browser share. Their sources are the
// .html files beside this header; the build embeds them into the library.
namespace trevalin::http::server::web {

// One embedded file: its path below trevalin/ ("http/server/web/x.html") and
// its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// Every embedded file (generated at build time).
std::span<const EmbeddedFile> embedded_files();

std::string_view builtin_download_page();
std::string_view builtin_upload_page();
std::string_view builtin_forbidden_page();

}  // namespace trevalin::http::server::web
