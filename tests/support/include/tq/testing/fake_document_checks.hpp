#pragma once

// The service's answers to the upload panel's questions before a row is filed, installed on a
// FakeFirm:
//
//   POST {prefix}/documents/identify                          {"results":[...]}: one result per
//                                                             file sent, in the order sent
//   GET  {prefix}/documents/duplicate?accountId=ID&sha256=HEX {"exists":...}: whether the
//                                                             client holds a document of that digest
//
// `prefix` is the path of the Transport's base URL ("/v1" for "https://127.0.0.1:PORT/v1").
// Identification answers each file with what answer_identify set for its key, else with no
// candidates and the name status "unavailable"; a file that names a client gets no client to
// fill in, as the service suggests one only for a row without a client. A body without a
// "files" array, or a file without "key", "fileName" or "text", is answered 400. The duplicate
// check reads both values form-decoded and compares them exactly; a missing one is answered
// 400; a document found answers its name, folder and upload time, none {"exists":false}.
//
// Every member may be called from any thread. The handlers keep the model alive after the
// FakeDocumentChecks is gone; install at most one per FakeFirm, until its reset() removes them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct FakeIdentifyReason {
  std::string kind{};
  std::string label{};
};

struct FakeIdentifyCandidate {
  std::string account_id{};
  std::string name{};
  std::string confidence = "likely";
  std::vector<FakeIdentifyReason> reasons{};
};

struct FakeIdentifyAnswer {
  std::vector<FakeIdentifyCandidate> candidates{};
  std::optional<std::string> auto_fill_account_id{};
  std::optional<std::string> suggested_name{};
  std::string name_status = "suggested";
};

// A document the service holds, as the duplicate check reports it.
struct FakeStoredDocument {
  std::string account_id{};
  std::string sha256{};
  std::string name{};
  std::string folder_id{};
  std::string folder_name{};
  std::string created_at{};  // RFC 3339
};

class FakeDocumentChecks {
 public:
  FakeDocumentChecks(FakeFirm& firm, std::string api_prefix);
  FakeDocumentChecks(const FakeDocumentChecks&) = delete;
  FakeDocumentChecks& operator=(const FakeDocumentChecks&) = delete;
  ~FakeDocumentChecks();

  // How a file of this key is answered from now on.
  void answer_identify(std::string key, FakeIdentifyAnswer answer);
  // A document the duplicate check finds from now on.
  void hold(FakeStoredDocument document);

 private:
  struct Model;
  std::shared_ptr<Model> model_;
};

}  // namespace tq::testing
