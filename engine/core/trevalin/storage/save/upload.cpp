#include <trevalin/storage/save/upload.hpp>

#include <trevalin/storage/save/digest.hpp>
#include <trevalin/storage/save/small_file.hpp>
#include <trevalin/storage/save/staged_file.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <utility>
#include <variant>
#include <vector>

namespace trevalin::storage::save {

namespace net = boost::asio;
using http::server::FileUploadTarget;
using http::server::Request;
using http::server::UploadResult;

namespace {

// A path upload's loose ends when its request is dropped midway: the writer
// is left to see the end of the data, its staged file is removed, and only
// then is `done` let go.
net::awaitable<void> settle_abandoned_upload(
    std::optional<util::OneshotReceiver<WriterResult>> writer,
    std::optional<StagedFile> staged, util::OneshotSender<UploadResult> done) {
  if (writer) {
    if (auto written = co_await writer->recv(); written && *written) {
      co_await (*written)->discard();
    }
  }
  if (staged) co_await staged->discard();
  done.reset();
}

// What a path upload still owes when it ends: the staged file, committed or
// removed, and the owner's `done`. Until it is settled, dropping it settles
// in a task of its own.
class PathSettlement {
 public:
  PathSettlement(util::OneshotReceiver<WriterResult> writer, util::OneshotSender<UploadResult> done,
                 std::optional<util::OneshotSender<std::string>> stored_as)
      : writer_(std::move(writer)), done_(std::move(done)), stored_as_(std::move(stored_as)) {}
  PathSettlement(const PathSettlement&) = delete;
  PathSettlement& operator=(const PathSettlement&) = delete;
  ~PathSettlement() {
    if (!armed_) return;
    util::spawn_detached(
        settle_abandoned_upload(std::move(writer_), std::move(staged_), std::move(done_)));
  }

  // The writer's verdict, keeping the staged file; nullopt when the writer
  // ended without one.
  net::awaitable<std::optional<UploadResult>> writer_result() {
    auto written = co_await writer_->recv();
    writer_.reset();
    if (!written) co_return std::nullopt;
    if (!*written) co_return UploadResult(util::unexpected(std::move(*written).error()));
    staged_.emplace(std::move(**written));
    co_return UploadResult();
  }

  // The file takes its name only when the upload succeeded; a failure to
  // rename fails it. Any other outcome removes the staged file.
  net::awaitable<void> complete(SaveResult& result) {
    if (!staged_) co_return;
    StagedFile staged = std::move(*staged_);
    staged_.reset();
    if (result.outcome != UploadOutcome::Ok) {
      co_await staged.discard();
      co_return;
    }
    if (auto stored = co_await staged.commit(); !stored) {
      log::warn("Failed to process file: {}", stored.error());
      result.outcome = UploadOutcome::Failed;
      result.failure = std::move(stored).error();
    } else {
      stored_path_ = std::move(*stored);
    }
  }

  // Reports the outcome on `done`.
  void settle(const SaveResult& result) {
    armed_ = false;
    if (result.outcome == UploadOutcome::Ok) {
      if (stored_as_) stored_as_->send(std::move(stored_path_));
      done_.send(UploadResult());
    } else {
      done_.send(util::unexpected(result.failure));
    }
  }

