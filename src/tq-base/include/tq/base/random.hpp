#pragma once

// Random values from OpenSSL's generator, for jitter, PKCE verifiers and identifiers. A failing
// generator is a broken system, not an expected outcome: it throws std::runtime_error.

#include <cstdint>
#include <span>
#include <vector>

namespace tq::base {

void fill_random(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t count);

// Uniform over 0 .. bound - 1, without modulo bias. `bound` must be above zero
// (std::invalid_argument otherwise).
std::uint64_t random_below(std::uint64_t bound);

}  // namespace tq::base
