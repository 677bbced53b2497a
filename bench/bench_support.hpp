#pragma once

// What the benchmark programs share: a throw-away folder, a stopwatch of wall and thread CPU
// time, the process's peak resident memory, and the side-by-side loop that runs our pass and its
// nearest limit in every iteration.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tq/base/sha256.hpp"

namespace tq::bench {

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq-bench-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / "state.sqlite3"; }

 private:
  std::filesystem::path path_;
};

struct PassTime {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of the measuring thread
  PassTime& operator+=(const PassTime& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
  }
};

inline double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class Stopwatch {
 public:
  PassTime elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            thread_cpu_seconds() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
  double cpu_ = thread_cpu_seconds();
};

// A pass our pass is set against, reported as <name>_ms (its mean wall time), x_<name> and
// x_<name>_cpu (the ratios ours/its of wall and thread CPU time).
struct Limit {
  std::string name;
  std::function<PassTime()> pass;
};

// Runs our pass and each limit's pass one after the other in every iteration, so that a machine
// load that changes during the run weighs on all alike. Each pass answers the time of its
// measured part. The reported time is ours; the counters compare it with each limit.
inline void side_by_side(benchmark::State& state, const std::function<PassTime()>& our_pass,
                         const std::vector<Limit>& limits) {
  PassTime ours;
  std::vector<PassTime> theirs(limits.size());
  for (auto _ : state) {
    PassTime mine = our_pass();
    for (std::size_t i = 0; i < limits.size(); ++i) theirs[i] += limits[i].pass();
    ours += mine;
    state.SetIterationTime(mine.wall);
  }
  const double runs = static_cast<double>(state.iterations());
  for (std::size_t i = 0; i < limits.size(); ++i) {
    state.counters[limits[i].name + "_ms"] = theirs[i].wall * 1000 / runs;
    state.counters["x_" + limits[i].name] = ours.wall / theirs[i].wall;
    state.counters["x_" + limits[i].name + "_cpu"] = ours.cpu / theirs[i].cpu;
  }
}

// Against the bare pass alone: bare_ms, x_bare and x_bare_cpu.
template <class OurPass, class BarePass>
void side_by_side(benchmark::State& state, OurPass our_pass, BarePass bare_pass) {
  side_by_side(state, our_pass, {{"bare", bare_pass}});
}

// The process's resident memory in KiB as /proc/self/status gives it ("VmRSS", "VmHWM").
inline std::int64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoll(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// The growth of resident memory over a stretch of code: the peak it reached above where it
// started. Linux resets the peak ("VmHWM") on writing 5 to clear_refs.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kib_ = status_kib("VmRSS");
  }
  double added_mib() const { return static_cast<double>(status_kib("VmHWM") - start_kib_) / 1024.0; }

 private:
  std::int64_t start_kib_ = 0;
};

// The SHA-256 of `size` zero bytes, in hex.
inline std::string zeros_digest(std::size_t size) {
  const std::string piece(1 << 20, '\0');
  base::Sha256Hasher hasher;
  for (std::size_t done = 0; done < size; done += piece.size()) {
    hasher.update(std::string_view(piece).substr(0, std::min(piece.size(), size - done)));
  }
  return hasher.finish_hex();
}

// A libcurl write callback that appends what arrives to the std::string given as its data.
inline std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace tq::bench
