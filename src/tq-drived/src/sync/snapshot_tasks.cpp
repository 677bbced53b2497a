#include "sync/snapshot_tasks.hpp"

#include <deque>
#include <exception>
#include <map>
#include <vector>

#include "tq/base/runtime.hpp"
#include "tq/base/sync.hpp"

namespace tq::drived {

namespace {

std::string failure_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "Unknown panic!";
  }
}

}  // namespace

// Lives as long as the longest of the set and its tasks; touched on the runtime thread only.
struct SnapshotTasks::Shared {
  std::deque<FinishedSnapshot> finished;
  base::Notifier ready;
  // The stop of each task still running, by its number. A task uses its signal's slot until
  // it has ended, so the signal must live that long.
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> running;
  std::uint64_t started = 0;
  std::size_t outstanding = 0;
};

SnapshotTasks::SnapshotTasks(GuardGateway& gateway) : gateway_(gateway), shared_(std::make_shared<Shared>()) {}

SnapshotTasks::~SnapshotTasks() { stop_all(); }

void SnapshotTasks::start(std::string client) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  const auto number = shared_->started++;
  shared_->running.emplace(number, signal);
  ++shared_->outstanding;
  auto fetch = [](GuardGateway& gateway, std::string client) -> Task<FinishedSnapshot> {
    auto outcome = co_await read_client_snapshot(gateway, client, Guard::skipped);
    co_return FinishedSnapshot{std::move(client), std::move(outcome)};
  }(gateway_, client);
  auto done = [shared = shared_, client, number](std::exception_ptr error, FinishedSnapshot finished) {
    // This handler runs inside the task's last step, which still uses the signal's slot: the
    // signal goes only once that step is over.
    auto ended = shared->running.extract(number);
    asio::post(base::Runtime::instance().executor(), [signal = std::move(ended.mapped())] {});
    if (error) {
      finished = FinishedSnapshot{client, std::unexpected(api::ApiError::network("populate task: " + failure_of(error)))};
    }
    shared->finished.push_back(std::move(finished));
    shared->ready.notify_one();
  };
  asio::co_spawn(base::Runtime::instance().executor(), std::move(fetch),
                 asio::bind_cancellation_slot(signal->slot(), std::move(done)));
}

std::size_t SnapshotTasks::outstanding() const { return shared_->outstanding; }

Task<FinishedSnapshot> SnapshotTasks::next() {
  while (shared_->finished.empty()) co_await shared_->ready.notified();
  auto finished = std::move(shared_->finished.front());
  shared_->finished.pop_front();
  --shared_->outstanding;
  co_return finished;
}

void SnapshotTasks::stop_all() {
  // Emitting may end a task at once; the copies keep every signal alive across the loop.
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
  for (const auto& [number, signal] : shared_->running) signals.push_back(signal);
  for (const auto& signal : signals) signal->emit(asio::cancellation_type::terminal);
}

}  // namespace tq::drived
