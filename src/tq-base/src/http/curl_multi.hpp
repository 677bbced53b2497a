#pragma once

// The HTTP thread: one libcurl multi handle, and with it one connection pool, for every Client
// of the process. Exchanges are handed over from any thread; the thread adds them to the multi
// handle, drives them with curl_multi_poll and reports each ending through the exchange.

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "exchange.hpp"

typedef void CURLM;

namespace tq::base::http::detail {

class CurlMulti {
 public:
  // Created on first use; lives until the process ends.
  static CurlMulti& instance();

  // Any thread.
  void start(std::shared_ptr<Exchange> exchange);
  // Any thread. An exchange still running leaves the multi handle and reports itself
  // abandoned; one that already ended is left alone.
  void abandon(std::shared_ptr<Exchange> exchange);

  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

 private:
  CurlMulti();

  void run();
  void take_handovers();
  void collect_finished();
  // Ends the stalled exchanges; answers how long the thread may wait for the next stall.
  int end_stalled();
  void remove(CURL* handle);

  CURLM* multi_;

  std::mutex handover_mutex_;
  std::vector<std::shared_ptr<Exchange>> to_start_;    // guarded by handover_mutex_
  std::vector<std::shared_ptr<Exchange>> to_abandon_;  // guarded by handover_mutex_

  std::unordered_map<CURL*, std::shared_ptr<Exchange>> running_;  // HTTP thread only
  std::thread thread_;
};

}  // namespace tq::base::http::detail
