/*
 * Passes an envelope from a waiting caller to a worker thread that posts it with libcurl. send()
 * stores it under the lock and wakes run(), which takes it out, posts it without the lock, then
 * stores the outcome and wakes send(). Both directions share one condition variable, so each wait
 * tests its own condition.
 */
#include "logging/telemetry_reporter.hpp"

#include <curl/curl.h>

#include <memory>

#include "tq/base/http/trust.hpp"
#include "tq/base/version.hpp"

namespace tq::drived::telemetry {

namespace {

// Long enough for a slow endpoint, short enough that a crashing process is not held up.
constexpr long kPostTimeoutMs = 4'000;

void curl_init_once() {
  // The static runs the initialisation once however many reporters are made, and before the worker
  // of the first one starts.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;  // a failed init shows as the first post failing
}

// Returning the full size tells libcurl that the body was taken; a smaller number would fail the
// transfer, and without a callback the body would go to standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct HeaderList {
  curl_slist* head = nullptr;
  ~HeaderList() { curl_slist_free_all(head); }
  void add(const std::string& header) { head = curl_slist_append(head, header.c_str()); }
};

std::string auth_header(const Dsn& dsn) {
  return "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=tq-core/" +
         std::string(base::kCoreVersion) + ", sentry_key=" + dsn.public_key;
}

}  // namespace

Reporter::Reporter(Dsn dsn, ReportOptions options)
    : dsn_(std::move(dsn)), options_(std::move(options)) {
  curl_init_once();
  // Started last, when every member that run() reads is initialised.
  thread_ = std::thread([this] { run(); });
}

Reporter::~Reporter() {
  {
    // Set under the lock, so that the worker cannot miss the wake-up between testing its condition
    // and going to sleep.
    std::scoped_lock lock(state_lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool Reporter::send(std::string envelope, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_lock_);
  pending_ = std::move(envelope);
  auto ticket = ++handed_;
  changed_.notify_all();
  // The first envelope gets ticket 1, so a spurious wake-up that finds finished_ at 0 goes on
  // waiting.
  if (!changed_.wait_for(lock, timeout, [&] { return finished_ >= ticket; })) return false;
  return last_accepted_;
}

void Reporter::run() {
  std::unique_lock lock(state_lock_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    // A stop with an envelope still pending posts it first and returns on the next round.
    if (!pending_) return;
    auto envelope = std::move(*pending_);
    pending_.reset();
    // send() needs the lock to return from its wait, so holding it during the post would defeat
    // the timeout.
    lock.unlock();
    bool accepted = post(envelope);
    lock.lock();
    last_accepted_ = accepted;
    finished_ = handed_;
    changed_.notify_all();
  }
}

bool Reporter::post(const std::string& envelope) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return false;
  HeaderList headers;
  headers.add("Content-Type: application/x-sentry-envelope");
  headers.add(auth_header(dsn_));
  headers.add("Expect:");  // no 100-continue round trip while the process waits to end
  auto url = dsn_.envelope_url();
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // parse_dsn() also accepts http, but a post to such an address fails here.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kPostTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.head);
  // libcurl keeps the pointer without copying, so the envelope must outlive the transfer.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard_body);
  // The same trust as every other client of the core.
  const auto bundle = base::http::ca_bundle_from_environment();
  if (bundle) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle->c_str());
    // Clears libcurl's default certificate directory, which would otherwise count beside the
    // bundle.
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (curl_easy_perform(handle) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // libcurl also reports success for an answer such as 429, so the status decides; redirects are
  // not followed and count as refused.
  return status >= 200 && status < 300;
}

}  // namespace tq::drived::telemetry
