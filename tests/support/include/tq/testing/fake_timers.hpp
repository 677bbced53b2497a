#pragma once

// A model of the service's time tracking, installed on a FakeFirm:
//
//   GET   {prefix}/time-entries/timer            {"timer"}: the running entry, else the open
//                                                entry paused last, else null
//   POST  {prefix}/time-entries/timer/start      a running entry booked to the body's fields;
//                                                the running one is paused first
//   POST  {prefix}/time-entries/timer/pause      {"timeEntryId"}: pauses that entry
//   POST  {prefix}/time-entries/timer/resume     {"timeEntryId"}: runs it, pausing the other
//   POST  {prefix}/time-entries/timer/stop       {"timeEntryId"}: finishes it
//   GET   {prefix}/time-entries/timers           {"timers"}: the open entries, oldest first
//   GET   {prefix}/time-entries/timer/access     what set_access says ({"allowed": true} first)
//   POST  {prefix}/time-entries                  a finished entry logged by hand
//   PATCH {prefix}/time-entries/{id}             "accountId", "serviceId", "description" (null
//                                                clears), "billable"
//   PUT   {prefix}/time-entries/{id}/links       {"links"}: replaces the entry's job links; 204
//   GET   {prefix}/accounts/{id}                 {"id", "name", "displayName"?}
//
// `prefix` is the path of the Transport's base URL ("" for "https://127.0.0.1:PORT"). Ids in
// paths are percent-decoded. The model answers as the service would: an unknown entry or
// client 404 with a problem body; a command on a finished entry, or resuming a running one,
// 409; a body without what the endpoint needs 400; a manual entry without a positive duration
// or a "yyyy-mm-dd" date 422. A start without "category" books "client" when it names a client,
// else "admin". The model's clock starts at "2026-01-01T09:00:00Z" and moves only with
// advance(); a running entry's "durationSeconds" leaves out its segment in progress, as the
// service's does.
//
// Every member may be called from any thread; one lock guards the model and is never held while
// a reply is sent. The handlers keep the model alive after the FakeTimers is gone; install at
// most one per FakeFirm, until its reset() removes them. What was asked is in the FakeFirm's
// journal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/fake_account.hpp>
#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct FakeTimeEntry {
  std::string id{};  // "te-<n>" when the model makes it
  std::string state = "paused";  // "running", "paused" or "stopped"
  std::int64_t duration_seconds = 0;
  std::optional<std::string> started_at{};  // set while running
  std::optional<std::string> account_id{};
  std::optional<std::string> service_id{};
  std::optional<std::string> description{};
  std::optional<bool> billable{};
  std::optional<std::string> category{};
  std::optional<std::string> date{};  // entries logged by hand
  std::vector<std::string> job_ids{};  // the job links, in the order sent

  friend bool operator==(const FakeTimeEntry&, const FakeTimeEntry&) = default;
};

struct FakeTimerAccess {
  bool allowed = true;
  std::optional<std::string> reason{};
  std::optional<std::string> message{};
};

class FakeTimers {
 public:
  FakeTimers(FakeFirm& firm, std::string api_prefix);
  FakeTimers(const FakeTimers&) = delete;
  FakeTimers& operator=(const FakeTimers&) = delete;
  ~FakeTimers();

  // An entry the service already holds, after those added before it. A running one starts its
  // segment at the model's clock.
  void add_entry(FakeTimeEntry entry);
  void add_account(FakeAccount account);
  void set_access(FakeTimerAccess access);
  // Moves the model's clock on: a running entry runs this much longer.
  void advance(std::int64_t seconds);

  std::optional<FakeTimeEntry> entry(std::string_view id) const;
  // Every entry, finished ones included, in the order made.
  std::vector<FakeTimeEntry> entries() const;

 private:
  struct Model;
  std::shared_ptr<Model> model_;
};

}  // namespace tq::testing
