#pragma once

#include <trevalin/http/server/events.hpp>
#include <trevalin/http/server/request.hpp>
#include <trevalin/storage/save/file_writer.hpp>
#include <trevalin/util/cancellation.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Saving one uploaded file: the streaming of a request body into the
// owner's target, and the outcome the owner and the sender hear.
namespace trevalin::storage::save {

enum class UploadOutcome : std::uint8_t {
  Ok = 0,  // stored; the digest matched, or none was expected
  Failed = 1,
  ChecksumMismatch = 2,
};

// What the sender announced about the file.
struct UploadDescription {
  std::uint64_t expected_size = 0;
  // Lower- or upper-case hexadecimal SHA-256; absent: no comparison.
  std::optional<std::string> expected_sha256;
  FileTimes times;
  // Fired when the upload is called off: a file not yet renamed onto its
  // target then never is, and the upload fails with kUploadCancelled.
  std::optional<util::CancellationToken> called_off;
};

// The failure of an upload called off before its file was stored.
inline constexpr std::string_view kUploadCancelled = "Upload cancelled";

struct SaveResult {
  UploadOutcome outcome = UploadOutcome::Failed;
  std::string failure;  // empty for Ok
};

// Streams the request's body into the target, hashing the bytes as they pass
// (never a second pass over the file), and settles the outcome. For a path
// target the file takes its name only when the outcome is Ok (size and digest
// checked, times set); otherwise only its temporary file is removed. The
// outcome then goes to the target's `done`. A dropped request settles in a
// task of its own.
boost::asio::awaitable<SaveResult> save_req_to_target(http::server::Request& request,
                                                      http::server::FileUploadTarget target,
                                                      UploadDescription description);

// The last word on a body stored whole, just before the file would take its
// name: a digest the sender stated that `computed` (when the body was hashed)
// does not match fails it as a mismatch, and a cancel that came while the
// body was being stored keeps it from ever appearing.
void judge_before_commit(SaveResult& result, const UploadDescription& description,
                         std::optional<std::string_view> computed);

}  // namespace trevalin::storage::save
