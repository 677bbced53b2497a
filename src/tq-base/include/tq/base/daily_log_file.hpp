#pragma once

// The log file of the current UTC day: "<prefix>.yyyy-mm-dd" in one folder. The first line
// written after UTC midnight starts the next day's file; whenever a file is opened, the oldest
// files whose names begin with the prefix are removed so that at most `keep` remain.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tq::base {

class DailyLogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    std::string prefix = "tq-core.log";
    std::size_t keep = 14;
    // Tells the day; tests pass one that moves by whole days.
    Clock clock = [] { return std::chrono::system_clock::now(); };
  };

  // Opens today's file for appending, creating it with mode 0600. Fails with the system's
  // error when the folder is missing or not writable.
  static std::expected<std::unique_ptr<DailyLogFile>, std::error_code> open(
      std::filesystem::path folder, Options options);
  static std::expected<std::unique_ptr<DailyLogFile>, std::error_code> open(
      std::filesystem::path folder) {
    return open(std::move(folder), Options{});
  }

  ~DailyLogFile();
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Appends `line` as given to the file of the current day. Not thread-safe: one writer owns
  // the file. When the next day's file cannot be opened, lines keep going to the current one;
  // a failed write is dropped, as there is nowhere left to report it.
  void write(std::string_view line);

 private:
  DailyLogFile(std::filesystem::path folder, Options options);
  std::error_code open_day(std::chrono::sys_days day);
  void remove_oldest(const std::filesystem::path& current) const;

  std::filesystem::path folder_;
  Options options_;
  int fd_ = -1;
  std::chrono::sys_days day_{};
};

}  // namespace tq::base
