/*
 * Attaches the real outputs to the shared distributor sink, once per process. Standard error is
 * always among them and is written directly; a file writer is optional and gets its lines through
 * a queue. Both use the same line layout, in UTC and with a level name of fixed width. The
 * distributor is the one the loggers already hold, so loggers created earlier reach the new
 * outputs too.
 */
#include "tq/base/log_outputs.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "log_distributor.hpp"
#include "tq/base/non_blocking_writer.hpp"

namespace tq::base {

namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    // The leading space pads the name to five characters, so that what follows lines up.
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    default: return "";
  }
}

class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    auto name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter to give each sink its own, and the pattern's custom flags are cloned
  // with it.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  spdlog::pattern_formatter::custom_flags flags;
  flags['*'] = std::make_unique<LevelFlag>();
  // %^ and %$ bound the coloured part, here just the level that the custom flag * prints.
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v",
                                                     spdlog::pattern_time_type::utc, "\n",
                                                     std::move(flags));
}

// Formats on the emitting thread and leaves the writing to the writer's own thread.
class QueuedLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueuedLineSink(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    // base_sink holds its mutex around this call, so the formatter serves one thread at a time.
    formatter_->format(msg, line);
    writer_->offer(std::string(line.data(), line.size()));  // a full queue drops the line
  }
  // Does nothing: a flush does not wait for lines still queued in the writer.
  void flush_() override {}

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

std::vector<spdlog::sink_ptr> sinks_for(const LogOutputs& outputs) {
  auto colour = outputs.stderr_colour ? spdlog::color_mode::always : spdlog::color_mode::never;
  std::vector<spdlog::sink_ptr> sinks{
      std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(colour)};
  if (outputs.file) sinks.push_back(std::make_shared<QueuedLineSink>(outputs.file));
  // A sink owns its formatter, so each gets a new one.
  for (auto& sink : sinks) sink->set_formatter(line_formatter());
  return sinks;
}

}  // namespace

bool install_log_outputs(const LogOutputs& outputs) {
  static std::atomic<bool> installed{false};
  // The exchange lets exactly one caller through, even when several race; later calls change
  // nothing and return false.
  if (installed.exchange(true)) return false;
  auto distributor = detail::log_distributor();
  distributor->set_sinks(sinks_for(outputs));
  // Every logger created from now on hands the shared sinks this formatter; it must be ours.
  spdlog::set_formatter(line_formatter());
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("spdlog", distributor));
  return true;
}

}  // namespace tq::base
