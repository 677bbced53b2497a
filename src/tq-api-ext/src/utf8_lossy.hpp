#pragma once

// Bytes from the outside read as text the way a browser would: every invalid UTF-8 sequence
// (each maximal subpart of one) becomes U+FFFD, so that nothing is refused for its encoding.

#include <cstdint>
#include <span>
#include <string>

namespace tq::api {

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace tq::api
