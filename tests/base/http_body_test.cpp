// Streamed request bodies and response sinks, which the client runs on the blocking pool,
// against the fake firm service: every byte in order whichever side is slower, a resend when a
// reused connection died under the request, and an ending only once the pool let go of them.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/temp_folder.hpp>
#include <tq/testing/test_ca.hpp>
#include <tq/testing/wait_until.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_test_support.hpp"

namespace tq::base::http {
namespace {

using namespace std::chrono_literals;
using testing::send;
using testing::test_settings;
using tq::testing::FakeFirm;
using tq::testing::Reply;

constexpr std::size_t kMiB = 1024 * 1024;

// Bytes that differ from their neighbours: a piece lost, repeated or out of order shows.
std::string pattern(std::size_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(((offset + i) * 2654435761u) >> 13);
  return bytes;
}

// A request body made as it is asked for, a millisecond a read: the network is ahead of it.
class SlowPatternReader final : public BodyReader {
 public:
  explicit SlowPatternReader(std::size_t size) : size_(size) {}

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    std::this_thread::sleep_for(1ms);
    const auto bytes = pattern(offset_, std::min(buffer.size(), size_ - offset_));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    offset_ += bytes.size();
    return bytes.size();
  }

  bool rewind() override {
    offset_ = 0;
    return true;
  }

 private:
  const std::size_t size_;
  std::size_t offset_ = 0;
};

// A sink whose first call holds the pool until `release` is set; `returned` counts the calls
// that returned.
struct GatedSink {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> returned = 0;

  static ResponseSink of(const std::shared_ptr<GatedSink>& gated) {
    return [gated](std::string_view) {
      if (gated->returned.load() == 0) {
        gated->entered.set_value();
        gated->gate.wait();
      }
      ++gated->returned;
      return true;
    };
  }
};

class HttpBodyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  std::string url(const std::string& target) const { return firm.base_url() + target; }

  FakeFirm firm;
  const Client client{test_settings()};
};

TEST_F(HttpBodyTest, ARequestBodySlowerThanTheNetworkArrivesWholeAndInOrder) {
  constexpr std::size_t size = 3 * kMiB + 17;
  for (const bool length_known : {true, false}) {
    SCOPED_TRACE(length_known ? "Content-Length" : "chunked");
    firm.reset();
    firm.always("POST", "/v1/upload", Reply{.status = 201});
    const StreamedBody body{std::make_shared<SlowPatternReader>(size),
                            length_known ? std::optional<std::uint64_t>(size) : std::nullopt};

    const auto outcome = send(client, Request{.method = Method::post, .url = url("/v1/upload"), .body = body});

    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->status, 201);
    const auto sent = firm.requests().at(0);
    EXPECT_TRUE(sent.body == pattern(0, size)) << "received " << sent.body.size() << " bytes";
  }
}

TEST_F(HttpBodyTest, AResponseBodyFasterThanItsSinkArrivesWholeAndInOrder) {
  constexpr std::size_t size = 8 * kMiB + 5;
  firm.always("GET", "/v1/content", Reply{.generate = pattern, .generated_size = size});
  auto received = std::make_shared<std::string>();
  const auto slow_sink = [received](std::string_view chunk) {
    std::this_thread::sleep_for(1ms);
    received->append(chunk);
    return true;
  };

  const auto outcome = send(client, Request{.url = url("/v1/content"), .sink = slow_sink});

  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_FALSE(outcome->body_failure);
  EXPECT_TRUE(*received == pattern(0, size)) << "received " << received->size() << " bytes";
}

// However far the sink was behind, its refusal ends the exchange: libcurl may be holding the
// body back and offer no further byte to refuse.
TEST_F(HttpBodyTest, ASinkThatRefusesLateEndsAnEndlessBody) {
  const auto zeros = [](std::size_t, std::size_t length) { return std::string(length, '\0'); };
  firm.always("GET", "/v1/endless", Reply{.generate = zeros, .generated_size = std::size_t{1} << 40});
  auto calls = std::make_shared<std::atomic<int>>(0);
  const auto late_refusal = [calls](std::string_view) {
    ++*calls;
    std::this_thread::sleep_for(100ms);
    return false;
  };

  const auto outcome = send(client, Request{.url = url("/v1/endless"), .sink = late_refusal});

  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  ASSERT_TRUE(outcome->body_failure.has_value());
  EXPECT_EQ(outcome->body_failure->kind, Failure::Kind::body);
  EXPECT_EQ(outcome->body_failure->text, "the response body could not be stored");
  EXPECT_EQ(calls->load(), 1);
}

