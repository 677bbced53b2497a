#include "tq/drived/ipc_bus.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tq/base/runtime.hpp"
#include "tq/testing/child_program.hpp"
#include "tq/testing/log_capture.hpp"
#include "tq/testing/temp_folder.hpp"
#include "tq/testing/wait_until.hpp"

namespace tq::drived {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A client as another process would be one: a blocking socket, reading whole lines.
class Client {
 public:
  explicit Client(const fs::path& socket_path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    const timeval patience{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  // The bytes sent: all of them unless the bus stopped taking them for longer than the
  // sending patience.
  std::size_t send(std::string_view text) const {
    std::size_t total = 0;
    while (total < text.size()) {
      const auto sent = ::send(fd_, text.data() + total, text.size() - total, MSG_NOSIGNAL);
      if (sent <= 0) break;
      total += static_cast<std::size_t>(sent);
    }
    return total;
  }

  // How long a send may make no progress; for ever by default.
  void set_sending_patience(std::chrono::seconds patience) const {
    const timeval limit{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  }

  void shut_down_sending() const { ::shutdown(fd_, SHUT_WR); }

  // The next line without its line feed; none at end of stream or after ten silent seconds.
  std::optional<std::string> read_line() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        auto line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char buffer[4096];
      const auto count = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (count <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // True when the bus closed the connection (rather than going silent).
  bool sees_end_of_stream() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
};

IpcMessage numbered(int n, std::size_t padding = 0) {
  return IpcMessage{1, "tick", {{"n", n}, {"pad", std::string(padding, 'x')}}};
}

class IpcBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = IpcListener::bind(socket_path_);
    ASSERT_TRUE(listener) << listener.error();
    auto served = IpcBus::serve(std::move(*listener), socket_path_);
    bus_.emplace(std::move(served.first));
    incoming_.emplace(std::move(served.second));
  }

  std::optional<IpcMessage> next_incoming() {
    auto receiving = base::spawn_future(incoming_->receive());
    if (receiving.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return receiving.get();
  }

  // Connects and waits until the bus serves the client: its greeting reached the host, so the
  // connection is subscribed to what is emitted from now on.
  std::unique_ptr<Client> greeted_client(const std::string& name) {
    auto client = std::make_unique<Client>(socket_path_);
    EXPECT_TRUE(client->connected());
    client->send(IpcMessage{1, "hello", name}.to_line());
    EXPECT_EQ(next_incoming(), (IpcMessage{1, "hello", name}));
    return client;
  }

  // Returns once every message emitted so far has reached the broadcast channel.
  static void settle() { base::spawn_future([]() -> Task<void> { co_return; }()).get(); }

  testing::TempFolder temp_;
  fs::path socket_path_ = temp_.path() / "bus" / "core.sock";
  std::optional<IpcBus> bus_;
  std::optional<IpcIncoming> incoming_;
};

TEST_F(IpcBusTest, EveryConnectedClientGetsLaterEmitsInOrder) {
  auto first = greeted_client("first");
  bus_->emit(numbered(1));
  auto second = greeted_client("second");
  bus_->emit(numbered(2));
  bus_->emit(numbered(3));

  for (int n : {1, 2, 3}) EXPECT_EQ(first->read_line().value_or("") + "\n", numbered(n).to_line());
  // The second client came after the first emit, which it never sees.
  for (int n : {2, 3}) EXPECT_EQ(IpcMessage::from_line(second->read_line().value_or("")), numbered(n));

  first->close();
  bus_->emit(numbered(4));
  bus_->emit(numbered(5));
  for (int n : {4, 5}) EXPECT_EQ(IpcMessage::from_line(second->read_line().value_or("")), numbered(n));
}

TEST_F(IpcBusTest, ForwardsWellFormedLinesAndSkipsTheRestWithoutClosing) {
  const tq::testing::LogCapture log("tq_drived::ipc");
  auto client = greeted_client("c");
  const std::string valid_a = IpcMessage{1, "a", {{"x", 1}}}.to_line();
  const std::string valid_b = IpcMessage{1, "b", {1, 2}}.to_line();
  client->send("{\"v\":1,\"kind\":\"\xff\",\"payload\":{}}\n");
  client->send("not json\n{\"v\":2,\"kind\":\"k\",\"payload\":{}}\n");
  client->send("{\"v\":1,\"kind\":\"k\"}\n\n" + valid_a.substr(0, valid_a.size() - 1) + "\r\n");
  // One line across two writes, split inside the JSON.
  client->send(valid_b.substr(0, 9));
  client->send(valid_b.substr(9));

  EXPECT_EQ(next_incoming(), (IpcMessage{1, "a", {{"x", 1}}}));
  EXPECT_EQ(next_incoming(), (IpcMessage{1, "b", {1, 2}}));
  bus_->emit(numbered(1));
  EXPECT_EQ(IpcMessage::from_line(client->read_line().value_or("")), numbered(1));
  EXPECT_EQ(log.lines(spdlog::level::warn, "not UTF-8").size(), 1u);
}

TEST_F(IpcBusTest, ALineAtTheLimitPassesAndALongerOneEndsOnlyItsConnection) {
  const std::string head = "{\"v\":1,\"kind\":\"big\",\"payload\":\"";
  const std::string tail = "\"}";
  const std::string at_limit = head + std::string(kIpcMaxLineBytes - head.size() - tail.size(), 'y') + tail;
  ASSERT_EQ(at_limit.size(), kIpcMaxLineBytes);

  auto bystander = greeted_client("bystander");
  auto sender = greeted_client("sender");
  sender->send(at_limit + "\r\n");
  const auto big = next_incoming();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->payload.get<std::string>().size(), kIpcMaxLineBytes - head.size() - tail.size());

  for (const std::string& overlong : {"z" + at_limit + "\n", std::string(kIpcMaxLineBytes + 2, 'z')}) {
    auto client = greeted_client("overlong");
    client->send(overlong);
    EXPECT_TRUE(client->sees_end_of_stream()) << overlong.size();
  }

  bus_->emit(numbered(7));
  EXPECT_EQ(IpcMessage::from_line(bystander->read_line().value_or("")), numbered(7));
  bystander->send(IpcMessage{1, "still", nullptr}.to_line());
  EXPECT_EQ(next_incoming(), (IpcMessage{1, "still", nullptr}));
}

TEST_F(IpcBusTest, ASlowClientLosesTheOldestAndIsToldHowMany) {
  const tq::testing::LogCapture log("tq_drived::ipc");
  auto slow = greeted_client("slow");
  constexpr int kEmitted = 3000;
  for (int n = 0; n < kEmitted; ++n) bus_->emit(numbered(n, 1000));
  settle();

  std::vector<int> received;
  while (received.empty() || received.back() != kEmitted - 1) {
    const auto line = slow->read_line();
    ASSERT_TRUE(line) << "stopped after " << received.size();
    const auto message = IpcMessage::from_line(*line);
    ASSERT_TRUE(message);
    received.push_back(message->payload.at("n").get<int>());
  }

  // The emitter outran the client: each loss is one warning, in order, and what arrived around
  // it is unbroken.
  std::vector<int> missed;
  for (const auto& warning : log.lines(spdlog::level::warn, "ipc: consumer fell behind")) {
    const auto at = warning.find("missed=");
    ASSERT_NE(at, std::string::npos) << warning;
    missed.push_back(std::stoi(warning.substr(at + 7)));
  }
  ASSERT_FALSE(missed.empty());
  std::vector<int> gaps;
  int expected = 0;
  for (int n : received) {
    if (n != expected) gaps.push_back(n - expected);
    expected = n + 1;
  }
  EXPECT_EQ(gaps, missed);
  EXPECT_EQ(static_cast<int>(received.size()) + std::accumulate(missed.begin(), missed.end(), 0), kEmitted);
  // The last loss leaves the client the newest messages the channel held.
  EXPECT_GE(received.size(), 256u);
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(IpcBusTest, AClientThatHangsUpIsReleasedAtOnceAndOneThatStopsSendingStillHears) {
  const auto before = open_descriptors();
  for (int n = 0; n < 20; ++n) greeted_client("brief");
  // No emit follows, which would have found them gone.
  EXPECT_TRUE(tq::testing::wait_until([&] { return open_descriptors() <= before; }, 10s))
      << open_descriptors() - before << " descriptors held";

  auto listener_only = greeted_client("listener");
  listener_only->shut_down_sending();
  bus_->emit(numbered(1));
  EXPECT_EQ(IpcMessage::from_line(listener_only->read_line().value_or("")), numbered(1));
}

TEST_F(IpcBusTest, AClientThatStopsSendingHearsUntilItHangsUpAndIsReleasedThen) {
  auto staying = greeted_client("staying");
  staying->shut_down_sending();
  const auto before = open_descriptors();
  std::vector<std::unique_ptr<Client>> leaving;
  for (int n = 0; n < 20; ++n) {
    leaving.push_back(greeted_client("leaving"));
    leaving.back()->shut_down_sending();
  }
  // Heard after the end of their input, which the bus has read by now.
  bus_->emit(numbered(1));
  for (auto& client : leaving) EXPECT_EQ(IpcMessage::from_line(client->read_line().value_or("")), numbered(1));

  leaving.clear();
  // No emit follows, which would have found them gone.
  EXPECT_TRUE(tq::testing::wait_until([&] { return open_descriptors() <= before; }, 10s))
      << open_descriptors() - before << " descriptors held";
  bus_->emit(numbered(2));
  for (int n : {1, 2}) EXPECT_EQ(IpcMessage::from_line(staying->read_line().value_or("")), numbered(n));
}

TEST_F(IpcBusTest, AClientWaitsWhileTheHostIsBehindAndLosesNothing) {
  // More than the backlog, the lines being read and the socket's buffers together hold.
  constexpr int kLines = 18;
  std::string flood;
  for (int n = 0; n < kLines; ++n) flood += numbered(n, 256 * 1024).to_line();
  auto client = greeted_client("flood");

  // The host takes nothing for now: the bus keeps a bounded backlog, and the client stalls.
  client->set_sending_patience(1s);
  const auto sent = client->send(flood);
  EXPECT_LT(sent, kIpcMaxUnreadBytes + kIpcMaxLineBytes + (std::size_t{1} << 20));

  client->set_sending_patience(0s);
  std::jthread rest([&] { client->send(std::string_view(flood).substr(sent)); });
  for (int n = 0; n < kLines; ++n) {
    const auto message = next_incoming();
    ASSERT_TRUE(message) << "stopped after " << n;
    EXPECT_EQ(message->payload.at("n"), n);
  }
}

TEST_F(IpcBusTest, DroppingTheBusEndsItsConnectionsWithoutAnError) {
  const tq::testing::EveryTargetLogCapture log;
  auto talking = greeted_client("talking");
  auto listening = greeted_client("listening");
  listening->shut_down_sending();
  bus_->emit(numbered(1));
  for (auto* client : {talking.get(), listening.get()}) {
    EXPECT_EQ(IpcMessage::from_line(client->read_line().value_or("")), numbered(1));
  }

  bus_.reset();
  EXPECT_TRUE(talking->sees_end_of_stream());
  EXPECT_TRUE(listening->sees_end_of_stream());
  EXPECT_FALSE(Client(socket_path_).connected());
  // The stop cancelled what the connections were waiting for, which is no fault.
  EXPECT_EQ(log.lines(spdlog::level::err), std::vector<std::string>{});
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The counts of the streaks of failed accepts that ended, as logged.
std::vector<std::uint64_t> streaks_logged(const std::string& log) {
  std::vector<std::uint64_t> counts;
  constexpr std::string_view kCount = "failures=";
  for (auto at = log.find("ipc accepts again"); at != std::string::npos; at = log.find("ipc accepts again", at + 1)) {
    const auto count = log.find(kCount, at);
    if (count != std::string::npos) counts.push_back(std::stoull(log.substr(count + kCount.size())));
  }
  return counts;
}

TEST(IpcBusShortOfDescriptors, KeepsAcceptingOnceDescriptorsAreFreeAgain) {
  const tq::testing::TempFolder temp;
  const auto socket_path = temp.path() / "bus" / "core.sock";
  const auto log = temp.path() / "bus.log";
  constexpr int kSpare = 4;
  // Pauses of 1 ms, doubling up to 20 ms.
  tq::testing::RunningChild bus({.program = TQ_IPC_BUS_SHORT_OF_DESCRIPTORS,
                                 .arguments = {socket_path.string(), std::to_string(kSpare), "1", "20"},
                                 .error_file = log});
  ASSERT_TRUE(tq::testing::wait_until([&] { return Client(socket_path).connected(); }, 10s));
  const auto round_trip = [&](const IpcMessage& message) {
    Client client(socket_path);
    client.send(message.to_line());
    EXPECT_EQ(IpcMessage::from_line(client.read_line().value_or("")), message) << tq::testing::read_file(log);
  };
  round_trip(IpcMessage{1, "hello", "first"});
  round_trip(IpcMessage{1, "run short", nullptr});

  // More clients than the bus has descriptors left: those past them wait in the backlog.
  std::vector<std::unique_ptr<Client>> crowd;
  for (int n = 0; n < 2 * kSpare; ++n) crowd.push_back(std::make_unique<Client>(socket_path));
  ASSERT_TRUE(tq::testing::wait_until(
      [&] { return tq::testing::read_file(log).find("ipc accept failed") != std::string::npos; }, 10s))
      << tq::testing::read_file(log);
  // Long enough for a few dozen attempts at the longest pause.
  std::this_thread::sleep_for(500ms);
  crowd.clear();

  round_trip(IpcMessage{1, "hello", "late"});
  Client(socket_path).send(IpcMessage{1, "bye", nullptr}.to_line());
  const auto outcome = bus.wait();
  EXPECT_TRUE(outcome.succeeded()) << outcome.status() << ": " << outcome.err;
  // Each streak of failures is logged as it starts, and with its count once it ends; the
  // pauses grow, so that the half second short of descriptors took a few dozen attempts, not
  // hundreds.
  const auto streaks = streaks_logged(outcome.err);
  ASSERT_FALSE(streaks.empty()) << outcome.err;
  EXPECT_EQ(occurrences(outcome.err, "ipc accept failed"), streaks.size()) << outcome.err;
  const auto longest = *std::ranges::max_element(streaks);
  EXPECT_GE(longest, 10u) << outcome.err;
  EXPECT_LE(longest, 100u) << outcome.err;
  EXPECT_NE(outcome.err.find("Too many open files"), std::string::npos) << outcome.err;
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 0777;
}

TEST(IpcListener, TheSocketIsPrivateToItsUser) {
  const tq::testing::TempFolder temp;
  const auto socket_path = temp.path() / "new" / "core.sock";
  {
    auto listener = IpcListener::bind(socket_path);
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(mode_of(socket_path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(socket_path), 0600u);
  }
  // A socket left behind by an earlier run is replaced.
  auto again = IpcListener::bind(socket_path);
  ASSERT_TRUE(again) << again.error();
  auto [bus, incoming] = IpcBus::serve(std::move(*again), socket_path);
  EXPECT_TRUE(Client(socket_path).connected());
}

TEST(IpcListener, RefusesAFolderOthersCanEnterAndAFileInTheWay) {
  const tq::testing::TempFolder temp;
  const auto shared = temp.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const auto in_shared = IpcListener::bind(shared / "core.sock");
  ASSERT_FALSE(in_shared);
  EXPECT_NE(in_shared.error().find("other users"), std::string::npos) << in_shared.error();
  EXPECT_FALSE(fs::exists(shared / "core.sock"));

  const auto own = temp.path() / "own";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all);
  tq::testing::write_file(own / "core.sock", "keep me");
  EXPECT_FALSE(IpcListener::bind(own / "core.sock"));
  EXPECT_EQ(tq::testing::read_file(own / "core.sock"), "keep me");
}

}  // namespace
}  // namespace tq::drived
