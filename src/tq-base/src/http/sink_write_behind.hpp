#pragma once

// A response body handed to its sink on the blocking pool: the runtime thread only gathers what
// arrives, and libcurl is held back while the sink is behind. A sink may write files, so it
// never runs on the runtime thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tq/base/http/body.hpp"

namespace tq::base::http::detail {

class SinkWriteBehind {
 public:
  // One write for the blocking pool; answers the sink's refusal, if any.
  struct Job {
    std::shared_ptr<ResponseSink> sink;
    std::string bytes;

    std::optional<std::string> run() const;
  };

  enum class Take { taken, held_back, refused };

  explicit SinkWriteBehind(std::shared_ptr<ResponseSink> sink) : sink_(std::move(sink)) {}

  // libcurl's write callback: held_back while the sink is behind (libcurl offers the bytes
  // again once `resume` says so), refused once the sink refused.
  Take take(std::string_view chunk);
  // The write the pool should run now: none while one runs; a piece gathered, or with
  // `ending` whatever is left.
  std::optional<Job> next_job(bool ending);
  // A write's outcome, on the runtime thread.
  void land(std::optional<std::string> refusal);
  // Once after a write landed that `take` held bytes back for: libcurl may offer them again.
  bool resume();

  bool busy() const { return writing_; }
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::shared_ptr<ResponseSink> sink_;
  std::string gathered_;
  bool writing_ = false;
  bool held_back_ = false;
  std::optional<std::string> refusal_;
};

}  // namespace tq::base::http::detail
