// The driver of a harness in the test build, where libFuzzer is not at hand: like a libFuzzer
// program given files, it runs the harness once on each file named on its command line, a
// folder standing for the files in it, so that CTest replays a corpus under the sanitizers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_named(char** begin, char** end) {
  std::vector<fs::path> inputs;
  for (auto argument = begin; argument != end; ++argument) {
    const fs::path named(*argument);
    if (!fs::is_directory(named)) {
      inputs.push_back(named);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(named)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  return inputs;
}

std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const auto inputs = inputs_named(argv + 1, argv + argc);
  // A corpus that went missing would otherwise pass without running anything.
  if (inputs.empty()) {
    std::fprintf(stderr, "no input files given\n");
    return 1;
  }
  for (const auto& input : inputs) {
    std::fprintf(stderr, "running %s\n", input.c_str());
    const auto bytes = contents_of(input);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "ran %zu inputs\n", inputs.size());
  return 0;
}
