#include "curl_multi.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tq::base::http::detail {

namespace {

// The longest the thread sleeps without a reason, so that a stall is noticed in time.
constexpr int kIdleWaitMs = 1000;

}  // namespace

CurlMulti::CurlMulti() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start");
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("libcurl could not create its multi handle");
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tq-http");
    run();
  });
}

// Never destroyed: exchanges may be in flight when the process exits.
CurlMulti& CurlMulti::instance() {
  static auto* multi = new CurlMulti;
  return *multi;
}

void CurlMulti::start(std::shared_ptr<Exchange> exchange) {
  {
    std::scoped_lock lock(handover_mutex_);
    to_start_.push_back(std::move(exchange));
  }
  curl_multi_wakeup(multi_);
}

void CurlMulti::abandon(std::shared_ptr<Exchange> exchange) {
  {
    std::scoped_lock lock(handover_mutex_);
    to_abandon_.push_back(std::move(exchange));
  }
  curl_multi_wakeup(multi_);
}

void CurlMulti::run() {
  for (;;) {
    take_handovers();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    collect_finished();
    const int wait_ms = end_stalled();
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
}

void CurlMulti::take_handovers() {
  std::vector<std::shared_ptr<Exchange>> starting;
  std::vector<std::shared_ptr<Exchange>> abandoning;
  {
    std::scoped_lock lock(handover_mutex_);
    starting.swap(to_start_);
    abandoning.swap(to_abandon_);
  }
  const auto now = Exchange::Clock::now();
  for (auto& exchange : starting) {
    exchange->started(now);
    if (curl_multi_add_handle(multi_, exchange->handle()) != CURLM_OK) {
      exchange->finished(CURLE_OUT_OF_MEMORY);
      continue;
    }
    running_.emplace(exchange->handle(), std::move(exchange));
  }
  for (const auto& exchange : abandoning) {
    if (!running_.contains(exchange->handle())) continue;
    remove(exchange->handle());
    exchange->abandoned();
  }
}

void CurlMulti::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const CURLcode result = message->data.result;
    const auto found = running_.find(message->easy_handle);
    if (found == running_.end()) continue;
    auto exchange = found->second;
    remove(exchange->handle());
    exchange->finished(result);
  }
}

int CurlMulti::end_stalled() {
  const auto now = Exchange::Clock::now();
  std::vector<std::shared_ptr<Exchange>> stalled;
  auto wait = std::chrono::milliseconds(kIdleWaitMs);
  for (const auto& [handle, exchange] : running_) {
    if (exchange->stalled(now)) {
      stalled.push_back(exchange);
    } else if (auto deadline = exchange->stall_deadline()) {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
      wait = std::min(wait, until);
    }
  }
  for (const auto& exchange : stalled) {
    remove(exchange->handle());
    exchange->timed_out();
  }
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void CurlMulti::remove(CURL* handle) {
  curl_multi_remove_handle(multi_, handle);
  running_.erase(handle);
}

}  // namespace tq::base::http::detail
