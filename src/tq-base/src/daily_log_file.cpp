/*
 * Appends log lines to one file per UTC day, named by the prefix, a dot and the date. `open` hands
 * out an object only once its first file is open, so `write` has a descriptor from the start.
 * `write` compares the clock's day with day_ and calls open_day when they differ, which also
 * removes surplus old files. Nothing here locks fd_ and day_, so calls to `write` must not
 * overlap.
 */
#include "tq/base/daily_log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tq/base/time.hpp"

namespace tq::base {

namespace fs = std::filesystem;

namespace {

// "yyyy-mm-dd"
std::string date_text(std::chrono::sys_days day) {
  return format_rfc3339(day, Rfc3339Fraction::none).substr(0, 10);
}

}  // namespace

DailyLogFile::DailyLogFile(fs::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {}

DailyLogFile::~DailyLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<DailyLogFile>, std::error_code> DailyLogFile::open(fs::path folder,
                                                                                 Options options) {
  std::unique_ptr<DailyLogFile> file(new DailyLogFile(std::move(folder), std::move(options)));
  auto today = std::chrono::floor<std::chrono::days>(file->options_.clock());
  if (auto error = file->open_day(today)) return std::unexpected(error);
  return file;
}

void DailyLogFile::write(std::string_view line) {
  auto today = std::chrono::floor<std::chrono::days>(options_.clock());
  // A failed open leaves day_ as it was, so the next line tries again.
  if (today != day_) open_day(today);  // on failure the current day's file goes on
  while (!line.empty()) {
    // One call may take only part of the line; the loop goes on with the rest, and gives the rest
    // up on an error other than EINTR.
    auto written = ::write(fd_, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::error_code DailyLogFile::open_day(std::chrono::sys_days day) {
  auto path = folder_ / (options_.prefix + "." + date_text(day));
  // O_APPEND lets a restart on the same day continue the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::system_category()};
  // The old file is closed only now that the new one is open, so a failure above leaves it in use.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day;
  remove_oldest(path);
  return {};
}

// Names carry the date, so name order is age order.
void DailyLogFile::remove_oldest(const fs::path& current) const {
  std::error_code error;
  std::vector<fs::path> older;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    std::error_code kind_error;
    if (path.filename().string().starts_with(options_.prefix) && path != current &&
        it->is_regular_file(kind_error)) {
      older.push_back(path);
    }
  }
  if (older.size() < options_.keep) return;
  std::ranges::sort(older);
  // `keep` counts the current file, which is not in `older`: with keep 7 and 7 older files, 7 - 6
  // = 1 is removed. Both 0 and 1 leave just the current file.
  auto surplus = older.size() - (options_.keep > 0 ? options_.keep - 1 : 0);
  for (std::size_t i = 0; i < surplus; ++i) fs::remove(older[i], error);
}

}  // namespace tq::base
