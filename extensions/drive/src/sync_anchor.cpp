/*
 * Turns a signed 64-bit anchor into eight bytes, lowest first whatever the host's byte order, and
 * back. 258 becomes 2, 1 and six zeros; any other length decodes to none.
 */
#include "zarvel/drive/sync_anchor.hpp"

namespace zarvel::drive {

namespace fp = tq::platform::file_provider;

fp::SyncAnchor encode_sync_anchor(std::int64_t anchor) {
  const auto bits = static_cast<std::uint64_t>(anchor);
  fp::SyncAnchor bytes(8);
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

std::optional<std::int64_t> decode_sync_anchor(const fp::SyncAnchor& bytes) {
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{bytes[i]} << (8 * i);
  return static_cast<std::int64_t>(bits);
}

}  // namespace zarvel::drive
