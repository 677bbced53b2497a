#pragma once

// A model of the service's folders, installed on a FakeFirm:
//
//   GET  {prefix}/documents/folders?accountId=ID   {"folders":[...]}: the account's folders in
//                                                  the order they were added
//   POST {prefix}/documents/folders                creates a folder, answers {"id":"f-<n>"}
//
// `prefix` is the path of the Transport's base URL ("/v1" for "https://127.0.0.1:PORT/v1").
// A create names either a parent ({"parentId","name"}: the folder joins the parent's account)
// or an account ({"accountId","name","accessLevel"}: a top-level folder). It is refused with
// 409 when the same account already holds a folder of that name under the same parent (until
// allow_duplicate_names), names compared with ASCII letter case ignored, as a case-insensitive
// unique index of a database would; 404 when the parent is unknown; 400 when the body lacks a
// key. Each create request counts, whatever its answer: "f-<n>" numbers only the folders made.
//
// Every member may be called from any thread. The handlers keep the model alive after the
// FakeFolders is gone; install at most one per FakeFirm, until its reset() removes them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct FakeFolder {
  std::string id{};
  std::string account_id{};
  std::optional<std::string> parent_id{};  // none: at the account's top level
  std::string name{};
  bool is_default_client_upload = false;
  bool sealed = false;
  std::optional<std::string> access_level{};  // as a top-level create gave it

  friend bool operator==(const FakeFolder&, const FakeFolder&) = default;
};

class FakeFolders {
 public:
  FakeFolders(FakeFirm& firm, std::string api_prefix);
  FakeFolders(const FakeFolders&) = delete;
  FakeFolders& operator=(const FakeFolders&) = delete;
  ~FakeFolders();

  // A folder the service already holds, listed after those added before it.
  void seed(FakeFolder folder);
  // The `nth` create request from the start (1 for the first) is answered `status` with
  // `body`, and creates nothing.
  void fail_create(std::size_t nth, int status, std::string body = "the folder service failed");
  // From now on a create is not checked against the names already there: a service that lets
  // siblings share a name.
  void allow_duplicate_names();
  // Another client wins the race for the next create: its folder is made as asked, and the
  // request is answered 409.
  void race_next_create();

  // Copies, in the order they were added.
  std::vector<FakeFolder> folders() const;
  // The bodies of the create requests, in arrival order.
  std::vector<std::string> create_requests() const;

 private:
  struct Model;
  std::shared_ptr<Model> model_;
};

}  // namespace tq::testing
