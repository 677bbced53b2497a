/*
 * Parses an internet date-time such as 2024-05-01T12:00:00Z into a UTC time point, strictly from
 * left to right. A Reader consumes fixed-width fields and separators, and the first mismatch ends
 * the parse with none. Ranges are checked after the whole text has been read, except those of the
 * offset, and text left over also fails.
 */
#include "tq/platform/iso8601_date_formatter.hpp"

#include <cctype>
#include <cstdint>

namespace tq::platform {

namespace {

using namespace std::chrono;

// Reads the text from left to right; every reading step fails by answering none.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Takes exactly `count` digits, leading zeros included, and consumes nothing on failure. Callers
  // ask for at most four, far from overflowing int.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text_[i]))) return std::nullopt;
      value = value * 10 + (text_[i] - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  bool literal(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }

  // One to nine digits after the decimal point, as nanoseconds.
  std::optional<std::int64_t> fraction_nanoseconds() {
    std::int64_t nanoseconds = 0;
    std::size_t count = 0;
    while (count < text_.size() && std::isdigit(static_cast<unsigned char>(text_[count]))) {
      if (count == 9) return std::nullopt;
      nanoseconds = nanoseconds * 10 + (text_[count] - '0');
      ++count;
    }
    if (count == 0) return std::nullopt;
    // Scales up to nine places: "25" reads as 25 with two digits, and seven multiplications make
    // 250000000.
    for (std::size_t i = count; i < 9; ++i) nanoseconds *= 10;
    text_.remove_prefix(count);
    return nanoseconds;
  }

  bool at_end() const { return text_.empty(); }
  bool next_is(char c) const { return !text_.empty() && text_.front() == c; }

 private:
  std::string_view text_;
};

// "Z", "+hh:mm" or "-hh:mm", as the offset to subtract from the local time.
std::optional<minutes> utc_offset(Reader& reader) {
  if (reader.literal('Z')) return minutes{0};
  int sign = 0;
  if (reader.literal('+')) sign = 1;
  else if (reader.literal('-')) sign = -1;
  else return std::nullopt;
  const auto hours_part = reader.digits(2);
  if (!hours_part || !reader.literal(':')) return std::nullopt;
  const auto minutes_part = reader.digits(2);
  if (!minutes_part || *hours_part > 23 || *minutes_part > 59) return std::nullopt;
  // For "-05:30" this is -330, and subtracting it moves a local 12:00 to 17:30 UTC.
  return minutes{sign * (*hours_part * 60 + *minutes_part)};
}

}  // namespace

std::optional<Date> date_from_internet_date_time(std::string_view text, FractionalSeconds fraction) {
  Reader reader(text);
  const auto y = reader.digits(4);
  if (!y || !reader.literal('-')) return std::nullopt;
  const auto mo = reader.digits(2);
  if (!mo || !reader.literal('-')) return std::nullopt;
  const auto d = reader.digits(2);
  if (!d || !reader.literal('T')) return std::nullopt;
  const auto h = reader.digits(2);
  if (!h || !reader.literal(':')) return std::nullopt;
  const auto mi = reader.digits(2);
  if (!mi || !reader.literal(':')) return std::nullopt;
  const auto s = reader.digits(2);
  if (!s) return std::nullopt;

  std::int64_t nanoseconds = 0;
  // The caller chooses one form: with a fraction required, a time of "12:00:00Z" fails, and
  // without it "12:00:00.5Z" does.
  if (fraction == FractionalSeconds::required) {
    if (!reader.literal('.')) return std::nullopt;
    const auto read = reader.fraction_nanoseconds();
    if (!read) return std::nullopt;
    nanoseconds = *read;
  } else if (reader.next_is('.')) {
    return std::nullopt;
  }
  const auto offset = utc_offset(reader);
  if (!offset || !reader.at_end()) return std::nullopt;

  // The calendar types accept out-of-range values, so ok() does the checking: 2023-02-29 is built
  // and then refused.
  const year_month_day day{year{*y}, month{static_cast<unsigned>(*mo)}, std::chrono::day{static_cast<unsigned>(*d)}};
  // Hour 24 and a leap second written as 60 are refused too.
  if (!day.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const auto local = sys_days{day} + hours{*h} + minutes{*mi} + seconds{*s} + std::chrono::nanoseconds{nanoseconds};
  return time_point_cast<Date::duration>(local - *offset);
}

}  // namespace tq::platform
