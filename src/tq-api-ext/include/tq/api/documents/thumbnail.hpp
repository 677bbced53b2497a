#pragma once

// A document's small preview image, as the service answered for it. The image is only ever
// held in memory, and never more than kThumbnailMaxBytes of it.

#include <cstddef>
#include <string>

namespace tq::api {

inline constexpr std::size_t kThumbnailMaxBytes = 2 * 1024 * 1024;

struct Thumbnail {
  enum class State {
    ready,        // `bytes` hold the image
    rendering,    // the service is still making it: ask again later
    unavailable,  // there is none: the caller keeps showing the plain file row
  };
  State state = State::unavailable;
  std::string bytes;

  friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};

}  // namespace tq::api
