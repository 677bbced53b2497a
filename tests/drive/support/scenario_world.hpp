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
#include <map>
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

// A write the service refuses for good, in one folder under one name.
struct RefusedWrite {
  std::string folder_id;
  std::string name;
  // Its bytes, refused under any name they are sent under (a temporary one).
  std::string sha256;
  int status = 422;
};

// What the service refuses or delays, as the steps set it.
struct ServiceFaults {
  std::mutex mutex;
  int outage = 0;                                 // guarded by mutex; the status, 0: none
  std::chrono::milliseconds upload_delay{0};      // guarded by mutex
  std::vector<RefusedWrite> refused;              // guarded by mutex
  // One kind of call (call_kinds()) and how it is answered for a while: its status, 0 when the
  // connection is cut.
  std::optional<std::pair<std::string, int>> call_fault;  // guarded by mutex
  // By document id, the status every deletion, move and rename of it is refused for good.
  std::map<std::string, int> unremovable;  // guarded by mutex

  // Whether the service refuses edits for a while; call with the mutex held.
  bool busy() const { return outage != 0 || call_fault.has_value(); }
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
  std::string refused_removal(const Step& step);
  std::string held_write(const Step& step, std::size_t number);
  std::string release(const std::string& path, std::size_t number);
  // Unmounting with programs holding files open: each file is closed once the mount has gone.
  void unmount_cutting_writers();
  std::string clear_folder(const Step& step);
  std::string colleague(const Step& step, std::size_t number);
  // The colleague's change on the service, as FakeDrive takes it; what the folder should show
  // once the host hears of it is `colleague()`'s to wait for.
  std::string colleague_on_the_service(const Step& step, std::size_t number,
                                       const std::map<std::string, std::optional<ServiceDocument>>& tree);
  std::string colleague_on_a_folder(const Step& step, const std::map<std::string, std::optional<ServiceDocument>>& tree);
  // The folder at `path` on the service, made by a colleague when it is missing; none when its
  // parent is missing too.
  std::optional<std::string> folder_made_by_a_colleague(const std::string& path, std::size_t number);
  // A colleague's move of the item `id` at `path` into the folder `into`, of any client; false
  // when the service holds no such folder.
  bool move_on_the_service(const std::string& id, const std::string& path, const std::string& into);
  // Unmounts, and mounts again to serve the steps from `from` on.
  std::string remount_step(const std::vector<Step>& steps, std::size_t from);
  static std::chrono::milliseconds unmount_wait_for(const std::vector<Step>& steps, std::size_t from);

  // Writes through one descriptor as `flags` opens it; "" when every call succeeded, else
  // which failed and its errno.
  // Enters a write's outcome in the model: an answer refused for a while leaves the bytes
  // pending, to land later; any other failure leaves more than one outcome that keeps the rules.
  void wrote(const std::string& path, const std::string& answer, const std::string& bytes);
  std::string write_through(const std::string& path, int flags, const std::string& bytes, std::size_t cut_to);
  // Checks that stat's mtime moved past `before`, and keeps `before` to check again once the
  // write landed and after remounts.
  void mtime_moved(const std::string& path, const std::optional<timespec>& before, std::size_t number);
  // Checks, for each name whose last write the model still expects, that its mtime is past the
  // one before that write.
  void mtimes_stay_moved(const std::string& when);
  std::optional<timespec> mtime_of(const std::string& path) const;
  // Checks that the service holds what a close reported as saved.
  void told_saved(const std::string& path, const std::string& bytes, std::size_t number);

  void install_faults();
  std::optional<std::string> change_pass();
  // The service takes everything again and the host has sent what it owes; false when work
  // is still pending after a while.
  bool settle();
  Observed observe(bool replica_emptied);
  // Each listed name's size by lookup, and each name the model expects that a lookup finds.
  void look_up(Observed& observed) const;
  // How often each edit of one item was asked for.
  std::map<std::string, std::size_t> calls_per_item() const;
  std::map<std::string, std::optional<ServiceDocument>> service_tree() const;
  std::optional<std::string> folder_id_of(const std::string& path) const;
  std::vector<std::string> records(bool refused) const;
  // The deletions the host still owes the service, each as its record.
  std::vector<std::string> owed_deletions() const;
  std::int64_t upload_sessions() const;

  ScenarioModel model_;
  std::shared_ptr<ServiceFaults> faults_ = std::make_shared<ServiceFaults>();
  std::map<std::string, int> held_;  // path -> the descriptor a program holds it open with
  // By path, the mtime before the user's write of `bytes` there.
  struct Written {
    timespec before;
    std::string bytes;
    std::size_t step;
  };
  std::map<std::string, Written> written_;
  std::vector<std::string> broken_;
};

}  // namespace zarvel::drive::testing
