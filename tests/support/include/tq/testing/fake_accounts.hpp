#pragma once

// A model of the service's client account list, installed on a FakeFirm:
//
//   POST {prefix}/accounts/list   {"tableKey": "crm.accounts", "limit", "search"?, "sort"?}:
//                                 {"rows": [{"id", "name", "displayName"?}]}, the accounts
//                                 whose name holds the search (ASCII case ignored), sorted by
//                                 name in the direction asked (ascending without "sort"), at
//                                 most `limit` of them
//
// `prefix` is the path of the Transport's base URL ("" for "https://127.0.0.1:PORT"). The model
// answers as the service would: a body that is not an object, another table, a "limit" outside
// 1..200, a "search" that is not a string or a sort by anything but "name" 400 with a problem
// body. Replies queued with queue_reply go out first, one per request, before the model answers
// again: for what the model would never send.
//
// Every member may be called from any thread; one lock guards the model and is never held while
// a reply is sent. The handler keeps the model alive after the FakeAccounts is gone; install at
// most one per FakeFirm, until its reset() removes it. What was asked is in the FakeFirm's
// journal.

#include <memory>
#include <string>

#include <tq/testing/fake_account.hpp>
#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

class FakeAccounts {
 public:
  FakeAccounts(FakeFirm& firm, std::string api_prefix);
  FakeAccounts(const FakeAccounts&) = delete;
  FakeAccounts& operator=(const FakeAccounts&) = delete;
  ~FakeAccounts();

  void add_account(FakeAccount account);
  // Answers the next request not yet answered by an earlier queued reply.
  void queue_reply(Reply reply);

 private:
  struct Model;
  std::shared_ptr<Model> model_;
};

}  // namespace tq::testing
