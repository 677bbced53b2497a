// A 256 MiB file posted to the fake service's quarantine: with DocumentsClient's
// submit_to_quarantine (streamed from the file, hashed on the way), and with the curl command
// (`curl -F ... -F file=@...`, the same text fields) to the same endpoint, in the same run.
// Prints the ratio of the two mean times at the end.

#include <benchmark/benchmark.h>

#include <tq/testing/child_program.hpp>
#include <tq/testing/fake_documents.hpp>
#include <tq/testing/fake_firm.hpp>
#include <tq/testing/temp_folder.hpp>
#include <tq/testing/test_ca.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tq/api/api_client.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/base/runtime.hpp"

namespace {

// 268,435,456 bytes. Keep it a multiple of the 1 MiB block that Fixture writes, since the file
// grows by whole blocks and its size is checked against this constant.
constexpr std::size_t kFileSize = 256 * 1024 * 1024;

// Members are initialised in the order they are declared: documents and api need firm, and file
// needs folder, so the order must stay.
struct Fixture {
  tq::testing::FakeFirm firm;
  tq::testing::FakeDocuments documents{firm, "/v1"};
  tq::api::ApiClient api{tq::api::Transport(firm.base_url() + "/v1")};
  tq::testing::TempFolder folder;
  std::filesystem::path file = folder.file("upload.bin");

  Fixture() {
    std::ofstream out(file, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    // Keeps bits 13 to 20 of the product, which gives a varied block that is the same in every
    // run: i = 0 gives 0 and i = 1 gives 187. The block is then written 256 times.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::size_t written = 0; written < kFileSize; written += block.size()) out << block;
  }
};

// Made on first use and shared by both benchmarks, so they send the same file to the same service.
// In each benchmark the first call falls outside the timed stretch, so writing the file is not
// measured.
Fixture& fixture() {
  static auto* made = new Fixture;
  return *made;
}

// Opens a new upload session and waits for it. Each upload takes its own, and callers do this with
// the timing paused.
tq::api::UploadCreateResponse open_session() {
  tq::api::UploadCreate create;
  create.folder_id = "f-1";
  create.file_name = "upload.bin";
  create.declared_size = kFileSize;
  create.channel = "drive";
  const tq::api::DocumentsClient client(fixture().api);
  auto session = tq::base::spawn_future(client.create_session(std::move(create))).get();
  if (!session) throw std::runtime_error(session.error().to_string());
  return std::move(*session);
}

struct Timed {
  double seconds = 0;
  std::int64_t uploads = 0;
  // Needs at least one recorded upload, or it divides by zero; main looks for the entry before
  // asking.
  double mean() const { return seconds / static_cast<double>(uploads); }
};
std::map<std::string, Timed> timed;  // per way of uploading, over every repetition

// Called once per repetition, after the loop. The benchmark function runs anew for each
// repetition, so the sums are kept in timed: 3 repetitions of 3 iterations make 9 uploads. The
// name must be one of the keys main looks up.
void record(benchmark::State& state, const char* name, double seconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  timed[name].seconds += seconds;
  timed[name].uploads += state.iterations();
}

void SubmitToQuarantine(benchmark::State& state) {
  const tq::api::DocumentsClient client(fixture().api);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = open_session().quarantine;
    state.ResumeTiming();
    // A second stopwatch beside the library's own, whose total feeds the ratio printed by main.
    const auto start = std::chrono::steady_clock::now();
    auto sent = tq::base::spawn_future(client.submit_to_quarantine(std::move(target), fixture().file)).get();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sent || sent->size != kFileSize) throw std::runtime_error("submit_to_quarantine failed");
  }
  record(state, "client", total);
}

void CurlCommand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto target = open_session().quarantine;
    // The response body is thrown away and -w prints the status code, so the child's output is the
    // bare code that is compared with 204 below.
    std::vector<std::string> arguments = {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                          tq::testing::TestCa::instance().ca_certificate().string()};
    for (const auto& [name, value] : target.fields) arguments.insert(arguments.end(), {"-F", name + "=" + value});
    // curl sends the parts in argument order, so the file comes after the text fields. at() throws
    // when the session gave no Content-Type field.
    arguments.insert(arguments.end(),
                     {"-F", "file=@" + fixture().file.string() + ";type=" + target.fields.at("Content-Type"), target.url});
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // The time covers the whole child process, its start and exit included.
    const auto outcome = tq::testing::run_child({.program = "curl", .arguments = arguments,
                                                 .output_file = fixture().folder.file("curl.out")});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome.succeeded() || outcome.out != "204") throw std::runtime_error("curl failed: " + outcome.out);
  }
  record(state, "curl", total);
}

}  // namespace

BENCHMARK(SubmitToQuarantine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

int main(int argc, char** argv) {
  tq::testing::trust_test_ca();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark filter can leave one side out; then there is no ratio to print. Means of 600 ms
  // and 500 ms would print 1.20, so a figure above 1 means the client was slower.
  if (timed.contains("client") && timed.contains("curl")) {
    std::printf("submit_to_quarantine / curl -F: %.2f (mean %.0f ms against %.0f ms for 256 MiB)\n",
                timed["client"].mean() / timed["curl"].mean(), timed["client"].mean() * 1e3,
                timed["curl"].mean() * 1e3);
  }
  return 0;
}
