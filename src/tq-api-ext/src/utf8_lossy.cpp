#include "utf8_lossy.hpp"

#include <unicode/utf8.h>

namespace tq::api {

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";
  const auto* data = bytes.data();
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string text;
  text.reserve(bytes.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 code_point = 0;
    // ICU advances past the maximal subpart of an invalid sequence, as the WHATWG decoder does.
    U8_NEXT(data, offset, length, code_point);
    if (code_point < 0) {
      text += kReplacementCharacter;
    } else {
      text.append(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(offset - start));
    }
  }
  return text;
}

}  // namespace tq::api
