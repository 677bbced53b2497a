/*
 * Runs the helper's steps in order: pick the PDF, settle the title, spool, announce. A failure
 * before the announcement ends the run with status 1. The rest of the code renders arguments
 * readably for the message printed when no PDF was found.
 */
#include "zarvel/printdrop/print_helper.hpp"

#include <unicode/utf8.h>

#include <cstdio>
#include <utility>

#include "zarvel/printdrop/announce.hpp"
#include "zarvel/printdrop/diagnostics.hpp"
#include "zarvel/printdrop/pick_pdf.hpp"
#include "zarvel/printdrop/spool.hpp"
#include "zarvel/printdrop/title.hpp"

namespace zarvel::printdrop {

namespace {

// Searched before the control character test, so tab, line feed, carriage return and NUL get these
// short forms and not the numeric one.
constexpr std::pair<UChar32, std::string_view> named_escapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\0', "\\0"}, {'\t', "\\t"}, {'\n', "\\n"}, {'\r', "\\r"},
};

// Covers C0, DEL and C1.
bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

void append_escaped(std::string& out, UChar32 c, std::string_view bytes) {
  for (const auto& [character, escape] : named_escapes) {
    if (c == character) {
      out.append(escape);
      return;
    }
  }
  if (!is_control(c)) {
    out.append(bytes);
    return;
  }
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
  out.append(escape);
}

std::string quoted_argument(std::string_view argument) {
  // After the repair U8_NEXT meets no invalid sequence, so c is never negative below.
  std::string text = repair_utf8(argument);
  std::string out = "\"";
  auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, length, c);
    // U8_NEXT has moved at past the character, so start to at spans its bytes.
    auto bytes = std::string_view(text).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    append_escaped(out, c, bytes);
  }
  return out + "\"";
}

}  // namespace

std::string format_argument_list(const std::vector<std::string>& arguments) {
  std::string list = "[";
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    if (index > 0) list.append(", ");
    list.append(quoted_argument(arguments[index]));
  }
  return list + "]";
}

int run_print_helper(const std::vector<std::string>& arguments) {
  auto pdf = pick_pdf(arguments);
  if (!pdf) {
    report("no PDF in args " + format_argument_list(arguments));
    return 1;
  }
  auto title = settle_title(arguments, *pdf);
  auto spooled = spool_pdf(*pdf, title);
  // spool_pdf has already reported the reason.
  if (!spooled) return 1;
  announce_print(*spooled, title);
  return 0;
}

}  // namespace zarvel::printdrop
