// The local bus in a process that runs out of descriptors, run as a child so that the test
// process never does:
//   ipc_bus_short_of_descriptors <socket path> <spare descriptors> <first pause ms> <longest pause ms>
// Serves the bus at the socket path, pausing after a failed accept as the last two arguments
// say, and sends every message a client sends to every client.
// A message of the kind "run short" leaves the process room for only the spare descriptors;
// one of the kind "bye" ends it. Its log goes to standard error.

#include <sys/resource.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "tq/base/asio.hpp"
#include "tq/base/log.hpp"
#include "tq/base/log_outputs.hpp"
#include "tq/base/runtime.hpp"
#include "tq/base/task_group.hpp"
#include "tq/drived/ipc_bus.hpp"

namespace {

// The undefined-behaviour sanitizer reads an object's type the first time it meets that type
// through a pipe it opens, which fails once descriptors run out and then reads as a bad object.
// So what the bus does on a failed accept (log its error, pause) runs once while descriptors
// are plenty, as do a connection's start, lines and end, before the test asks to run short.
void meet_the_types_of_a_failed_accept() {
  const tq::base::Logger log("ipc_bus_short_of_descriptors");
  log.warn("the bus is about to run short of descriptors",
           {{"error", boost::system::error_code(EMFILE, boost::system::system_category()).message()}});
  // Paused as the bus's tasks are: in a task group, which can cancel the pause.
  const auto owner = std::make_shared<int>(0);
  std::promise<void> paused;
  tq::base::TaskGroup group;
  group.set_owner(owner);
  group.spawn("pause", [](std::promise<void>& done) -> tq::Task<void> {
    tq::asio::steady_timer pause(co_await tq::asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await pause.async_wait(tq::asio::use_awaitable);
    done.set_value();
  }(paused));
  paused.get_future().wait();
  group.stop_and_wait();
}

// Descriptors are handed out lowest first, so with the limit this far above the lowest free
// one, at most `spare` more can be opened.
bool leave_room_for(rlim_t spare, rlimit& before) {
  const int lowest_free = ::dup(STDIN_FILENO);
  if (lowest_free < 0 || ::getrlimit(RLIMIT_NOFILE, &before) != 0) return false;
  ::close(lowest_free);
  rlimit limit = before;
  limit.rlim_cur = static_cast<rlim_t>(lowest_free) + spare;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: ipc_bus_short_of_descriptors <socket path> <spare descriptors> <first pause ms> "
                 "<longest pause ms>\n");
    return 2;
  }
  // A test that fails leaves no client to say "bye"; the child must not outlive it for that.
  ::alarm(60);
  tq::base::install_log_outputs({.stderr_colour = false, .file = nullptr});
  meet_the_types_of_a_failed_accept();
  auto listener = tq::drived::IpcListener::bind(argv[1]);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().c_str());
    return 1;
  }
  const tq::drived::IpcAcceptBackoff backoff{.first = std::chrono::milliseconds(std::stoul(argv[3])),
                                            .longest = std::chrono::milliseconds(std::stoul(argv[4]))};
  auto [bus, incoming] = tq::drived::IpcBus::serve(std::move(*listener), argv[1], backoff);
  rlimit before{};
  for (;;) {
    auto message = tq::base::spawn_future(incoming.receive()).get();
    if (!message || message->kind == "bye") break;
    if (message->kind == "run short" && !leave_room_for(std::stoul(argv[2]), before)) {
      std::perror("cannot lower the descriptor limit");
      return 1;
    }
    bus.emit(std::move(*message));
  }
  // The leak check at exit needs descriptors of its own.
  if (before.rlim_cur != 0) ::setrlimit(RLIMIT_NOFILE, &before);
  return 0;
}