 private:
  std::optional<util::OneshotReceiver<WriterResult>> writer_;
  std::optional<StagedFile> staged_;
  util::OneshotSender<UploadResult> done_;
  std::optional<util::OneshotSender<std::string>> stored_as_;
  std::string stored_path_;
  bool armed_ = true;
};

constexpr std::string_view kUploadAborted = "Upload aborted";

}  // namespace

void judge_before_commit(SaveResult& result, const UploadDescription& description,
                         std::optional<std::string_view> computed) {
  if (result.outcome != UploadOutcome::Ok) return;
  if (computed && description.expected_sha256 &&
      !digests_equal(*computed, *description.expected_sha256)) {
    log::warn("Checksum mismatch: expected {}, got {}", *description.expected_sha256, *computed);
    result.outcome = UploadOutcome::ChecksumMismatch;
    result.failure = "Checksum mismatch";
  } else if (description.called_off && description.called_off->is_cancelled()) {
    result.outcome = UploadOutcome::Failed;
    result.failure = std::string(kUploadCancelled);
  }
}

net::awaitable<SaveResult> save_req_to_target(Request& request, FileUploadTarget target,
                                              UploadDescription description) {
  // A path target's body is first gathered in memory while it stays small: a
  // small file is then stored in a single trip to the blocking pool, and only
  // a body that runs large (or goes wrong) starts the streaming writer, which
  // gets the gathered chunks first.
  std::vector<util::Bytes> gathered;
  bool body_failed = false;
  bool body_ended = false;
  // The last count the owner was told while the body was gathered.
  std::uint64_t reported = 0;
  if (auto* path = std::get_if<FileUploadTarget::Path>(&target.value)) {
    std::uint64_t bytes = 0;
    for (;;) {
      auto chunk = co_await request.next_body_chunk();
      if (!chunk) {
        log::warn("Error reading upload body of file: {}", chunk.error().message);
        body_failed = true;
        break;
      }
      if (!chunk->has_value()) {
        body_ended = true;
        break;
      }
      if ((*chunk)->empty()) continue;
      bytes += (*chunk)->size();
      gathered.push_back(std::move(**chunk));
      if (bytes > description.expected_size || bytes > kSmallBodyLimit) break;
      // The owner follows a body that is slow to come as it comes; the bytes
      // reach the disk in the same moment as the rest.
      if (path->progress && path->progress->try_send(bytes) == util::TrySendResult::Sent) {
        reported = bytes;
      }
    }
    if (body_ended) {
      co_return co_await store_small_file(std::move(*path), std::move(gathered),
                                          std::move(description));
    }
  }

  std::optional<util::ChannelSender<util::Bytes>> sink;
  std::optional<util::OneshotReceiver<UploadResult>> consumer_result;
  std::optional<PathSettlement> settlement;
  if (auto* path = std::get_if<FileUploadTarget::Path>(&target.value)) {
    auto writer = spawn_file_writer(path->path, description.expected_size,
                                    std::move(path->progress), description.times, reported);
    sink.emplace(std::move(writer.chunks));
    settlement.emplace(std::move(writer.result), std::move(path->done), std::move(path->stored_as));
  } else {
    auto& channel = std::get<FileUploadTarget::Channel>(target.value);
    sink.emplace(std::move(channel.chunks));
    consumer_result.emplace(std::move(channel.result));
  }

  std::optional<BodyDigest> digest;
  if (description.expected_sha256) digest.emplace();

  // The gathered chunks go first, as if they had just been read; a read
  // failure among them still lets the writer see the bytes that came.
  for (auto& bytes : gathered) {
    if (digest) co_await digest->feed(bytes);
    if (!co_await sink->send(std::move(bytes))) {
      body_failed = true;
      break;
    }
  }
  gathered.clear();
  for (;;) {
    if (body_failed) break;
    auto chunk = co_await request.next_body_chunk();
    if (!chunk) {
      log::warn("Error reading upload body of file: {}", chunk.error().message);
      body_failed = true;
      break;
    }
    if (!chunk->has_value()) break;
    util::Bytes bytes = std::move(**chunk);
    if (bytes.empty()) continue;
    if (digest) co_await digest->feed(bytes);
    if (!co_await sink->send(std::move(bytes))) {
      // The consumer stopped taking chunks; its own result tells why.
      body_failed = true;
      break;
    }
  }
  // The consumer sees the end of the data.
  sink.reset();

  SaveResult result;
  if (body_failed) {
    result.failure = std::string(kUploadAborted);
    if (settlement) {
      const auto written = co_await settlement->writer_result();
      if (written && !*written) result.failure = written->error();
    }
  } else {
    const auto written =
        settlement ? co_await settlement->writer_result() : co_await consumer_result->recv();
    if (!written) {
      result.failure = std::string(kUploadAborted);
    } else if (!*written) {
      log::warn("Failed to process file: {}", written->error());
      result.failure = written->error();
    } else {
      result.outcome = UploadOutcome::Ok;
      std::optional<std::string> computed;
      if (digest) computed = co_await digest->finish();
      judge_before_commit(result, description, computed);
    }
  }
  if (settlement) {
    co_await settlement->complete(result);
    settlement->settle(result);
  }
  co_return result;
}

}  // namespace trevalin::storage::save
