// A document's bytes into a file: streamed to disk and hashed as they arrive, so that neither
// the whole document is held in memory nor the file read a second time to check it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "documents_log.hpp"
#include "tq/api/api_path.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/verify_download.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/files.hpp"
#include "tq/base/sha256.hpp"
#include "tq/base/uuid.hpp"

namespace tq::api {

namespace {

namespace fs = std::filesystem;
namespace http = base::http;

// The partial file of one download. Each attempt of the send loop starts it afresh; the sink
// writes it on the blocking pool, and the caller reads it only once the exchange has ended.
// Bytes past the size the Drive holds are never written: a reply that says or proves it is
// longer is refused, so a hostile length cannot fill the disk.
class PartialDownload {
 public:
  PartialDownload(fs::path path, std::string label, std::optional<std::uint64_t> known_size)
      : path_(std::move(path)), label_(std::move(label)), known_size_(known_size) {}
  ~PartialDownload() { close_file(); }
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;

  const fs::path& path() const { return path_; }
  std::uint64_t written() const { return written_; }

  // Forgets what an earlier attempt received; the file is truncated when it is next opened.
  void restart() {
    close_file();
    hasher_ = base::Sha256Hasher();
    written_ = 0;
    failure_.reset();
  }

  // Only a 200 carries the whole document, and its declared length must be the known size.
  // False refuses the body before a byte is written; the reason stays for failure().
  bool accept(const http::Response& head) {
    if (head.status != 200) return refuse(ApiError::http(head.status, "not the whole of " + label_));
    const auto declared = head.declared_length();
    if (declared && known_size_ && *declared != *known_size_) {
      return refuse_length(std::to_string(*declared) + " bytes declared");
    }
    return true;
  }

  // False ends the exchange; the reason stays for failure().
  bool write(std::string_view chunk) {
    if (known_size_ && chunk.size() > *known_size_ - written_) return refuse_length("more bytes");
    if (fd_ < 0 && !open_file()) return false;
    hasher_.update(chunk);
    while (!chunk.empty()) {
      const auto wrote = ::write(fd_, chunk.data(), chunk.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return fail("cannot write the download");
      chunk.remove_prefix(static_cast<std::size_t>(wrote));
      written_ += static_cast<std::uint64_t>(wrote);
    }
    return true;
  }

  // Forces the file to stable storage and closes it (created empty when no byte arrived), and
  // answers the digest: the rename that follows must not publish a file a crash could empty.
  std::expected<std::string, ApiError> finish() {
    if (fd_ < 0 && !open_file()) return std::unexpected(*failure_);
    if (::fsync(fd_) != 0) fail("cannot write the download");
    if (::close(std::exchange(fd_, -1)) != 0) fail("cannot write the download");
    if (failure_) return std::unexpected(*failure_);
    return hasher_.finish_hex();
  }

  const std::optional<ApiError>& failure() const { return failure_; }

  // The length the whole body must have: the declared one (which accept() held to the known
  // size), else the known size; none when neither is there.
  std::optional<std::uint64_t> expected_length(const http::Response& response) const {
    const auto declared = response.declared_length();
    return declared ? declared : known_size_;
  }

  void remove() {
    close_file();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

 private:
  bool open_file() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0 || fail("cannot create the download");
  }

  bool fail(std::string_view what) {
    failure_ = ApiError::io(std::string(what) + " (" + std::strerror(errno) + "): " + path_.string());
    return false;
  }

  bool refuse(ApiError reason) {
    failure_ = std::move(reason);
    return false;
  }

  // A body whose length is not the document's cannot be its bytes, whatever its digest: the
  // service answered something else, which is no failure of the connection.
  bool refuse_length(const std::string& got) {
    return refuse(ApiError::integrity(std::to_string(*known_size_) + " bytes of " + label_, got));
  }

  void close_file() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  const fs::path path_;
  const std::string label_;
  const std::optional<std::uint64_t> known_size_;
  int fd_ = -1;
  base::Sha256Hasher hasher_;
  std::uint64_t written_ = 0;
  std::optional<ApiError> failure_;
};

// The destination with its last extension replaced by "<32 hex digits>.part", beside it.
fs::path partial_path_for(const fs::path& destination) {
  std::string uuid = base::new_uuid_v4();
  std::erase(uuid, '-');
  return fs::path(destination).replace_extension(uuid + ".part");
}

// Receives the body into the partial file and checks it; the partial file is left for the
// caller to move into place or remove.
Task<std::expected<void, ApiError>> receive(Transport transport, std::string path, std::string label,
                                            std::optional<std::string> expected_sha256,
                                            std::shared_ptr<PartialDownload> partial) {
  const Transport::RequestFactory request = [transport, path = std::move(path), partial] {
    partial->restart();
    return transport.request(http::Method::get, path)
        .low_speed_limit(transport.settings().download_low_speed)
        .sink([partial](std::string_view chunk) { return partial->write(chunk); },
              [partial](const http::Response& head) { return partial->accept(head); });
  };
  auto sent = co_await transport.send_with(request, Transport::Attempts::up_to_five);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (const auto& failed = partial->failure()) co_return std::unexpected(*failed);
  if (sent->body_failure) co_return std::unexpected(ApiError::network(sent->body_failure->text));
  auto digest = partial->finish();
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  co_return verify_download(label, expected_sha256, *digest, partial->expected_length(*sent), partial->written());
}

Task<std::expected<fs::path, ApiError>> download(Transport transport, std::string document_id, fs::path destination,
                                                 ExpectedContent expected) {
  auto path = ApiPath("/documents").id(document_id, "document id").fixed("/content").build();
  if (!path) co_return std::unexpected(std::move(path.error()));
  if (auto made = base::create_private_directories(destination.parent_path()); !made) {
    co_return std::unexpected(ApiError::from(made.error()));
  }
  auto partial = std::make_shared<PartialDownload>(partial_path_for(destination), document_id, expected.size);
  auto received = co_await receive(std::move(transport), std::move(*path), document_id, std::move(expected.sha256),
                                   partial);
  if (!received) {
    partial->remove();
    co_return std::unexpected(std::move(received.error()));
  }
  std::error_code error;
  fs::rename(partial->path(), destination, error);
  if (error) {
    partial->remove();
    co_return std::unexpected(ApiError::from(error));
  }
  co_return destination;
}

// Every failure is logged: a refused, cut or crawling body is otherwise seen only by the caller.
Task<std::expected<fs::path, ApiError>> download_logged(Transport transport, std::string document_id,
                                                        fs::path destination, ExpectedContent expected) {
  auto saved = co_await download(std::move(transport), document_id, std::move(destination), std::move(expected));
  if (!saved) {
    detail::documents_log().warn("download failed",
                                 {{"document_id", document_id}, {"error", saved.error().to_string()}});
  }
  co_return saved;
}

}  // namespace

Task<std::expected<fs::path, ApiError>> DocumentsClient::download_to_file(std::string document_id,
                                                                          fs::path destination,
                                                                          ExpectedContent expected) const {
  return download_logged(transport_, std::move(document_id), std::move(destination), std::move(expected));
}

}  // namespace tq::api
