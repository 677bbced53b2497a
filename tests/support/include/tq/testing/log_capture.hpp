#pragma once

// Collects the events one log target writes while it is alive, every level included.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tq/base/log.hpp"

namespace tq::testing {

class LogCapture {
 public:
  struct Event {
    spdlog::level::level_enum level;
    std::string line;  // the message and its fields
  };

  explicit LogCapture(std::string_view target) : keep_registered_(target), logger_(spdlog::get(std::string(target))) {
    sink_ = std::make_shared<Sink>();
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
    std::vector<std::string> found;
    for (const auto& event : events()) {
      if (event.level == level && event.line.find(text) != std::string::npos) found.push_back(event.line);
    }
    return found;
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Event> events() {
      std::scoped_lock lock(mutex_);
      return events_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      events_.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<Event> events_;  // guarded by base_sink's mutex_
  };

  base::Logger keep_registered_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum previous_level_ = spdlog::level::info;
};

}  // namespace tq::testing
