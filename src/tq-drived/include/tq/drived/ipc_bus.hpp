#pragma once

// The local bus: processes of the same user talk to the process hosting the core over a
// Unix-domain stream socket, one JSON message per line. The host emits to every connected
// client and receives what clients send; the bus does not interpret the messages. The core
// starts no bus of its own.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tq/base/asio.hpp"
#include "tq/drived/ipc_message.hpp"

namespace tq::drived {

namespace ipc {
class IncomingChannel;
struct BusState;
}  // namespace ipc

// The longest line a client may send, line feed excluded; a longer one ends its connection.
inline constexpr std::size_t kIpcMaxLineBytes = std::size_t{1} << 20;

// The most bytes of one client's lines kept for the host to take; beyond them the bus stops
// reading that client's socket until the host has caught up, so the client waits instead.
inline constexpr std::size_t kIpcMaxUnreadBytes = 2 * kIpcMaxLineBytes;

// How long the bus waits before it accepts again after a failed accept (most likely descriptors
// ran short, until some connection ends): the first pause, doubled after each further failure
// in a row, up to the longest.
struct IpcAcceptBackoff {
  std::chrono::milliseconds first{200};
  std::chrono::milliseconds longest{5'000};
};

// A bound, listening Unix-domain socket on the core's runtime. It owns its socket.
class IpcListener {
 public:
  // Binds at `socket_path`. The socket's folder is created for this user alone when missing; an
  // existing folder must belong to this user and let no one else in. A socket left at the path
  // by an earlier run is replaced; any other file there is refused. The socket is 0600.
  static std::expected<IpcListener, std::string> bind(const std::filesystem::path& socket_path);

  IpcListener(IpcListener&&) noexcept;
  IpcListener& operator=(IpcListener&&) noexcept;
  ~IpcListener();

  struct Acceptor;

 private:
  explicit IpcListener(std::unique_ptr<Acceptor> acceptor);
  std::unique_ptr<Acceptor> acceptor_;
  friend class IpcBus;
};

// The host's side of what clients send.
class IpcIncoming {
 public:
  explicit IpcIncoming(std::shared_ptr<ipc::IncomingChannel> channel);
  IpcIncoming(IpcIncoming&&) noexcept = default;
  IpcIncoming& operator=(IpcIncoming&&) noexcept = default;
  // Tells the readers that nobody listens any more.
  ~IpcIncoming();

  // The next message from any client, awaited on the core's runtime; none once the bus has
  // stopped and every message was taken.
  Task<std::optional<IpcMessage>> receive();

 private:
  std::shared_ptr<ipc::IncomingChannel> channel_;
};

class IpcBus {
 public:
  // Starts accepting clients on the core's runtime and returns at once. A failed accept is
  // tried again after a pause (`backoff`); a streak of failures is logged once as it starts,
  // and once with its count when accepting works again.
  static std::pair<IpcBus, IpcIncoming> serve(IpcListener listener, std::filesystem::path socket_path,
                                              IpcAcceptBackoff backoff = {});

  IpcBus(IpcBus&&) noexcept = default;
  IpcBus& operator=(IpcBus&&) noexcept = default;
  // Stops accepting and ends every connection; off the runtime thread it returns once they have
  // ended.
  ~IpcBus();

  // Sends `message` to every client connected now, without waiting for any of them. With no
  // client it goes nowhere.
  void emit(IpcMessage message) const;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  IpcBus(std::filesystem::path socket_path, std::shared_ptr<ipc::BusState> state);

  std::filesystem::path socket_path_;
  std::shared_ptr<ipc::BusState> state_;
};

}  // namespace tq::drived
