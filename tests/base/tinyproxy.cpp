/*
 * Runs a real tinyproxy process on a loopback port for as long as the object lives. The
 * constructor makes a temporary folder, and each start attempt picks a port, writes the
 * configuration there, spawns the process and polls until the port accepts connections. The
 * destructor stops the process before it removes the folder, which also holds the log that log()
 * reads.
 */
#include "tinyproxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tq::testing {

namespace {

using namespace std::chrono_literals;

// Port and address are stored in network byte order, as the socket calls expect.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on right now; another process may take it before tinyproxy does,
// which the caller notices and answers by trying again.
std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the kernel choose; getsockname then writes the chosen port into this
  // same address.
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("tinyproxy: no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  auto address = loopback(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // posix_spawnp takes non-const pointers. They point into the caller's strings, which outlive the
  // call, and the list must end with a null pointer.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number itself, so any value but 0 is a failure.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("tinyproxy: cannot start " + arguments[0]);
  }
  return pid;
}

}  // namespace

Tinyproxy::Tinyproxy() {
  auto pattern = (std::filesystem::temp_directory_path() / "tq-tinyproxy-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("tinyproxy: no temporary folder");
  folder_ = pattern;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_on_free_port()) return;
  }
  // The destructor does not run when a constructor throws, so the folder is removed here.
  std::filesystem::remove_all(folder_);
  throw std::runtime_error("tinyproxy: did not start");
}

bool Tinyproxy::start_on_free_port() {
  port_ = free_port();
  const auto config = folder_ / "tinyproxy.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // tinyproxy reads it.
  std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                        << "LogLevel Connect\nLogFile \"" << (folder_ / "tinyproxy.log").string() << "\"\n";
  // With -d tinyproxy stays in the foreground, so pid_ remains the process to stop.
  pid_ = spawn({"tinyproxy", "-d", "-c", config.string()});
  // 200 checks 50 ms apart allow about 10 seconds for the start.
  for (int check = 0; check < 200; ++check) {
    if (accepts_connections(port_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // it exited: the port was taken
    std::this_thread::sleep_for(50ms);
  }
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

Tinyproxy::~Tinyproxy() {
  // The check matters because kill with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it no longer writes to the folder removed below.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;  // a leftover temporary folder is not worth failing a test over
  std::filesystem::remove_all(folder_, ignored);
}

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Tinyproxy::log() const {
  std::ifstream file(folder_ / "tinyproxy.log");
  std::stringstream text;
  // A missing or empty log adds no characters, so the result is an empty string.
  text << file.rdbuf();
  return text.str();
}

}  // namespace tq::testing
