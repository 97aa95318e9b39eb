/*
 * Writes a body already held in memory to a staged temporary file and commits it, all in one trip
 * to the blocking pool. The steps gate one another through result.outcome: a complete write of the
 * expected length sets it to Ok, judge_before_commit gets it ahead of the commit, and its final
 * value decides what target.done is told. The caller gets the same result back.
 */
#include <trevalin/storage/save/small_file.hpp>

#include <trevalin/crypto/hash.hpp>
#include <trevalin/storage/save/digest.hpp>
#include <trevalin/storage/save/file_writer.hpp>
#include <trevalin/storage/save/staged_file.hpp>
#include <trevalin/storage/save/target.hpp>
#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <string>
#include <utility>

namespace trevalin::storage::save {

namespace net = boost::asio;
using http::server::FileUploadTarget;
using http::server::UploadResult;

net::awaitable<SaveResult> store_small_file(FileUploadTarget::Path target,
                                            std::vector<util::Bytes> chunks,
                                            UploadDescription description) {
  co_return co_await util::run_blocking([target = std::move(target), chunks = std::move(chunks),
                                         description = std::move(description)]() mutable {
    SaveResult result;
    // Logs and keeps the text only; the outcome is left as it is.
    const auto fail = [&](std::string text) {
      log::warn("Failed to process file: {}", text);
      result.failure = std::move(text);
    };
    std::uint64_t received = 0;
    // Summed before the write, because in_batches may move the chunks out of the list.
    for (const auto& chunk : chunks) received += chunk.size();
    Created created = create_staged(target.path);
    if (created.fd < 0) {
      fail(util::format("Failed to create {}: {}", created.shown_path,
                        system_text(created.error)));
    } else {
      // The staged file owns the descriptor, and with it the lock, from here.
      StagedFile staged(created.dir_fd, std::move(created.temp_name),
                        std::move(created.target_name), std::move(created.shown_path), created.fd,
                        created.in_save_folder);
      ChunkDrain::Work write = [fd = created.fd](std::vector<util::Bytes>& batch) {
        return write_all(fd, batch);
      };
      if (const int error = ChunkDrain::in_batches(write, chunks); error != 0) {
        fail(util::format("Failed to write file: {}", system_text(error)));
      } else if (received != description.expected_size) {
        fail(util::format("Expected {} bytes, received {}", description.expected_size, received));
      } else {
        // The counts went to `progress` while the body came.
        set_length_and_times(created.fd, received, description.times);
        result.outcome = UploadOutcome::Ok;
      }
      std::optional<std::string> computed;
      if (result.outcome == UploadOutcome::Ok && description.expected_sha256) {
        crypto::hash::Sha256 sha256;
        for (const auto& chunk : chunks) sha256.update(chunk.span());
        computed = crypto::hash::to_hex(sha256.finish());
      }
      // Called after a failed write too, with computed empty; the outcome is read afresh
      // afterwards.
      judge_before_commit(result, description, computed);
      if (result.outcome == UploadOutcome::Ok) {
        if (auto stored = staged.commit_now(); !stored) {
          fail(std::move(stored).error());
          // The outcome was Ok to get here, so without this a failed commit would be reported to
          // target.done as a success.
          result.outcome = UploadOutcome::Failed;
        } else if (target.stored_as) {
          target.stored_as->send(std::move(*stored));
        }
      }
      // Anything not committed is removed with `staged`.
    }
    // Let go before the verdict is sent, the same order as in write_file_from_receiver.
    target.progress.reset();
    if (result.outcome == UploadOutcome::Ok) {
      target.done.send(UploadResult());
    } else {
      // Passed without a move, since the returned result still carries the text.
      target.done.send(util::unexpected(result.failure));
    }
    return result;
  });
}

}  // namespace trevalin::storage::save
