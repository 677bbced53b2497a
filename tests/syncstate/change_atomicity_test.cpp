// A change applied on its own is all or nothing, wherever among its writes it fails: inside a
// page's transaction, which goes on and commits without it, and on its own outside one.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

// Both use one fixed-width format, so comparing them as text orders them by time. Most cases give
// the change the root's own date, so the root needs no update; kLater is for the case that must
// redate it.
constexpr const char* kEarlier = "2024-05-01T00:00:00.000Z";
constexpr const char* kLater = "2024-06-01T00:00:00.000Z";

// Works on its own copy, so the same change can be built with different times.
ServerChange at(ServerChange change, const char* time) {
  change.snapshot.modified_at = time;
  return change;
}

// A client "acc" whose root already shows `time`.
void dated_client(Store& store, const char* time) {
  // The folder's arrival also creates the root of "acc" and dates it. A later change with the same
  // time then leaves the root alone, which keeps that write out of the case.
  ok(store.apply_change_atomic(at(created(NodeKind::folder, "acc", "first", "First"), time)));
}

// One place where a change can fail. `trigger` is the middle of a CREATE TRIGGER statement, from
// its timing to its WHEN clause, and the test supplies the rest.
struct FailingWrite {
  const char* name;
  std::function<void(Store&)> before;  // the rows the change meets
  const char* trigger;                 // the write that fails
  ServerChange change;
};

// The cases move the failure from a change's first write to later ones, where earlier writes have
// to be undone as well. Each trigger is narrow enough to let the writes before it pass.
std::vector<FailingWrite> failing_writes() {
  return {
      {"the item's row, its only write",
       [](Store& s) { dated_client(s, kEarlier); },
       "BEFORE INSERT ON nodes WHEN NEW.remote_id = 'doc'",
       at(created(NodeKind::document, "acc", "doc", "d.pdf"), kEarlier)},
      {"the item's row, after its client's new root",
       [](Store&) {},
       "BEFORE INSERT ON nodes WHEN NEW.remote_id = 'doc'",
       at(created(NodeKind::document, "acc", "doc", "d.pdf"), kEarlier)},
      {"the settling of the upload that promoted it, after its row",
       [](Store& s) {
         // The upload is already marked as promoted to "doc", so the arrival of that document's
         // row deletes the session, and the trigger refuses that delete.
         dated_client(s, kEarlier);
         ok(s.remember_upload("drive:doc", "u1", "aa", 1, 5));
         ok(s.mark_upload_promoted("drive:doc", "doc"));
       },
       "BEFORE DELETE ON upload_sessions",
       at(created(NodeKind::document, "acc", "doc", "d.pdf"), kEarlier)},
      {"the restamp of a namesake, after its row",
       [](Store& s) {
         // "D.PDF" and "d.pdf" differ just in case and share a name key, so the new document makes
         // its twin get a new stamp.
         dated_client(s, kEarlier);
         ok(s.apply_change_atomic(at(created(NodeKind::document, "acc", "twin", "D.PDF"), kEarlier)));
       },
       "BEFORE UPDATE ON nodes WHEN OLD.remote_id = 'twin'",
       at(created(NodeKind::document, "acc", "doc", "d.pdf"), kEarlier)},
      {"the client root's later date, after its row",
       [](Store& s) { dated_client(s, kEarlier); },
       "BEFORE UPDATE ON nodes WHEN OLD.kind = 'account_root'",
       at(created(NodeKind::document, "acc", "doc", "d.pdf"), kLater)},
      {"the contents it carries in from another client, after its row",
       [](Store& s) {
         // "moved" starts under client "old" with a child inside. The change names it under "acc",
         // so the child's row has to follow after the folder's own.
         dated_client(s, kEarlier);
         ok(s.apply_change_atomic(at(created(NodeKind::folder, "old", "moved", "Moved"), kEarlier)));
         ok(s.apply_change_atomic(at(created(NodeKind::document, "old", "child", "c.pdf", "moved"), kEarlier)));
       },
       "BEFORE UPDATE ON nodes WHEN OLD.remote_id = 'child'",
       at(change(ServerOp::metadata_changed, NodeKind::folder, "acc", "moved", snapshot("Moved")), kEarlier)},
  };
}

class ChangeAtomicityTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter runs the same cases once inside a transaction and once outside.
  bool in_transaction() const { return GetParam(); }

  StateResult<ChangeEffect> apply_failing(Store& store, const ServerChange& change) {
    if (!in_transaction()) return store.apply_change_atomic(change);
    StateResult<ChangeEffect> failed;
    // As a page whose change stalls: the transaction commits what it did without the change.
    ok(store.transaction([&](Store& s) -> StateResult<void> {
      // The error is kept aside and the callback reports success; returning the error would roll
      // back everything and hide writes the change had left behind.
      failed = s.apply_change_atomic(change);
      return {};
    }));
    return failed;
  }
};

TEST_P(ChangeAtomicityTest, ChangeFailingAtAnyOfItsWritesLeavesNoRowOrStampOfIt) {
  for (const auto& [name, before, trigger, change] : failing_writes()) {
    SCOPED_TRACE(name);
    StoreFile file;
    before(file.store());
    {
      // Installed after the setup, which must not be refused. ABORT undoes just the failing
      // statement and leaves earlier ones of the transaction in place, so the store itself has to
      // take those back.
      auto db = raw_connection(file.db());
      exec(db, std::string("CREATE TRIGGER refuse ") + trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // Taken after the setup, so a difference later can come from the failed change alone.
    const auto rows = every_row(file.db());

    auto failed = apply_failing(file.store(), change);

    ASSERT_FALSE(failed);
    // Shows that the trigger caused the failure, not some other error that would make the row
    // comparison meaningless.
    EXPECT_NE(failed.error().to_string().find("refused"), std::string::npos) << failed.error().to_string();
    EXPECT_EQ(every_row(file.db()), rows);
  }
}

INSTANTIATE_TEST_SUITE_P(InAndOutsideATransaction, ChangeAtomicityTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InATransaction" : "OnItsOwn"; });

}  // namespace
}  // namespace tq::syncstate::testing
