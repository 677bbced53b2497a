/*
 * Makes the random texts a sign-in needs: a verifier with its SHA-256 challenge, and single
 * tokens. Both start from two_uuids_base64url(), and generate() goes through from_verifier(), so a
 * given verifier always yields the same challenge.
 */
#include "tq/api/auth/pkce.hpp"

#include <array>
#include <cstdint>

#include "tq/base/encoding.hpp"
#include "tq/base/sha256.hpp"
#include "tq/base/uuid.hpp"

namespace tq::api {

namespace {

std::string base64url(std::span<const std::uint8_t> bytes) {
  return base::base64_encode(bytes, base::Base64Alphabet::url, base::Base64Padding::unpadded);
}

std::array<std::uint8_t, 16> random_uuid_bytes() { return base::parse_uuid(base::new_uuid_v4()).value().bytes; }

// 32 bytes from two random UUIDs, version and variant bits included: 43 Base64url characters.
std::string two_uuids_base64url() {
  std::array<std::uint8_t, 32> bytes{};
  const auto first = random_uuid_bytes();
  const auto second = random_uuid_bytes();
  std::ranges::copy(first, bytes.begin());
  std::ranges::copy(second, bytes.begin() + 16);
  return base64url(bytes);
}

}  // namespace

Pkce Pkce::generate() { return from_verifier(two_uuids_base64url()); }

Pkce Pkce::from_verifier(std::string verifier) {
  // Hashes the verifier's text, not the bytes it encodes, and does so before the move below
  // empties it.
  const auto digest = base::sha256(verifier);
  return Pkce{std::move(verifier), base64url(digest)};
}

std::string random_token() { return two_uuids_base64url(); }

}  // namespace tq::api
