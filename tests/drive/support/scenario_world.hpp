#pragma once

// A randomized scenario played on the mounted Drive (MountFixture) over the fake service: the
// programs' operations as direct POSIX calls from this process (the host serves them from
// threads of its own), the service's faults through one refusal of the fake, the colleagues'
// changes through FakeDrive, and the host's remounts. Then the service settles and the rules
// are checked, after settling, after a remount and after a remount over an emptied replica.
//
// A world is made, played once and torn down; its outcome says everything a failing seed needs
// to be read: each step with what the mount answered, and each broken rule.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/mount_fixture.hpp"
#include "support/scenario_checks.hpp"
#include "support/scenario_model.hpp"
#include "support/scenario_steps.hpp"

namespace zarvel::drive::testing {

struct ScenarioOutcome {
  std::vector<std::string> steps;  // each step, what the mount answered
  std::vector<std::string> broken;
};

// What the service refuses or delays, as the steps set it.
struct ServiceFaults {
  std::mutex mutex;
  int outage = 0;                                 // guarded by mutex; the status, 0: none
  std::chrono::milliseconds upload_delay{0};      // guarded by mutex
  std::vector<std::pair<std::string, std::string>> refused;  // guarded by mutex; folder id, name
  // The bytes a refusal is for, refused under any name they are sent under (a temporary one).
  std::vector<std::string> refused_sha256;  // guarded by mutex
};

class ScenarioWorld : public MountFixture {
 public:
  // How long a new file waits after its close: none for even seeds, as tests set it; a short
  // hold for odd ones, as the Drive runs.
  static std::chrono::milliseconds creation_hold_of(std::uint64_t seed);

  // What the program's first test sets up for every world.
  using MountFixture::SetUpTestSuite;

  ScenarioOutcome play(std::uint64_t seed, const std::vector<Step>& steps);
  void TestBody() override {}
  void SetUp() override { MountFixture::SetUp(); }
  void TearDown() override;

 private:
  void serve_two_clients();
  std::string perform(const std::vector<Step>& steps, std::size_t index);
  std::string write_step(const Step& step, std::size_t number);
  std::string rename_step(const Step& step);
  std::string folder_step(const Step& step);
  std::string refused_write(const Step& step);
  std::string colleague(const Step& step);
  // Unmounts, and mounts again to serve the steps from `from` on.
  std::string remount_step(const std::vector<Step>& steps, std::size_t from);
  static std::chrono::milliseconds unmount_wait_for(const std::vector<Step>& steps, std::size_t from);

  // Writes through one descriptor as `flags` opens it; "" when every call succeeded, else
  // which failed and its errno.
  // Enters a write's outcome in the model: an answer refused for a while leaves the bytes
  // pending, to land later; any other failure leaves more than one outcome that keeps the rules.
  void wrote(const std::string& path, const std::string& answer, const std::string& bytes);
  std::string write_through(const std::string& path, int flags, const std::string& bytes, std::size_t cut_to);
  // Checks that stat's mtime moved past `before`.
  void mtime_moved(const std::string& path, const std::optional<timespec>& before, std::size_t number);
  std::optional<timespec> mtime_of(const std::string& path) const;
  // Checks that the service holds what a close reported as saved.
  void told_saved(const std::string& path, const std::string& bytes, std::size_t number);

  void install_faults();
  std::optional<std::string> change_pass();
  // The service takes everything again and the host has sent what it owes; false when work
  // is still pending after a while.
  bool settle();
  Observed observe(bool replica_emptied);
  std::map<std::string, std::optional<ServiceDocument>> service_tree() const;
  std::optional<std::string> folder_id_of(const std::string& path) const;
  std::vector<std::string> records(bool refused) const;
  // The deletions the host still owes the service, each as its record.
  std::vector<std::string> owed_deletions() const;
  std::int64_t upload_sessions() const;

  ScenarioModel model_;
  std::shared_ptr<ServiceFaults> faults_ = std::make_shared<ServiceFaults>();
  std::vector<std::string> broken_;
};

}  // namespace zarvel::drive::testing
