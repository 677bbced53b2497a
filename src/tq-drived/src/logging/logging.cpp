/*
 * Sets up where log lines go: to stderr, and through a non-blocking writer to a daily file when
 * that can be opened. The filter from the environment is applied before any output is installed.
 */
#include "tq/drived/logging.hpp"

#include <cstdio>
#include <cstdlib>

#include "tq/base/daily_log_file.hpp"
#include "tq/base/files.hpp"
#include "tq/base/log_filter.hpp"
#include "tq/base/log_outputs.hpp"

namespace tq::drived::logging {

namespace {

bool colour_allowed() {
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset, so colour stays allowed.
  return no_color == nullptr || *no_color == '\0';
}

}  // namespace

std::optional<WriterGuard> init(const std::filesystem::path& logs_dir) {
  base::apply_log_filter_from_env();
  // A folder that cannot be made shows up as the file failing to open just below.
  (void)base::create_private_directories(logs_dir);
  auto file = base::DailyLogFile::open(logs_dir);
  if (!file) {
    // Outputs are installed even without a file, so logging works on although the caller gets no
    // guard.
    base::install_log_outputs({.stderr_colour = colour_allowed(), .file = nullptr});
    std::fprintf(stderr,
                 "tq-core: file logging unavailable at %s (%s) \u2014 logging to stderr only\n",
                 logs_dir.c_str(), file.error().message().c_str());
    return std::nullopt;
  }
  auto writer = std::make_shared<base::NonBlockingWriter>(
      [file = std::shared_ptr<base::DailyLogFile>(std::move(*file))](std::string_view line) {
        file->write(line);
      });
  base::install_log_outputs({.stderr_colour = colour_allowed(), .file = writer});
  // The caller gets the same writer that the log outputs hold.
  return writer;
}

}  // namespace tq::drived::logging