TEST_F(HttpBodyTest, ABodyIsSentAgainWhenTheReusedConnectionDiesUnderTheRequest) {
  const tq::testing::TempFolder folder;
  const auto file = folder.file("body.bin");
  const auto contents = pattern(0, 700 * 1024);
  tq::testing::write_file(file, contents);
  struct Case {
    const char* name;
    std::variant<std::monostate, std::string, StreamedBody> body;
  };
  const std::vector<Case> cases = {
      {"in memory", contents},
      {"from a file", *segmented_body({BodySegment::contents_of(file)})},
      {"made as it goes", StreamedBody{std::make_shared<SlowPatternReader>(contents.size()), contents.size()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firm.reset();
    firm.always("GET", "/v1/me", Reply{.status = 200});
    firm.script("POST", "/v1/upload", Reply{.hang_up = true});
    firm.script("POST", "/v1/upload", Reply{.status = 204});
    // Leaves a kept-alive connection for the post.
    ASSERT_TRUE(send(client, Request{.url = url("/v1/me")}).has_value());

    const auto outcome = send(client, Request{.method = Method::post, .url = url("/v1/upload"), .body = c.body});

    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->status, 204);
    const auto posts = firm.requests_for("POST", "/v1/upload");
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& post : posts) EXPECT_TRUE(post.body == contents) << "sent " << post.body.size() << " bytes";
  }
}

// The caller owns the sink again once the await ended, so the ending waits for the piece the
// pool is writing; it comes once, as operation_aborted.
TEST_F(HttpBodyTest, CancellingWhileTheSinkWritesEndsOnceTheSinkReturned) {
  firm.always("GET", "/v1/content", Reply{.generate = pattern, .generated_size = 8 * kMiB});
  firm.always("GET", "/v1/me", Reply{.status = 200, .body = "still here"});
  const auto gated = std::make_shared<GatedSink>();
  const auto executor = Runtime::instance().executor();
  asio::cancellation_signal signal;
  std::promise<std::pair<std::exception_ptr, int>> ended;
  std::atomic<int> endings = 0;

  asio::co_spawn(executor, client.send(Request{.url = url("/v1/content"), .sink = GatedSink::of(gated)}),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, Outcome) {
                   if (++endings == 1) ended.set_value({error, gated->returned.load()});
                 }));
  gated->entered.get_future().wait();
  asio::post(executor, [&signal] { signal.emit(asio::cancellation_type::terminal); });
  auto ending = ended.get_future();
  EXPECT_EQ(ending.wait_for(200ms), std::future_status::timeout) << "ended while the sink was still writing";
  gated->release.set_value();
  const auto [error, sink_returns] = ending.get();

  EXPECT_EQ(sink_returns, 1);
  ASSERT_TRUE(error) << "the cancelled exchange completed";
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& aborted) {
    EXPECT_EQ(aborted.code(), asio::error::operation_aborted);
  }
  const auto after = send(client, Request{.url = url("/v1/me")});
  ASSERT_TRUE(after.has_value()) << after.error().text;
  EXPECT_EQ(after->body, "still here");
  EXPECT_EQ(gated->returned.load(), 1);
  EXPECT_EQ(endings.load(), 1);
}

// A piece the pool finished after the cancellation was asked for, but before the runtime came
// to act on it, must not set the sink going again: the cancellation counts from when it was
// asked for, however long the runtime was busy meanwhile.
TEST_F(HttpBodyTest, APieceLandingBehindACancellationGivesTheSinkNothingMore) {
  firm.always("GET", "/v1/content", Reply{.generate = pattern, .generated_size = 8 * kMiB});
  const auto gated = std::make_shared<GatedSink>();
  const auto executor = Runtime::instance().executor();
  asio::cancellation_signal signal;
  std::promise<std::exception_ptr> ended;

  asio::co_spawn(executor, client.send(Request{.url = url("/v1/content"), .sink = GatedSink::of(gated)}),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, Outcome) {
                   ended.set_value(error);
                 }));
  gated->entered.get_future().wait();
  // The runtime is held busy while the cancellation is asked for and the piece then lands.
  std::promise<void> busy;
  asio::post(executor, [held = busy.get_future()] { held.wait(); });
  asio::post(executor, [&signal] { signal.emit(asio::cancellation_type::terminal); });
  gated->release.set_value();
  ASSERT_TRUE(tq::testing::wait_until([&] { return gated->returned.load() == 1; }));
  std::this_thread::sleep_for(50ms);  // the pool hands the landing to the runtime
  busy.set_value();

  EXPECT_TRUE(ended.get_future().get()) << "the cancelled exchange completed";
  EXPECT_EQ(gated->returned.load(), 1);
}

}  // namespace
}  // namespace tq::base::http
