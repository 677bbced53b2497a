// A text read once through windows, as the streaming JSON reader reads a long reply.

#include "tq/base/read_once_buffer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tq::base {
namespace {

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Whether each whole page in [begin, end) is resident.
std::vector<bool> residency(const char* begin, const char* end) {
  const auto page = static_cast<std::uintptr_t>(page_size());
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const auto last = reinterpret_cast<std::uintptr_t>(end) / page * page;
  std::vector<unsigned char> pages((last - first) / page);
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(first), last - first, pages.data()), 0);
  std::vector<bool> resident;
  for (const auto state : pages) resident.push_back((state & 1) != 0);
  return resident;
}

// The value read, written back, or the parser's error.
template <class... Input>
std::string parsed(Input&&... input) {
  try {
    return nlohmann::json::parse(std::forward<Input>(input)...).dump();
  } catch (const nlohmann::json::parse_error& error) {
    return error.what();
  }
}

TEST(ReadOnceBuffer, ReadsLikeTheWholeTextWhereverAWindowEnds) {
  // Two pages of values that a window may cut inside a key, a string, a UTF-8 sequence of each
  // length, an escape, a surrogate pair, a number or a literal.
  std::string values = "[";
  while (values.size() < 2 * page_size()) {
    values += R"({"na\u00e9me":"caf\u00e9 \ud83d\ude00 a\nb","s":"caf)"
              "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"
              R"(","n":-12345.5e3,"t":true,"z":null},)";
  }
  const std::string texts[] = {
      values + "1]",
      values + "1] x",
      values + "\"\xC3(\"]",
      values + R"("\ud800x"])",
      values,
  };
  const std::size_t windows[] = {1, 2, 3, 7, page_size() - 1, page_size(), page_size() + 1, std::size_t{1} << 20};
  for (const auto& text : texts) {
    const auto whole = parsed(text);
    for (const auto window : windows) {
      SCOPED_TRACE("window " + std::to_string(window) + ", text ending " + text.substr(text.size() - 6));
      ReadOnceBuffer buffer(text, window);
      std::istream stream(&buffer);
      EXPECT_EQ(parsed(stream), whole);
    }
  }
}

TEST(ReadOnceBuffer, GivesBackThePagesBehindTheWindowAndOnlyThose) {
  const auto page = page_size();
  std::string text(8 * page + 100, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const auto expected = text;
  const char* const start = text.data();
  ReadOnceBuffer buffer(std::move(text), 2 * page);
  std::istream stream(&buffer);

  std::string read(3 * page, '\0');
  stream.read(read.data(), static_cast<std::streamsize>(read.size()));

  const auto passed = residency(start, start + 2 * page);
  const auto ahead = residency(start + 2 * page, start + 8 * page);
  EXPECT_FALSE(passed.empty());
  EXPECT_TRUE(std::ranges::none_of(passed, [](bool resident) { return resident; })) << "the first window, passed";
  EXPECT_GE(ahead.size(), 5u);
  EXPECT_TRUE(std::ranges::all_of(ahead, [](bool resident) { return resident; })) << "the window and what follows";
  std::string rest(expected.size(), '\0');
  stream.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  rest.resize(static_cast<std::size_t>(stream.gcount()));
  EXPECT_EQ(read + rest, expected);
}

}  // namespace
}  // namespace tq::base
