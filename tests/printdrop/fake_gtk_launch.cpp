// Stands in for gtk-launch in tests: records how it was run in the file named by
// FAKE_GTK_LAUNCH_RECORD and, when FAKE_GTK_LAUNCH_AWAIT names a path, stays until that path
// exists, as a launcher stays until the app it starts is up.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FAKE_GTK_LAUNCH_RECORD")) {
    std::string line;
    for (int i = 1; i < argc; ++i) line.append(i > 1 ? " " : "").append(argv[i]);
    line.append("\n");
    int file = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0 || ::write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 2;
    ::close(file);
  }
  if (const char* awaited = std::getenv("FAKE_GTK_LAUNCH_AWAIT")) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(awaited) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return 0;
}
