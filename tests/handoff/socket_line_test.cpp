/*
 * Sends lines over real Unix sockets in a temporary folder and checks both the returned flag and
 * what the listener received. The failure cases also check that no descriptor stays open and that
 * an overlong path is never tried.
 */
#include "zarvel/handoff/socket_line.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "handoff_testing/unix_listener.hpp"

namespace zarvel::handoff {
namespace {

namespace fs = std::filesystem;
using tq::testing::TempFolder;
using handoff_testing::UnixListener;

// The iterator's own descriptor is counted as well, but equally in both readings, so comparing
// before and after still works.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A socket path of exactly `bytes` bytes inside `folder`.
std::string socket_path_of_length(const fs::path& folder, std::size_t bytes) {
  // `bytes` must not be smaller than the prefix, because the unsigned subtraction below would wrap
  // around.
  auto prefix = folder.native() + "/";
  return prefix + std::string(bytes - prefix.size(), 's');
}

TEST(WriteSocketLine, DeliversTheWholeLineToTheListener) {
  TempFolder temp;
  UnixListener app(temp.path() / "tqcore.sock");
  std::string line = "{\"kind\":\"share.files\",\"paths\":[\"\\/a\"],\"v\":1}\n";
  EXPECT_TRUE(write_socket_line(line, temp.path() / "tqcore.sock"));
  EXPECT_EQ(app.accept_message(), line);
}

TEST(WriteSocketLine, IsNotDeliveredWithoutAListenerAndLeavesNothingOpen) {
  TempFolder temp;
  auto stale = temp.path() / "stale.sock";  // a socket file whose app has gone
  int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  // Binding creates the socket file and closing the descriptor does not remove it, so a path
  // remains that exists but has nobody listening.
  ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(bound);

  auto before = open_descriptors();
  EXPECT_FALSE(write_socket_line("x\n", temp.path() / "missing.sock"));
  EXPECT_FALSE(write_socket_line("x\n", stale));
  EXPECT_EQ(open_descriptors(), before);
}

TEST(WriteSocketLine, AttemptsPathsOfUpTo103BytesOnly) {
  TempFolder temp;
  auto longest = socket_path_of_length(temp.path(), max_socket_path_bytes);
  UnixListener accepted_path(longest);
  EXPECT_TRUE(write_socket_line("x\n", longest));
  EXPECT_EQ(accepted_path.accept_message(), "x\n");

  // At 104 bytes this is one past the limit, yet it still fits the 108-byte address field on
  // Linux, so the listener can bind to it.
  auto too_long = socket_path_of_length(temp.path(), max_socket_path_bytes + 1);
  UnixListener refused_path(too_long);  // this system could reach it; the contract does not try
  EXPECT_FALSE(write_socket_line("x\n", too_long));
  // Shows that no connection was even attempted, which the false result alone would not prove.
  EXPECT_FALSE(refused_path.has_pending_connection());
}

}  // namespace
}  // namespace zarvel::handoff
