#include "tq/base/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace tq::base {

void fill_random(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length; fill larger requests piece by piece.
  while (!out.empty()) {
    auto piece = out.first(std::min<std::size_t>(out.size(), INT_MAX));
    if (RAND_bytes(piece.data(), static_cast<int>(piece.size())) != 1) {
      throw std::runtime_error("random generator failed: " + std::to_string(ERR_get_error()));
    }
    out = out.subspan(piece.size());
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  fill_random(bytes);
  return bytes;
}

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) throw std::invalid_argument("random_below needs a bound above zero");
  // Draws below `threshold` would make the low results more likely; 2^64 mod bound of them
  // are thrown away.
  const std::uint64_t threshold = -bound % bound;
  for (;;) {
    std::uint64_t draw = 0;
    fill_random({reinterpret_cast<std::uint8_t*>(&draw), sizeof draw});
    if (draw >= threshold) return draw % bound;
  }
}

}  // namespace tq::base
