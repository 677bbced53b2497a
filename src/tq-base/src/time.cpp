/*
 * Converts between system clock time points and RFC 3339 text. Parsing runs in two stages: a
 * cursor over the text pulls out the date, clock, fraction and offset fields and checks their
 * ranges, then the fields are summed into seconds since the epoch and checked against what the
 * clock can hold. Formatting writes UTC, so an offset read from a text is applied and not kept.
 * Text that does not fit yields none.
 */
#include "tq/base/time.hpp"

#include <cstdint>

namespace tq::base {

namespace chrono = std::chrono;

namespace {

void append_number(std::string& out, std::uint64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

int fraction_digits(Rfc3339Fraction fraction, std::int64_t nanos) {
  switch (fraction) {
    case Rfc3339Fraction::none: return 0;
    case Rfc3339Fraction::millis: return 3;
    case Rfc3339Fraction::micros: return 6;
    case Rfc3339Fraction::nanos: return 9;
    case Rfc3339Fraction::as_needed: break;
  }
  // Only as_needed gets here: the shortest of 0, 3, 6 or 9 digits that loses nothing. 120'000'000
  // ns takes 3 digits, 1'500'000 takes 6 and 1'500 takes 9.
  if (nanos == 0) return 0;
  if (nanos % 1'000'000 == 0) return 3;
  if (nanos % 1'000 == 0) return 6;
  return 9;
}

// Reads the text left to right; every step answers false or none once the text stops fitting.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // Exactly `count` ASCII digits.
  std::optional<int> number(std::size_t count) {
    if (rest_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_digit(rest_[i])) return std::nullopt;
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }

  // One or more digits after the decimal point, as nanoseconds.
  std::optional<std::int64_t> fraction_nanos() {
    std::int64_t nanos = 0;
    std::size_t count = 0;
    for (; count < rest_.size() && is_digit(rest_[count]); ++count) {
      // Digits past the ninth are consumed but dropped, which truncates to the nanosecond and
      // keeps the value below 1'000'000'000.
      if (count < 9) nanos = nanos * 10 + (rest_[count] - '0');
    }
    if (count == 0) return std::nullopt;
    // Scales short fractions up: "5" is read as 5 with a count of 1, and eight multiplications
    // make it 500'000'000.
    for (auto i = count; i < 9; ++i) nanos *= 10;
    rest_.remove_prefix(count);
    return nanos;
  }

  // Takes the next character when it is one of `choices` and answers it.
  std::optional<char> one_of(std::string_view choices) {
    if (rest_.empty() || choices.find(rest_.front()) == std::string_view::npos) return std::nullopt;
    char taken = rest_.front();
    rest_.remove_prefix(1);
    return taken;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::string_view rest_;
};

struct Fields {
  chrono::year_month_day date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanos = 0;
  chrono::minutes offset{0};
};

std::optional<chrono::minutes> read_offset(Reader& reader) {
  auto sign = reader.one_of("Zz+-");
  if (!sign) return std::nullopt;
  if (*sign == 'Z' || *sign == 'z') return chrono::minutes{0};
  auto hours = reader.number(2);
  if (!hours || !reader.one_of(":")) return std::nullopt;
  auto minutes = reader.number(2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  auto offset = chrono::hours{*hours} + chrono::minutes{*minutes};
  // The sign covers hours and minutes together: "-05:30" gives -330 minutes, not -5 hours plus 30
  // minutes.
  return *sign == '-' ? -offset : offset;
}

std::optional<Fields> read_fields(std::string_view text) {
  Reader reader(text);
  auto year = reader.number(4);
  if (!year || !reader.one_of("-")) return std::nullopt;
  auto month = reader.number(2);
  if (!month || !reader.one_of("-")) return std::nullopt;
  auto day = reader.number(2);
  if (!day || !reader.one_of("Tt ")) return std::nullopt;
  auto hour = reader.number(2);
  if (!hour || !reader.one_of(":")) return std::nullopt;
  auto minute = reader.number(2);
  if (!minute || !reader.one_of(":")) return std::nullopt;
  auto second = reader.number(2);
  if (!second) return std::nullopt;
  std::optional<std::int64_t> nanos = 0;
  if (reader.one_of(".")) nanos = reader.fraction_nanos();
  if (!nanos) return std::nullopt;
  auto offset = read_offset(reader);
  if (!offset || !reader.at_end()) return std::nullopt;
  chrono::year_month_day date{chrono::year{*year}, chrono::month(*month), chrono::day(*day)};
  // ok() rejects days such as February 30. Second 60, a leap second, passes in any minute, and the
  // sum in parse_rfc3339 carries it over: 23:59:60Z becomes 00:00:00Z of the next day.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return Fields{date, *hour, *minute, *second, *nanos, *offset};
}

}  // namespace

std::string format_rfc3339(chrono::system_clock::time_point time, Rfc3339Fraction fraction,
                           Rfc3339Offset offset) {
  // Rounding down, not towards zero, keeps the time of day from 0 to under 24 hours before 1970
  // too: one second before the epoch is day -1 at 23:59:59.
  auto day = chrono::floor<chrono::days>(time);
  chrono::year_month_day date{day};
  chrono::hh_mm_ss clock{chrono::floor<chrono::nanoseconds>(time - day)};
  std::string out;
  append_number(out, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  out += '-';
  append_number(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_number(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_number(out, clock.hours().count(), 2);
  out += ':';
  append_number(out, clock.minutes().count(), 2);
  out += ':';
  append_number(out, clock.seconds().count(), 2);
  auto nanos = clock.subseconds().count();
  if (int digits = fraction_digits(fraction, nanos); digits > 0) {
    out += '.';
    // Drops the digits not asked for without rounding: 999'999'999 at 3 digits is divided by
    // 1'000'000 and prints 999, so a fraction cannot carry into the seconds.
    std::int64_t scale = 1;
    for (int i = digits; i < 9; ++i) scale *= 10;
    append_number(out, static_cast<std::uint64_t>(nanos / scale), digits);
  }
  out += offset == Rfc3339Offset::z ? "Z" : "+00:00";
  return out;
}

std::optional<chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
  auto fields = read_fields(text);
  if (!fields) return std::nullopt;
  // Local time minus its offset is UTC: 12:00 at +02:00 becomes 10:00, and the result may fall on
  // a neighbouring day.
  auto seconds = chrono::sys_days{fields->date}.time_since_epoch() + chrono::hours{fields->hour} +
                 chrono::minutes{fields->minute} + chrono::seconds{fields->second} - fields->offset;
  using Clock = chrono::system_clock;
  // One second of margin on each side leaves room for the fraction.
  auto earliest = chrono::ceil<chrono::seconds>(Clock::time_point::min().time_since_epoch()) +
                  chrono::seconds{1};
  auto latest = chrono::floor<chrono::seconds>(Clock::time_point::max().time_since_epoch()) -
                chrono::seconds{1};
  // Compared in whole seconds, before the cast to the clock's own ticks: with 64-bit nanosecond
  // ticks, a date in the year 9999 would overflow in that cast.
  if (seconds < earliest || seconds > latest) return std::nullopt;
  return Clock::time_point{chrono::duration_cast<Clock::duration>(seconds)} +
         chrono::duration_cast<Clock::duration>(chrono::nanoseconds{fields->nanos});
}

}  // namespace tq::base
