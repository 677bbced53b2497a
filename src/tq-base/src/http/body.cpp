/*
 * Joins in-memory bytes and files into one streamed body of known length. The sizes are measured
 * once, up front, and travel with the segments to a reader that walks both lists in step, so they
 * must keep the same length and order. Its position is a segment index plus an offset, and
 * rewinding resets both.
 */
#include "tq/base/http/body.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tq::base::http {

namespace {

// Reads the segments in order. A file is opened when its turn comes and read for exactly the
// size it had when the body was made, so that Content-Length stays true or the exchange fails.
class SegmentedReader final : public BodyReader {
 public:
  SegmentedReader(std::vector<BodySegment> segments, std::vector<std::uint64_t> sizes)
      : segments_(std::move(segments)), sizes_(std::move(sizes)) {}

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    std::size_t filled = 0;
    // One call may cross segments: with sizes 3 and 5 and a buffer of 4, it takes 3 bytes, moves
    // on and takes 1. The next call returns the remaining 4, and the one after that 0, the end. An
    // empty segment copies nothing and is passed at once.
    while (filled < buffer.size() && index_ < segments_.size()) {
      auto copied = copy_from_current(buffer.subspan(filled));
      if (!copied) return copied;
      filled += *copied;
      if (offset_ == sizes_[index_]) next_segment();
    }
    return filled;
  }

  bool rewind() override {
    file_.close();
    index_ = 0;
    offset_ = 0;
    return true;
  }

 private:
  std::expected<std::size_t, std::string> copy_from_current(std::span<char> out) {
    const auto& segment = segments_[index_];
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), sizes_[index_] - offset_));
    if (!segment.file) {
      std::memcpy(out.data(), segment.bytes.data() + offset_, wanted);
      offset_ += wanted;
      return wanted;
    }
    if (!file_.is_open()) {
      file_.open(*segment.file, std::ios::binary);
      if (!file_) return std::unexpected("cannot open " + segment.file->string());
    }
    file_.read(out.data(), static_cast<std::streamsize>(wanted));
    const auto got = static_cast<std::size_t>(file_.gcount());
    if (got < wanted) return std::unexpected(segment.file->string() + " became shorter while it was sent");
    offset_ += got;
    return got;
  }

  void next_segment() {
    // copy_from_current opens a file only when none is open, so without this close the next file
    // segment would be read from the previous file.
    file_.close();
    ++index_;
    offset_ = 0;
  }

  std::vector<BodySegment> segments_;
  std::vector<std::uint64_t> sizes_;
  std::size_t index_ = 0;
  std::uint64_t offset_ = 0;  // within the current segment
  std::ifstream file_;        // open while a file segment is read
};

}  // namespace

std::expected<StreamedBody, std::string> segmented_body(std::vector<BodySegment> segments) {
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (const auto& segment : segments) {
    std::uint64_t size = segment.bytes.size();
    if (segment.file) {
      std::error_code error;
      // A segment that names a file takes its size from there, whatever its bytes hold; one that
      // cannot be measured fails before a reader exists.
      size = std::filesystem::file_size(*segment.file, error);
      if (error) return std::unexpected(segment.file->string() + ": " + error.message());
    }
    sizes.push_back(size);
    total += size;
  }
  return StreamedBody{std::make_shared<SegmentedReader>(std::move(segments), std::move(sizes)), total};
}

}  // namespace tq::base::http
