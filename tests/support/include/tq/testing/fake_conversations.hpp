#pragma once

// A model of the service's conversations, installed on a FakeFirm:
//
//   POST   {prefix}/chats/list                     the inbox: rows of threads, newest activity
//                                                  first, filtered by "done", "urgent" and
//                                                  "assignee", searched in subjects, in pages
//   GET    {prefix}/chats/{id}[?before=C]          a thread with a page of its messages
//   POST   {prefix}/chats                          a new thread and its first message
//   POST   {prefix}/chats/{id}/messages            a message; one per "clientRequestId"
//   PATCH  {prefix}/chats/{id}                     {"done"}: closes or reopens the thread
//   PUT    {prefix}/chats/{id}/read                the signed-in staffer has read it all
//   PUT    {prefix}/chats/messages/{id}/reactions  {"emoji"}: the staffer's reaction
//   DELETE {prefix}/chats/messages/{id}/reactions?emoji=E
//   POST   {prefix}/chats/unread                   {"threadIds"}: the staffer's unread counts
//   GET    {prefix}/chats/unread-count             open threads with something unread
//   GET    {prefix}/sms/threads?filter=F&limit=N[&cursor=C]
//   GET    {prefix}/sms/threads/{id}               a conversation and its texts; marks it read
//   POST   {prefix}/sms/threads/{id}/messages      {"body"}: queues a text
//   GET    {prefix}/sms/unread-count
//   GET    {prefix}/notifications?unread=true      the unread notifications, newest first
//   GET    {prefix}/me, GET {prefix}/staff         the signed-in staffer and the firm's staff
//
// `prefix` is the path of the Transport's base URL ("" for "https://127.0.0.1:PORT").
// Identifiers and query values are read form-urlencoded, as the core sends them. The model
// answers as the service would: an unknown thread, conversation or message 404 with a problem
// body; a body without what the endpoint needs 400, an empty subject or text body 422 with a
// lower-case "title"; a text to a number that opted out 409. Times are the model's own clock:
// "2026-01-01T00:00:00Z" plus one second per event.
//
// Every member may be called from any thread; one lock guards the model and is never held
// while a reply is sent. A hook given something the model cannot do (an unknown id) throws
// std::invalid_argument. The handlers keep the model alive after the FakeConversations is
// gone; install at most one per FakeFirm, until its reset() removes them. What was asked is in
// the FakeFirm's journal.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

struct FakeStaffMember {
  std::string id{};
  std::string display_name{};
};

// Every member has a default initializer, so that designated initializers may leave any out.
struct FakeChatThread {
  std::string id{};
  std::string account_id{};
  std::string account_name{};
  std::string subject{};
  std::optional<std::string> assignee{};  // a staff id
  bool done = false;
  bool urgent = false;
  bool archived = false;
  std::int64_t open_tasks = 0;
};

struct FakeChatMessage {
  std::string id{};  // "m-<n>" when left empty
  std::string author_kind = "staff";
  std::string author_id{};  // the signed-in staffer when left empty
  std::optional<std::string> author_name{};
  std::string text{};  // the body: one paragraph per line
  bool is_internal = false;
  bool scheduled = false;  // waits for its time ("scheduledAt" an hour after it was made)
  bool deleted = false;
  bool read_by_client = false;
};

struct FakeReaction {
  std::string emoji{};
  std::string reactor_kind = "staff";
  std::string reactor_id{};
  std::string reactor_name{};
};

struct FakeSmsThread {
  std::string id{};
  std::string phone_e164{};
  std::optional<FakeStaffMember> contact{};  // a contact's id and name
  std::optional<FakeStaffMember> account{};  // none: linked to no client
  bool opted_out = false;
};

struct FakeSmsText {
  std::string direction = "inbound";
  std::string body{};
  bool read = false;  // inbound texts only
  bool automated = false;
};

struct FakeNotification {
  std::string id{};
  std::string event_type{};
  std::optional<std::string> account_id{};
  std::string payload_json = "{}";  // written into the reply as given
  bool read = false;
};

class FakeConversations {
 public:
  FakeConversations(FakeFirm& firm, std::string api_prefix);
  FakeConversations(const FakeConversations&) = delete;
  FakeConversations& operator=(const FakeConversations&) = delete;
  ~FakeConversations();

  // The signed-in staffer ("s-me", "Me" at the start) and the rest of the firm's staff.
  void set_me(FakeStaffMember me);
  void add_staff(FakeStaffMember member);

  // Chat. A thread's messages stay in the order added. What the staffer has not read: the
  // messages of other authors after the last read mark (chat_mark_read sets it); a message of
  // their own moves the mark past it only when everything before it was read.
  void add_thread(FakeChatThread thread);
  std::string add_message(std::string_view thread_id, FakeChatMessage message);
  void add_reaction(std::string_view message_id, FakeReaction reaction);
  // Messages per thread page (at least 1; 50 at the start).
  void set_message_page_size(std::size_t messages);
  std::optional<FakeChatThread> thread(std::string_view id) const;
  // The thread's messages, deleted ones included, in order.
  std::vector<FakeChatMessage> messages_of(std::string_view thread_id) const;
  std::int64_t unread_of(std::string_view thread_id) const;

  // SMS. Texts stay in the order added.
  void add_sms_thread(FakeSmsThread thread);
  std::string add_sms_text(std::string_view thread_id, FakeSmsText text);
  std::vector<FakeSmsText> sms_texts_of(std::string_view thread_id) const;

  // Notifications, listed newest (last added) first.
  void add_notification(FakeNotification notification);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tq::testing
