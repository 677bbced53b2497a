// A file of a GiB goes into quarantine without the client or the fake ever holding it whole.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <tq/testing/fake_documents.hpp>
#include <tq/testing/fresh_process.hpp>
#include <tq/testing/temp_folder.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tq/api/api_client.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using namespace std::chrono_literals;
using tq::testing::run_on_runtime;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr const char* kGiBOfZerosSha256 = "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";

std::uint64_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// AddressSanitizer parks freed blocks in a quarantine of 256 MiB by default, so every chunk of
// the stream would stay resident until that fills and the peak would show the quarantine, not
// the upload. The test runs in a process of its own with a 16 MiB quarantine; any other build
// ignores the variable.
tq::testing::EnvironmentChanges small_sanitizer_quarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  return {{"ASAN_OPTIONS", options + "quarantine_size_mb=16"}};
}

TEST(QuarantineMemory, AGibibyteGoesOutWithoutTheMemoryGrowingWithIt) {
  if (!tq::testing::in_fresh_process(small_sanitizer_quarantine())) return;
  tq::testing::trust_test_ca();
  tq::testing::FakeFirm firm;
  tq::testing::FakeDocuments documents(firm, "/v1");
  const ApiClient api(Transport(firm.base_url() + "/v1", testing::shortened_settings()));
  const DocumentsClient client(api, 1ms);
  const tq::testing::TempFolder folder;
  const auto upload = [&](const std::filesystem::path& path) {
    auto session = run_on_runtime(client.create_session(UploadCreate{.folder_id = "f-1",
                                                                       .file_name = "big.bin",
                                                                       .declared_size = 0,
                                                                       .channel = "drive",
                                                                       .settings = std::nullopt,
                                                                       .expected_account_id = std::nullopt}));
    EXPECT_TRUE(session);
    return run_on_runtime(client.submit_to_quarantine(session->quarantine, path));
  };
  // A small upload first, so that TLS, the connection pools and the threads of both sides are
  // set up before the peak is read.
  const auto small = folder.file("small.bin");
  tq::testing::write_file(small, std::string(300 * 1024, 'a'));
  ASSERT_TRUE(upload(small));
  // Sparse: the GiB costs the disk nothing and reads as zeros.
  const auto big = folder.file("big.bin");
  tq::testing::write_file(big, "");
  std::filesystem::resize_file(big, kGiB);
  const auto before = peak_resident_bytes();

  const auto sent = upload(big);

  const auto growth = peak_resident_bytes() - before;
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, (Uploaded{kGiBOfZerosSha256, kGiB}));
  const auto receipts = documents.receipts();
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[1].size, kGiB);
  EXPECT_EQ(receipts[1].sha256, kGiBOfZerosSha256);
  // The stream holds a 256 KiB chunk and the HTTP and TLS buffers of either side; a few tens of
  // MiB leave room for the allocators' caches and the sanitizer's quarantine.
  EXPECT_LT(growth, 64 * kMiB) << "peak resident memory grew by " << growth / kMiB << " MiB";
}

}  // namespace
}  // namespace tq::api
