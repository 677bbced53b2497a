#pragma once

// The small firm the demo's service holds: a few clients with nested folders and documents whose
// bytes can be downloaded, among them names that differ only in letter case and names with ":"
// and "/". Uploads settle at once, as after a clean scan.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/fake_documents.hpp>
#include <tq/testing/fake_drive.hpp>
#include <tq/testing/fake_firm.hpp>

namespace zarvel::demo {

class DemoFirm {
 public:
  // Installs the firm's Drive and documents on `firm` under the API path `api_prefix`.
  DemoFirm(tq::testing::FakeFirm& firm, const std::string& api_prefix);

  // "3 clients, 9 folders, 11 documents".
  std::string summary() const;
  // A change made on the service's side: a new document in a client's folder. Answers its path
  // as "<client>/<folder>/<name>".
  std::string add_document_on_the_service();
  // The names of the documents in the folder at "<client>/<folder>[/<folder>...]", as the
  // service holds them; none when there is no such folder.
  std::optional<std::vector<std::string>> documents_in(std::string_view path) const;

 private:
  void add_document(const std::string& id, const std::string& client, const std::string& folder,
                    const std::string& name, const std::string& contents, bool read_only = false);
  void add_folder(const std::string& id, const std::string& client, const std::string& name,
                  const std::string& parent = {});

  tq::testing::FakeDocuments documents_;
  tq::testing::FakeDrive drive_;
  int changes_ = 0;
};

}  // namespace zarvel::demo
