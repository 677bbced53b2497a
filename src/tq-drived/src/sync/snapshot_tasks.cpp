#include "sync/snapshot_tasks.hpp"

#include <deque>
#include <exception>
#include <map>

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
  std::map<std::string, std::shared_ptr<asio::cancellation_signal>> running;
  std::size_t outstanding = 0;
};

SnapshotTasks::SnapshotTasks(GuardGateway& gateway) : gateway_(gateway), shared_(std::make_shared<Shared>()) {}

SnapshotTasks::~SnapshotTasks() { stop_all(); }

void SnapshotTasks::start(std::string client) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  shared_->running.emplace(client, signal);
  ++shared_->outstanding;
  auto fetch = [](GuardGateway& gateway, std::string client) -> Task<FinishedSnapshot> {
    auto outcome = co_await read_client_snapshot(gateway, client, Guard::skipped);
    co_return FinishedSnapshot{std::move(client), std::move(outcome)};
  }(gateway_, client);
  auto done = [shared = shared_, client](std::exception_ptr error, FinishedSnapshot finished) {
    shared->running.erase(client);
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
  auto running = std::move(shared_->running);
  shared_->running.clear();
  for (auto& [client, signal] : running) signal->emit(asio::cancellation_type::terminal);
}

}  // namespace tq::drived
