#pragma once

// One page of the chat inbox: the view asked for and the rows of threads the service answers.
// Rows are read leniently (chat_list_body.hpp): an odd row is skipped or takes defaults and
// never fails the page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::api {

// The inbox's views: open threads, the staff member's own, the urgent ones, the closed ones.
enum class ChatView { all, mine, urgent, done };

struct ChatRow {
  std::string id{};  // never empty
  std::string account_id{};
  std::string account_name{};
  std::string subject{};
  std::optional<std::string> snippet{};
  std::optional<std::string> last_author_kind{};
  std::optional<std::string> last_message_at{};
  bool urgent = false;
  bool done = false;
  std::int64_t open_tasks = 0;

  friend bool operator==(const ChatRow&, const ChatRow&) = default;
};

struct ChatPage {
  std::vector<ChatRow> rows{};
  std::optional<std::string> next_cursor{};  // as sent; may be present and empty
};

// What one list request asks for.
struct ChatListQuery {
  ChatView view = ChatView::all;
  std::optional<std::string> me_id{};  // used by the "mine" view only, unchanged
  std::optional<std::string> search{};
  std::optional<std::string> cursor{};
  std::uint32_t limit = 0;
};

}  // namespace tq::api
