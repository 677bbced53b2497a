// Names and addresses from outside: Finder names of a folder's items, the ignore list, the
// Unicode, encoding and URL helpers, API paths and the firm's host rules. The input is cut into
// lines: two texts, two more for the host rules, then the names of one folder's items.
// Properties: sanitised names are safe and stable, shown names never collide, the ignore list
// ignores ASCII case, decoders invert their encoders, an identifier stays one path segment.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "tq/api/api_path.hpp"
#include "tq/api/host_rules.hpp"
#include "tq/base/ascii_text.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/unicode_text.hpp"
#include "tq/platform/unicode_normalization.hpp"
#include "tq/platform/url.hpp"
#include "tq/platform/url_components.hpp"
#include "tq/reconcile/ignore.hpp"
#include "tq/reconcile/name.hpp"

namespace {

using tq::fuzz::require;
namespace base = tq::base;
namespace reconcile = tq::reconcile;

// Only the bytes a to z change, whatever the locale. The bytes of a multi-byte UTF-8 character are
// all above that range, so "né" becomes "Né" and stays valid.
std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (auto& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

void check_finder_name(std::string_view name) {
  const auto shown = reconcile::sanitize(name);
  require(!shown.empty(), "a sanitised name is never empty");
  // The cast matters where char is signed: the byte 0xC3 of an accented letter would be -61 there
  // and pass for a control character.
  require(std::none_of(shown.begin(), shown.end(),
                       [](char c) { return c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20; }),
          "a sanitised name holds no slash, colon or control character");
  require(reconcile::sanitize(shown) == shown, "sanitising twice changes nothing");
  require(reconcile::finder_key(shown) == reconcile::finder_key(name), "a name and its sanitised form share a key");
  require(reconcile::is_ignored(name) == reconcile::is_ignored(ascii_upper(name)), "the ignore list ignores case");
  require(reconcile::eq_ci(name, ascii_upper(name)), "a name equals its upper case ignoring case");
}

// Each name is paired with the flag byte at the same index, and a name beyond the last flag gets
// 0. The lowest bit is the sibling's boolean and the other seven its number, so 7 gives 3 and
// true, while 6 gives 3 and false. Equal numbers are allowed.
void check_folder(base::ByteView flags, const std::vector<std::string_view>& names) {
  std::vector<reconcile::Sibling> siblings;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto flag = i < flags.size() ? flags[i] : 0;
    siblings.push_back({std::string(names[i]), static_cast<std::int64_t>(flag >> 1), (flag & 1) != 0});
  }
  const auto shown = reconcile::finder_names(siblings);
  require(shown.size() == siblings.size(), "every sibling is shown");
  std::set<std::string> keys;
  for (const auto& name : shown) keys.insert(reconcile::finder_key(name));
  // Names are compared by key, not by spelling, so two shown names that differ but share a key
  // shrink the set and fail here.
  require(keys.size() == shown.size(), "no two siblings collide");
  reconcile::TakenKeys taken(keys.begin(), keys.end());
  // Asks for the first sibling's raw name, which is likely to clash with a key already taken. The
  // call has to add its key to taken; keys stays as it was and serves as the count before. An
  // empty folder starts from no keys and must end with one.
  const auto extra = reconcile::unique_name(std::string(names.empty() ? "" : names.front()), taken);
  require(taken.size() == keys.size() + 1, "a unique name takes a key of its own");
}

void check_text(std::string_view text) {
  const auto trimmed = base::trim_white_space(text);
  require(base::trim_white_space(trimmed) == trimmed, "trimming twice changes nothing");
  require(base::is_blank(text) == trimmed.empty(), "blank text trims to nothing");
  require(base::is_utf8(base::decode_utf8_lossy(text)), "lossy decoding gives UTF-8");
  require(base::is_utf8(base::lower_case(text)), "lower case gives UTF-8");
  static_cast<void>(base::upper_case_first(text));
  // The checks above hold for arbitrary bytes; those below make sense only for valid UTF-8.
  if (!base::is_utf8(text)) return;
  require(base::decode_utf8_lossy(text) == text, "lossy decoding keeps UTF-8 as it is");
  const auto composed = base::nfc(text);
  require(base::nfc(composed) == composed, "NFC twice changes nothing");
  require(tq::platform::precomposed_with_canonical_mapping(text) == composed, "both NFC helpers agree");
}

void check_encodings(std::string_view text) {
  const auto bytes = base::bytes_of(text);
  // A decode that fails compares unequal to the bytes, so it is caught here as well.
  require(base::hex_decode(base::hex_encode(bytes)) == base::Bytes(bytes.begin(), bytes.end()), "hex round trip");
  if (const auto decoded = base::hex_decode(text)) {
    // The text is lowered first because encoding gives lower case: "AF", if accepted, comes back
    // as "af".
    require(base::hex_encode(*decoded) == base::ascii_lower(text), "hex text round trip");
  }
  for (const auto alphabet : {base::Base64Alphabet::standard, base::Base64Alphabet::url}) {
    for (const auto padding : {base::Base64Padding::padded, base::Base64Padding::unpadded}) {
      if (const auto decoded = base::base64_decode(text, alphabet, padding)) {
        // Starting from the text makes this stricter than a round trip of bytes: the decoder may
        // accept only the spelling the encoder writes. "QQ==" stands for the byte "A"; "QR=="
        // differs only in unused bits, so accepting it would fail here.
        require(base::base64_encode(*decoded, alphabet, padding) == text, "Base64 text round trip");
      }
    }
  }
  const auto segment = base::encode_path_segment(text);
  require(segment.find_first_of("/?#&=+ ") == std::string::npos, "an encoded segment ends nothing");
}

void check_url(std::string_view text) {
  if (const auto url = tq::platform::Url::from_data_representation(base::bytes_of(text))) {
    require(url->data_representation() == base::Bytes(text.begin(), text.end()), "a URL keeps its bytes");
    if (url->is_file_url()) static_cast<void>(url->path());
    static_cast<void>(url->last_path_component());
  }
  static_cast<void>(tq::platform::UrlComponents::parse(text));
}

void check_api_path(std::string_view id, std::string_view value) {
  const auto built = tq::api::ApiPath("/items").id(id, "item id").query("q", value).build();
  if (!built) return;
  // Skips the fixed prefix, leaving for example "ab?q=x". The search below omits "?" because the
  // query's own follows the identifier; the count after it catches a second one from either text.
  const auto segment = std::string_view(*built).substr(std::string_view("/items/").size());
  require(segment.find_first_of("/#") == std::string_view::npos, "an identifier stays one segment");
  require(std::count(built->begin(), built->end(), '?') == 1, "a query value starts no second query");
  // Only one query field is added, so an "&" could come only from an identifier or a value that
  // was not escaped.
  require(std::count(built->begin(), built->end(), '&') == 0, "a query value adds no field");
}

void check_hosts(std::string_view slug, std::string_view domain, std::string_view host, std::string_view url) {
  if (const auto https = tq::api::https_domain_of(url)) {
    require(base::ascii_lower(*https) == *https, "a URL's domain is lower case");
  }
  const auto registrable = tq::api::registrable_domain(host);
  // An empty result passes too, since every string ends with the empty one.
  require(host.ends_with(registrable), "the registrable domain ends the host");
  static_cast<void>(tq::api::is_dns_name(host));
  static_cast<void>(tq::api::known_public_suffix(host));
  // From here on the answers are dropped: the rule is only exercised with hosts and URLs it may or
  // may not allow.
  const auto rule = tq::api::FirmHostRule::create(slug, domain);
  if (!rule) return;
  static_cast<void>(rule->allows_host(host));
  static_cast<void>(rule->allows_host_or_custom(host));
  static_cast<void>(rule->allows_api_url(url, url));
  static_cast<void>(rule->allows_url_or_custom(url));
  // The second entry is a whole URL text, so the custom list also meets entries that are not plain
  // host names.
  const std::string custom[] = {std::string(host), std::string(url)};
  static_cast<void>(rule->with_custom_hosts(custom).allows_host_or_custom(host));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tq::fuzz::Input input(data, size);
  // The order of these reads is the input format; changing it gives saved inputs another meaning.
  const auto first = input.line();
  const auto second = input.line();
  const auto slug = input.line();
  const auto domain = input.line();
  // This line comes between the host rule texts and the names, and holds one byte for each folder
  // item.
  const auto flags = base::bytes_of(input.line());
  std::vector<std::string_view> names;
  while (!input.empty() && names.size() < 64) names.push_back(input.line());

  check_finder_name(first);
  check_text(first);
  check_encodings(first);
  check_url(first);
  check_api_path(first, second);
  check_hosts(slug, domain, first, second);
  check_folder(flags, names);
  return 0;
}
