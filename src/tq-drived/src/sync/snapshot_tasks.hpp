#pragma once

// The snapshot fetches of a seed, several in flight at once. Each runs as a task of its own on
// the runtime; the seed takes their results one by one as they finish. Whatever still runs is
// stopped when the set goes.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "sync/client_snapshot.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

class GuardGateway;

struct FinishedSnapshot {
  std::string client;
  // The task's own failure (an escaped exception or a cancellation) is an ApiError here.
  std::expected<ClientSnapshot, SnapshotFailure> outcome;
};

class SnapshotTasks {
 public:
  explicit SnapshotTasks(GuardGateway& gateway);
  // Stops the tasks that still run.
  ~SnapshotTasks();
  SnapshotTasks(const SnapshotTasks&) = delete;
  SnapshotTasks& operator=(const SnapshotTasks&) = delete;

  // Starts reading the client's snapshot, without the guard.
  void start(std::string client);
  // Tasks started whose result has not been taken yet.
  std::size_t outstanding() const;
  // The next result; only while something is outstanding.
  Task<FinishedSnapshot> next();
  void stop_all();

 private:
  struct Shared;
  GuardGateway& gateway_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tq::drived
