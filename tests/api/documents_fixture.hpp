#pragma once

// A DocumentsClient over a Transport pointed at the fake firm service with its model of upload
// sessions and quarantine, retry delays shortened to a millisecond, and a folder for sources.

#include <tq/testing/fake_documents.hpp>
#include <tq/testing/temp_folder.hpp>

#include <filesystem>
#include <string>

#include "tq/api/api_client.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "transport_fixture.hpp"

namespace tq::api::testing {

class DocumentsTest : public TransportTest {
 protected:
  // A file of `contents`, then zeros up to `size` (a sparse tail) when that is larger.
  std::filesystem::path source(const std::string& name, const std::string& contents, std::uintmax_t size = 0) const {
    const auto path = folder.file(name);
    tq::testing::write_file(path, contents);
    if (size > contents.size()) std::filesystem::resize_file(path, size);
    return path;
  }

  // Opens a session through the client and answers its reply; fails the test when it cannot.
  UploadCreateResponse open_session(const std::string& file_name = "a.pdf") {
    UploadCreate create;
    create.folder_id = "f-1";
    create.file_name = file_name;
    create.channel = "drive";
    auto session = run_on_runtime(client.create_session(std::move(create)));
    EXPECT_TRUE(session) << session.error().to_string();
    return session.value_or(UploadCreateResponse{});
  }

  std::expected<Uploaded, ApiError> submit(PresignedPost target, std::filesystem::path path) {
    return run_on_runtime(client.submit_to_quarantine(std::move(target), std::move(path)));
  }

  tq::testing::FakeDocuments documents{firm, "/v1"};
  ApiClient api{transport};
  DocumentsClient client{api, std::chrono::milliseconds(1)};
  tq::testing::TempFolder folder;
};

}  // namespace tq::api::testing
