#pragma once

// Collects the events one log target, or every target, writes while it is alive, every level
// included.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tq/base/log.hpp"

namespace tq::testing {

struct LogEvent {
  spdlog::level::level_enum level;
  std::string line;  // the message and its fields
};

namespace detail {

class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogEvent> events() {
    std::scoped_lock lock(mutex_);
    return events_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    events_.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogEvent> events_;  // guarded by base_sink's mutex_
};

// The lines of `events` at `level` that contain `text`.
inline std::vector<std::string> lines_at(const std::vector<LogEvent>& events, spdlog::level::level_enum level,
                                         std::string_view text) {
  std::vector<std::string> found;
  for (const auto& event : events) {
    if (event.level == level && event.line.find(text) != std::string::npos) found.push_back(event.line);
  }
  return found;
}

}  // namespace detail

class LogCapture {
 public:
  using Event = LogEvent;

  explicit LogCapture(std::string_view target) : keep_registered_(target), logger_(spdlog::get(std::string(target))) {
    sink_ = std::make_shared<detail::CapturingSink>();
    logger_->sinks().push_back(sink_);
    previous_level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
  }

  ~LogCapture() {
    logger_->set_level(previous_level_);
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Event> events() const { return sink_->events(); }

  // The lines at `level` that contain `text`.
  std::vector<std::string> lines(spdlog::level::level_enum level, std::string_view text = {}) const {
    return detail::lines_at(events(), level, text);
  }

 private:
  base::Logger keep_registered_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<detail::CapturingSink> sink_;
  spdlog::level::level_enum previous_level_ = spdlog::level::info;
};

// Every target's events, also of targets first used while it is alive: every Logger writes
// through one shared sink, which this joins. Lowers the level of every logger to trace and puts
// back the global level when it ends.
class EveryTargetLogCapture {
 public:
  EveryTargetLogCapture()
      : distributor_(std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(
            spdlog::get(std::string(kProbe))->sinks().front())),
        previous_level_(spdlog::get_level()) {
    distributor_->add_sink(sink_);
    spdlog::set_level(spdlog::level::trace);
  }

  ~EveryTargetLogCapture() {
    spdlog::set_level(previous_level_);
    distributor_->remove_sink(sink_);
  }

  EveryTargetLogCapture(const EveryTargetLogCapture&) = delete;
  EveryTargetLogCapture& operator=(const EveryTargetLogCapture&) = delete;

  std::vector<LogEvent> events() const { return sink_->events(); }

  // The lines at `level` that contain `text`.
  std::vector<std::string> lines(spdlog::level::level_enum level, std::string_view text = {}) const {
    return detail::lines_at(events(), level, text);
  }

 private:
  static constexpr std::string_view kProbe = "tq_testing::log_capture";

  base::Logger probe_{kProbe};  // registered first, so that its sinks can be read
  std::shared_ptr<spdlog::sinks::dist_sink_mt> distributor_;
  std::shared_ptr<detail::CapturingSink> sink_ = std::make_shared<detail::CapturingSink>();
  spdlog::level::level_enum previous_level_;
};

}  // namespace tq::testing
