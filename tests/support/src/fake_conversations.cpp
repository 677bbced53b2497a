/*
 * Plays a firm's messaging service in memory: chat threads with messages, reactions and read
 * marks, SMS conversations, notifications and staff. Tests fill and inspect it through the public
 * methods, while the registered routes serve the same data as JSON; both work on one shared state
 * under one mutex. Path-based routes first split and decode the path, then call the handler for
 * the id found. A single counter clock supplies timestamps and the activity numbers that put the
 * latest conversation first. Requests act in the name of one configurable staff member, which
 * decides what counts as unread or as one's own reaction.
 */
#include <tq/testing/fake_conversations.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "query_params.hpp"

namespace tq::testing {
namespace {

using nlohmann::json;

// Messages per thread page until set_message_page_size changes it.
constexpr std::size_t kDefaultMessagePage = 50;

// Form-urlencoded text back to its bytes: "+" is a space, "%XX" a byte; none when malformed.
std::optional<std::string> form_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Two characters must follow the percent sign. In "%2F" i is 0 and 2 is below the size 3; in
      // "%2" it is not, and the text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      unsigned value = 0;
      if (std::sscanf(std::string(text.substr(i + 1, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
      out += static_cast<char>(value);
      // Steps over the two digits; the loop itself steps over the sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Shared by unknown ids and by paths that fit no route, so both answer with a 404 of the same
// code.
Reply not_found(std::string_view what) {
  return Reply::problem(404, "not_found", std::string("no such ") + std::string(what));
}

// None for malformed JSON as well as for arrays and plain values, so handlers can test for keys at
// once.
std::optional<json> json_body(const RecordedRequest& request) {
  auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// Builds a rich document from plain text, one paragraph per line; text_of goes the other way.
// "a\n\nb" gives three paragraphs, the middle one empty, and an empty text gives a single empty
// paragraph.
json doc_of(std::string_view text) {
  auto content = json::array();
  std::size_t begin = 0;
  for (;;) {
    const auto end = text.find('\n', begin);
    const auto line = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    json paragraph = {{"type", "paragraph"}};
    // An empty line gets no content key, since a text node would have nothing to hold.
    if (!line.empty()) paragraph["content"] = json::array({json{{"type", "text"}, {"text", std::string(line)}}});
    content.push_back(std::move(paragraph));
    // Tested after the push, so the last line is kept though no newline ends it.
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return json{{"type", "doc"}, {"content", std::move(content)}};
}

// The paragraphs' texts, one line each: what a service keeps as a message's plain text.
std::string text_of(const json& doc) {
  std::string text;
  if (!doc.is_object() || !doc.contains("content") || !doc["content"].is_array()) return text;
  bool first = true;
  for (const auto& paragraph : doc["content"]) {
    // The newline goes before each paragraph but the first, so the text has no trailing one. It is
    // added before the shape check, which means a malformed or empty paragraph still leaves its
    // blank line.
    if (!first) text += '\n';
    first = false;
    if (!paragraph.is_object() || !paragraph.contains("content") || !paragraph["content"].is_array()) continue;
    for (const auto& node : paragraph["content"]) {
      // Nodes of other types add nothing; several text nodes in one paragraph are joined without a
      // separator.
      if (node.is_object() && node.value("type", "") == "text" && node.contains("text") && node["text"].is_string()) {
        text += node["text"].get<std::string>();
      }
    }
  }
  return text;
}

json or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// A message as the service keeps it, wrapped around what the test or a request supplied.
struct StoredMessage {
  FakeChatMessage message;
  std::string thread_id;
  std::string created_at;
  // Set by post_message alone, which uses it to recognise a repeated request. Messages added by a
  // test or with a new thread have none.
  std::optional<std::string> client_request_id;
  std::vector<FakeReaction> reactions;
};

// Holds the order of a thread's messages by id, while the messages themselves live in
// Shared::messages. Each id here must have an entry there, because lookups use the result of find
// without testing it.
struct StoredThread {
  FakeChatThread thread;
  std::vector<std::string> message_ids;
  std::size_t read_up_to = 0;  // messages the staffer has read, from the first
  std::int64_t activity = 0;   // orders the inbox
  // Empty until the first message. It also serves as the time of the done and urgent marks, which
  // keep none of their own.
  std::string last_message_at;
};

// texts and created run in parallel: created[i] is the time of texts[i]. Whoever adds to one must
// add to the other under the same lock.
struct StoredSms {
  FakeSmsThread thread;
  std::vector<std::pair<std::string, FakeSmsText>> texts;  // id, text
  std::vector<std::string> created;
  std::int64_t activity = 0;
};

// State and handlers behind the public class. Handlers lock the mutex themselves, while next_time,
// the lookups that throw, the JSON builders and the functions ending in _locked expect it to be
// held already. The mutex is not recursive, so a handler must not call another one after locking.
struct FakeConversations::Shared {
  // Chat.
  Reply list(const RecordedRequest& request);
  Reply thread_get(const RecordedRequest& request, std::string_view id);
  Reply create(const RecordedRequest& request);
  Reply post_message(const RecordedRequest& request, std::string_view id);
  Reply patch(const RecordedRequest& request, std::string_view id);
  Reply mark_read(std::string_view id);
  Reply react(const RecordedRequest& request, std::string_view message_id, bool add);
  Reply unread(const RecordedRequest& request);
  Reply unread_count();
  // SMS.
  Reply sms_list(const RecordedRequest& request);
  Reply sms_get(std::string_view id);
  Reply sms_send(const RecordedRequest& request, std::string_view id);
  Reply sms_unread_count();
  // The rest.
  Reply notifications();
  Reply me();
  Reply staff();

  // Routing of the paths that carry an id.
  Reply chats_get(const RecordedRequest& request);
  Reply chats_post(const RecordedRequest& request);
  Reply chats_put(const RecordedRequest& request);
  Reply sms_get_route(const RecordedRequest& request);

  std::string next_time();
  std::string add_message_locked(StoredThread& thread, FakeChatMessage message);
  std::int64_t unread_locked(const StoredThread& thread) const;
  json message_json(const StoredMessage& stored) const;
  json reactions_json(const StoredMessage& stored) const;
  json thread_json(const StoredThread& thread, std::optional<std::string> before) const;
  json sms_thread_json(const StoredSms& sms) const;
  StoredThread& thread_at(std::string_view id);
  StoredSms& sms_at(std::string_view id);

  // Written in the constructor before the routes are registered and only read later, which is why
  // the routing reads it without the lock.
  std::string prefix;
  mutable std::mutex mutex;
  // Whoever this is at the moment of a request is its author, reader and reactor.
  FakeStaffMember me_member{"s-me", "Me"};
  std::vector<FakeStaffMember> staff_members;
  std::map<std::string, StoredThread, std::less<>> threads;
  // One map for the messages of all threads, so an id must be unique across threads; a second
  // message with the same id replaces the first.
  std::map<std::string, StoredMessage, std::less<>> messages;
  std::map<std::string, StoredSms, std::less<>> sms;
  std::vector<FakeNotification> notification_list;
  std::size_t page_size = kDefaultMessagePage;
  // Seconds for next_time and the source of the activity numbers. It only grows.
  std::int64_t clock = 0;
  // Shared by thread, message and text ids, so a number is not handed out twice even under
  // different prefixes.
  std::int64_t counter = 0;
};

// One second per call from a fixed start: the clock value 3661 prints as 01:01:01. The hour wraps
// after a day's worth of calls while the date stays, so sorting relies on the activity numbers and
// not on this text.
std::string FakeConversations::Shared::next_time() {
  const auto seconds = clock++;
  char text[32];
  std::snprintf(text, sizeof text, "2026-01-01T%02lld:%02lld:%02lldZ", static_cast<long long>(seconds / 3600 % 24),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// For the test-facing methods, where an unknown id is a mistake in the test. Handlers search for
// themselves and answer 404. The reference stays valid while other threads are added, as a map
// does not move its elements.
StoredThread& FakeConversations::Shared::thread_at(std::string_view id) {
  const auto found = threads.find(id);
  if (found == threads.end()) throw std::invalid_argument("no such thread: " + std::string(id));
  return found->second;
}

// The SMS counterpart of thread_at, with the same throw on an unknown id.
StoredSms& FakeConversations::Shared::sms_at(std::string_view id) {
  const auto found = sms.find(id);
  if (found == sms.end()) throw std::invalid_argument("no such SMS conversation: " + std::string(id));
  return found->second;
}

// The one place where a chat message enters a thread, used by tests, by create and by
// post_message. It fills in a missing id and author, stamps the time, and updates the thread's
// activity and read mark together.
std::string FakeConversations::Shared::add_message_locked(StoredThread& thread, FakeChatMessage message) {
  if (message.id.empty()) message.id = "m-" + std::to_string(++counter);
  if (message.author_id.empty()) message.author_id = me_member.id;
  // The id and the ownership test are taken now because the message is moved away below.
  const auto id = message.id;
  const bool mine = message.author_kind == "staff" && message.author_id == me_member.id;
  StoredMessage stored{std::move(message), thread.thread.id, next_time(), std::nullopt, {}};
  thread.last_message_at = stored.created_at;
  // next_time has already advanced the clock, so this is greater than any activity given out
  // before and brings the thread to the top.
  thread.activity = clock;
  messages.insert_or_assign(id, std::move(stored));
  thread.message_ids.push_back(id);
  // One's own message extends the read mark only if everything before it was read. With 3 of 3
  // read the fourth is read too; with 2 of 3 read the mark stays at 2, or the unread third would
  // be skipped.
  if (mine && thread.read_up_to + 1 == thread.message_ids.size()) thread.read_up_to = thread.message_ids.size();
  return id;
}

// Counts from the read mark to the end, leaving out deleted messages and the current member's own.
// Own messages can lie past the mark when something before them is unread.
std::int64_t FakeConversations::Shared::unread_locked(const StoredThread& thread) const {
  std::int64_t unread = 0;
  for (std::size_t i = thread.read_up_to; i < thread.message_ids.size(); ++i) {
    const auto& message = messages.find(thread.message_ids[i])->second.message;
    if (!message.deleted && !(message.author_kind == "staff" && message.author_id == me_member.id)) ++unread;
  }
  return unread;
}

// Groups the flat list of reactions by emoji. Two thumbs, one from the current member and one from
// a client, with a heart from the client between them, give the thumb first with count 2, mine and
// byFirm true, then the heart with count 1 and both false.
json FakeConversations::Shared::reactions_json(const StoredMessage& stored) const {
  // One entry per emoji, in the order each was first used.
  auto list = json::array();
  std::vector<std::string> order;
  for (const auto& reaction : stored.reactions) {
    if (std::find(order.begin(), order.end(), reaction.emoji) == order.end()) order.push_back(reaction.emoji);
  }
  for (const auto& emoji : order) {
    json entry = {{"emoji", emoji}, {"count", 0}, {"mine", false}, {"byFirm", false}, {"reactors", json::array()}};
    for (const auto& reaction : stored.reactions) {
      if (reaction.emoji != emoji) continue;
      // A JSON number has no arithmetic of its own, so it is read, raised and written back.
      entry["count"] = entry["count"].get<int>() + 1;
      // Set by a reaction from any staff member, whereas mine also needs the current member's id.
      if (reaction.reactor_kind == "staff") entry["byFirm"] = true;
      if (reaction.reactor_kind == "staff" && reaction.reactor_id == me_member.id) entry["mine"] = true;
      entry["reactors"].push_back(
          json{{"kind", reaction.reactor_kind}, {"id", reaction.reactor_id}, {"name", reaction.reactor_name}});
    }
    list.push_back(std::move(entry));
  }
  return list;
}

// Builds the full record of a message. The rich body is made anew from the stored plain text, so
// formatting sent by a client does not come back. No time of deletion is kept, so a deleted
// message reports its creation time there.
json FakeConversations::Shared::message_json(const StoredMessage& stored) const {
  const auto& message = stored.message;
  return json{
      {"id", message.id},
      {"authorKind", message.author_kind},
      {"authorId", message.author_id},
      {"authorName", or_null(message.author_name)},
      {"bodyRich", doc_of(message.text)},
      {"isInternal", message.is_internal},
      {"status", message.scheduled ? "scheduled" : "sent"},
      {"scheduledAt", message.scheduled ? json("2026-01-02T00:00:00Z") : json(nullptr)},
      {"attachments", json::array()},
      {"readByClient", message.read_by_client},
      {"reactions", reactions_json(stored)},
      {"createdAt", stored.created_at},
      {"editedAt", nullptr},
      {"deletedAt", message.deleted ? json(stored.created_at) : json(nullptr)},
  };
}

// Serves one page of messages, oldest first within the page, ending just before the cursor or at
// the newest. With five messages and a page size of 2 the first call gives the 4th and 5th and the
// 4th's id as cursor; the next gives the 2nd and 3rd; the last gives the 1st and a null cursor.
json FakeConversations::Shared::thread_json(const StoredThread& stored, std::optional<std::string> before) const {
  const auto& ids = stored.message_ids;
  auto end = ids.size();
  // An id that is not in the thread would give the newest page, so thread_get refuses it
  // beforehand.
  if (before) end = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), *before) - ids.begin());
  // The comparison guards an unsigned subtraction that would wrap when fewer messages than a page
  // remain.
  const auto begin = end > page_size ? end - page_size : 0;
  auto page = json::array();
  for (auto i = begin; i < end; ++i) page.push_back(message_json(messages.find(ids[i])->second));
  const auto& thread = stored.thread;
  return json{
      {"id", thread.id},
      {"accountId", thread.account_id},
      {"subject", thread.subject},
      {"status", thread.archived ? "archived" : "open"},
      {"doneAt", thread.done ? json(stored.last_message_at) : json(nullptr)},
      {"urgentAt", thread.urgent ? json(stored.last_message_at) : json(nullptr)},
      {"unreadCount", unread_locked(stored)},
      {"messages", std::move(page)},
      {"olderCursor", begin > 0 ? json(ids[begin]) : json(nullptr)},
  };
}

// The inbox: filters the threads, sorts them by latest activity and cuts out one page. Filters and
// search must all hold for a thread to stay, and a filter with an unknown key has no effect.
Reply FakeConversations::Shared::list(const RecordedRequest& request) {
  const auto body = json_body(request);
  if (!body || !body->contains("filters") || !(*body)["filters"].is_array() || !body->contains("limit")) {
    return Reply::problem(400, "bad_request", "filters and limit are required");
  }
  std::lock_guard lock(mutex);
  std::vector<const StoredThread*> matching;
  for (const auto& [id, stored] : threads) {
    const auto& thread = stored.thread;
    bool keep = true;
    for (const auto& filter : (*body)["filters"]) {
      const auto key = filter.value("key", "");
      const auto values = filter.value("values", json::array());
      // Only the first value of a filter is looked at; a missing or non-string one counts as
      // empty. For done and urgent, whatever is not "true" asks for threads without the mark.
      const auto value = values.is_array() && !values.empty() && values[0].is_string() ? values[0].get<std::string>()
                                                                                       : std::string();
      if (key == "done") keep = keep && thread.done == (value == "true");
      if (key == "urgent") keep = keep && thread.urgent == (value == "true");
      if (key == "assignee") keep = keep && thread.assignee == value;
    }
    // Looks in the subject alone and minds case.
    if (body->contains("search") && thread.subject.find((*body)["search"].get<std::string>()) == std::string::npos) {
      keep = false;
    }
    if (keep) matching.push_back(&stored);
  }
  // The map yields threads by id, and the stable sort keeps that order where activities are equal.
  std::stable_sort(matching.begin(), matching.end(),
                   [](const StoredThread* a, const StoredThread* b) { return a->activity > b->activity; });
  std::size_t offset = 0;
  // A cursor is "page " and an offset, so five characters are cut off. With 45 matches and a limit
  // of 20 the cursors are "page 20", "page 40" and then null.
  if (body->contains("cursor")) offset = std::stoul((*body)["cursor"].get<std::string>().substr(5));
  const auto limit = (*body)["limit"].get<std::size_t>();
  auto rows = json::array();
  for (auto i = offset; i < matching.size() && i < offset + limit; ++i) {
    const auto& stored = *matching[i];
    const auto& thread = stored.thread;
    json row = {{"id", thread.id},          {"accountId", thread.account_id}, {"accountName", thread.account_name},
                {"subject", thread.subject}, {"openTasks", thread.open_tasks}, {"urgentAt", nullptr},
                {"doneAt", nullptr}};
    if (thread.urgent) row["urgentAt"] = stored.last_message_at;
    if (thread.done) row["doneAt"] = stored.last_message_at;
    // A thread without messages has no snippet, author or time, and the row leaves those keys out.
    if (!stored.message_ids.empty()) {
      const auto& last = messages.find(stored.message_ids.back())->second;
      row["snippet"] = last.message.text;
      row["lastAuthorKind"] = last.message.author_kind;
      row["lastMessageAt"] = last.created_at;
    }
    rows.push_back(std::move(row));
  }
  json page = {{"rows", std::move(rows)}, {"nextCursor", nullptr}};
  if (offset + limit < matching.size()) page["nextCursor"] = "page " + std::to_string(offset + limit);
  return Reply::json(200, page.dump());
}

Reply FakeConversations::Shared::thread_get(const RecordedRequest& request, std::string_view id) {
  // Read before locking, since it touches only the request.
  auto before = form_query_value(request.query(), "before");
  std::lock_guard lock(mutex);
  const auto found = threads.find(id);
  if (found == threads.end()) return not_found("thread");
  // The cursor must be a message of this very thread; an id from another thread is refused as
  // well.
  if (before && std::find(found->second.message_ids.begin(), found->second.message_ids.end(), *before) ==
                    found->second.message_ids.end()) {
    return Reply::problem(400, "bad_cursor", "unknown cursor");
  }
  return Reply::json(200, thread_json(found->second, std::move(before)).dump());
}

Reply FakeConversations::Shared::create(const RecordedRequest& request) {
  const auto body = json_body(request);
  if (!body || !(*body).contains("accountId") || !(*body).contains("subject") || !(*body).contains("bodyRich")) {
    return Reply::problem(400, "bad_request", "accountId, subject and bodyRich are required");
  }
  // A missing subject is a malformed request and gets 400; an empty one is well formed but invalid
  // and gets 422.
  if ((*body)["subject"].get<std::string>().empty()) return Reply::problem(422, "invalid", "subject is required");
  std::lock_guard lock(mutex);
  const auto id = "t-" + std::to_string(++counter);
  StoredThread stored{FakeChatThread{.id = id,
                                     .account_id = (*body)["accountId"].get<std::string>(),
                                     .subject = (*body)["subject"].get<std::string>()},
                      {}, 0, 0, {}};
  // The reference points into the map, so the first message is added to the stored thread and not
  // to a copy. Adding it also sets the activity and the last message time, which start out blank
  // here.
  auto& thread = threads.insert_or_assign(id, std::move(stored)).first->second;
  add_message_locked(thread, FakeChatMessage{.text = text_of((*body)["bodyRich"])});
  return Reply::json(201, thread_json(thread, std::nullopt).dump());
}

// Posting is repeatable: the same clientRequestId in the same thread returns the message stored
// the first time, with 200 instead of 201, and adds nothing. Other threads are not searched for
// the id.
Reply FakeConversations::Shared::post_message(const RecordedRequest& request, std::string_view id) {
  const auto body = json_body(request);
  if (!body || !(*body).contains("bodyRich") || !(*body).contains("clientRequestId")) {
    return Reply::problem(400, "bad_request", "bodyRich and clientRequestId are required");
  }
  std::lock_guard lock(mutex);
  const auto found = threads.find(id);
  if (found == threads.end()) return not_found("thread");
  const auto request_id = (*body)["clientRequestId"].get<std::string>();
  for (const auto& message_id : found->second.message_ids) {
    const auto& stored = messages.find(message_id)->second;
    // A message without a request id compares unequal to any string, so messages added by tests
    // cannot match.
    if (stored.client_request_id == request_id) return Reply::json(200, message_json(stored).dump());
  }
  const auto text = text_of((*body)["bodyRich"]);
  // Text that is only line breaks is not empty and is accepted; a document without any text in a
  // single paragraph is refused.
  if (text.empty()) return Reply::problem(422, "invalid", "message is empty");
  const auto message_id =
      add_message_locked(found->second, FakeChatMessage{.text = text, .is_internal = body->value("isInternal", false)});
  auto& stored = messages.find(message_id)->second;
  // Set while the lock from the search above is still held, so two equal requests at once cannot
  // both add a message.
  stored.client_request_id = request_id;
  return Reply::json(201, message_json(stored).dump());
}

// Changes the done mark and nothing else. The activity stays as it was, so the thread keeps its
// place in the inbox.
Reply FakeConversations::Shared::patch(const RecordedRequest& request, std::string_view id) {
  const auto body = json_body(request);
  if (!body || !(*body).contains("done") || !(*body)["done"].is_boolean()) {
    return Reply::problem(400, "bad_request", "done must be a boolean");
  }
  std::lock_guard lock(mutex);
  const auto found = threads.find(id);
  if (found == threads.end()) return not_found("thread");
  found->second.thread.done = (*body)["done"].get<bool>();
  return Reply{.status = 204};
}

Reply FakeConversations::Shared::mark_read(std::string_view id) {
  std::lock_guard lock(mutex);
  const auto found = threads.find(id);
  if (found == threads.end()) return not_found("thread");
  // Moves the mark to the current end; messages that arrive later are unread again.
  found->second.read_up_to = found->second.message_ids.size();
  return Reply{.status = 204};
}

// Adds or removes the current member's reaction and answers with all reactions left on the
// message. Repeating either call changes nothing and still gives 200. The emoji comes in the body
// when adding and in the query when removing.
Reply FakeConversations::Shared::react(const RecordedRequest& request, std::string_view message_id, bool add) {
  std::optional<std::string> emoji;
  if (add) {
    const auto body = json_body(request);
    if (body && body->contains("emoji") && (*body)["emoji"].is_string()) emoji = (*body)["emoji"].get<std::string>();
  } else {
    emoji = form_query_value(request.query(), "emoji");
  }
  if (!emoji || emoji->empty()) return Reply::problem(400, "bad_request", "emoji is required");
  std::lock_guard lock(mutex);
  const auto found = messages.find(message_id);
  // A deleted message is treated as unknown, although it is still stored.
  if (found == messages.end() || found->second.message.deleted) return not_found("message");
  auto& reactions = found->second.reactions;
  const auto mine = [&](const FakeReaction& r) {
    return r.emoji == *emoji && r.reactor_kind == "staff" && r.reactor_id == me_member.id;
  };
  const bool present = std::any_of(reactions.begin(), reactions.end(), mine);
  if (add && !present) reactions.push_back(FakeReaction{*emoji, "staff", me_member.id, me_member.display_name});
  // Takes away the current member's reaction with this emoji; those of other people stay.
  if (!add) std::erase_if(reactions, mine);
  return Reply::json(200, json{{"reactions", reactions_json(found->second)}}.dump());
}

// Unread counts for many threads at once. Ids that are not known are left out of the answer
// instead of failing the whole request.
Reply FakeConversations::Shared::unread(const RecordedRequest& request) {
  const auto body = json_body(request);
  if (!body || !body->contains("threadIds") || !(*body)["threadIds"].is_array()) {
    return Reply::problem(400, "bad_request", "threadIds is required");
  }
  // 200 ids pass and 201 are refused.
  if ((*body)["threadIds"].size() > 200) return Reply::problem(400, "too_many", "at most 200 thread ids");
  std::lock_guard lock(mutex);
  // Starts as an object so that no known ids give {} and not null.
  json counts = json::object();
  for (const auto& id : (*body)["threadIds"]) {
    const auto found = threads.find(id.get<std::string>());
    if (found != threads.end()) counts[found->first] = unread_locked(found->second);
  }
  return Reply::json(200, json{{"counts", std::move(counts)}}.dump());
}

// Counts threads with something unread, not messages: two open threads with 3 and 1 unread give 2.
// Done threads are passed over.
Reply FakeConversations::Shared::unread_count() {
  std::lock_guard lock(mutex);
  std::int64_t waiting = 0;
  for (const auto& [id, stored] : threads) {
    if (!stored.thread.done && unread_locked(stored) > 0) ++waiting;
  }
  return Reply::json(200, json{{"unreadThreads", waiting}}.dump());
}

// The summary used both in the list and in an opened conversation; the unread filter and the
// unread total read their count from it too, so they cannot disagree. A missing contact is sent as
// null, while a missing account leaves its key out.
json FakeConversations::Shared::sms_thread_json(const StoredSms& stored) const {
  const auto& thread = stored.thread;
  std::int64_t unread = 0;
  // Outbound texts do not count, whatever their read flag says.
  for (const auto& [id, text] : stored.texts) unread += text.direction == "inbound" && !text.read ? 1 : 0;
  json named_contact = thread.contact ? json{{"id", thread.contact->id}, {"name", thread.contact->display_name}} : json();
  json named_account = thread.account ? json{{"id", thread.account->id}, {"name", thread.account->display_name}} : json();
  json out = {{"id", thread.id},
              {"phoneE164", thread.phone_e164},
              {"contact", std::move(named_contact)},
              {"lastMessageAt", stored.created.empty() ? "2026-01-01T00:00:00Z" : stored.created.back()},
              {"lastMessagePreview", stored.texts.empty() ? "" : stored.texts.back().second.body},
              {"lastDirection", stored.texts.empty() ? "" : stored.texts.back().second.direction},
              {"unreadCount", unread},
              {"optedOut", thread.opted_out}};
  if (thread.account) out["account"] = std::move(named_account);
  return out;
}

// Lists SMS conversations by latest activity under one of three filters. The limit is required and
// must lie between 1 and 100.
Reply FakeConversations::Shared::sms_list(const RecordedRequest& request) {
  const auto filter = form_query_value(request.query(), "filter");
  const auto limit_text = form_query_value(request.query(), "limit");
  if (!filter || !limit_text || (*filter != "all" && *filter != "unread" && *filter != "unlinked")) {
    return Reply::problem(400, "bad_request", "filter and limit are required");
  }
  const auto limit = std::stoul(*limit_text);
  if (limit < 1 || limit > 100) return Reply::problem(400, "bad_request", "limit must be 1 to 100");
  const auto cursor = form_query_value(request.query(), "cursor");
  std::lock_guard lock(mutex);
  std::vector<const StoredSms*> matching;
  for (const auto& [id, stored] : sms) {
    const auto unread = sms_thread_json(stored)["unreadCount"].get<std::int64_t>();
    if (*filter == "unread" && unread == 0) continue;
    if (*filter == "unlinked" && stored.thread.account) continue;
    matching.push_back(&stored);
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const StoredSms* a, const StoredSms* b) { return a->activity > b->activity; });
  // The cursor is "after/" and an offset: "after/20" skips 20 matches. Without a slash find gives
  // npos, adding 1 wraps it to 0, and the whole text is read as the number.
  const std::size_t offset = cursor ? std::stoul(cursor->substr(cursor->find('/') + 1)) : 0;
  auto page = json::array();
  for (auto i = offset; i < matching.size() && i < offset + limit; ++i) page.push_back(sms_thread_json(*matching[i]));
  json reply = {{"threads", std::move(page)}};
  // On the last page the key is absent, unlike the chat inbox, which sends null.
  if (offset + limit < matching.size()) reply["nextCursor"] = "after/" + std::to_string(offset + limit);
  return Reply::json(200, reply.dump());
}

// Returns a conversation with its texts and then marks them read, so this GET changes state.
Reply FakeConversations::Shared::sms_get(std::string_view id) {
  std::lock_guard lock(mutex);
  const auto found = sms.find(id);
  if (found == sms.end()) return not_found("conversation");
  auto& stored = found->second;
  auto texts = json::array();
  for (std::size_t i = 0; i < stored.texts.size(); ++i) {
    const auto& [text_id, text] = stored.texts[i];
    json entry = {{"id", text_id},          {"direction", text.direction},   {"body", text.body},
                  {"status", "delivered"}, {"createdAt", stored.created[i]}};
    // A sender is named for texts a person sent: inbound ones have none, and automated ones carry
    // a template name instead.
    if (text.direction == "outbound" && !text.automated) {
      entry["sentBy"] = json{{"id", me_member.id}, {"name", me_member.display_name}};
    }
    if (text.automated) entry["notificationTemplate"] = "reminder";
    texts.push_back(std::move(entry));
  }
  // Built before the texts are marked, so the reply shows the unread count as it was on opening;
  // the next request shows 0.
  json reply = {{"thread", sms_thread_json(stored)}, {"messages", std::move(texts)}};
  // Opening a conversation is reading it.
  for (auto& [text_id, text] : stored.texts) text.read = true;
  return Reply::json(200, reply.dump());
}

// Sends a text in the current member's name. The checks run before anything is stored, so a
// refused text leaves no trace. The answer says queued, while a later sms_get reports the same
// text as delivered.
Reply FakeConversations::Shared::sms_send(const RecordedRequest& request, std::string_view id) {
  const auto body = json_body(request);
  if (!body || !body->contains("body") || !(*body)["body"].is_string()) {
    return Reply::problem(400, "bad_request", "body is required");
  }
  const auto text = (*body)["body"].get<std::string>();
  if (text.empty()) return Reply::problem(422, "invalid", "message body is required");
  std::lock_guard lock(mutex);
  const auto found = sms.find(id);
  if (found == sms.end()) return not_found("conversation");
  auto& stored = found->second;
  // An opted-out conversation can still be read; it is only sending that is refused.
  if (stored.thread.opted_out) return Reply::problem(409, "opted_out", "recipient opted out of texts");
  const auto text_id = "x-" + std::to_string(++counter);
  stored.texts.emplace_back(text_id, FakeSmsText{.direction = "outbound", .body = text});
  stored.created.push_back(next_time());
  // Taken after next_time has advanced the clock, which moves the conversation to the top of the
  // list.
  stored.activity = clock;
  json reply = {{"id", text_id},       {"direction", "outbound"},
                {"body", text},        {"status", "queued"},
                {"createdAt", stored.created.back()},
                {"sentBy", json{{"id", me_member.id}, {"name", me_member.display_name}}}};
  return Reply::json(201, reply.dump());
}

Reply FakeConversations::Shared::sms_unread_count() {
  std::lock_guard lock(mutex);
  std::int64_t waiting = 0;
  // The comparison adds 1 or 0, so this counts conversations and not texts.
  for (const auto& [id, stored] : sms) waiting += sms_thread_json(stored)["unreadCount"].get<std::int64_t>() > 0;
  return Reply::json(200, json{{"unreadThreads", waiting}}.dump());
}

// Lists unread notifications, the last added first. Read ones are left out of both the items and
// the count.
Reply FakeConversations::Shared::notifications() {
  std::lock_guard lock(mutex);
  auto items = json::array();
  for (auto it = notification_list.rbegin(); it != notification_list.rend(); ++it) {
    if (it->read) continue;
    items.push_back(json{{"id", it->id},
                         {"eventType", it->event_type},
                         {"accountId", or_null(it->account_id)},
                         {"payload", json::parse(it->payload_json)},
                         {"readAt", nullptr},
                         {"createdAt", "2026-01-01T00:00:00Z"}});
  }
  // The size is read before the list is moved into the reply.
  const auto count = items.size();
  return Reply::json(200, json{{"items", std::move(items)}, {"unreadCount", count}}.dump());
}

Reply FakeConversations::Shared::me() {
  std::lock_guard lock(mutex);
  return Reply::json(200, json{{"id", me_member.id}, {"displayName", me_member.display_name}}.dump());
}

Reply FakeConversations::Shared::staff() {
  std::lock_guard lock(mutex);
  // The current member comes first and need not be added with add_staff.
  auto list = json::array({json{{"id", me_member.id}, {"displayName", me_member.display_name}}});
  for (const auto& member : staff_members) list.push_back(json{{"id", member.id}, {"displayName", member.display_name}});
  return Reply::json(200, json{{"staff", std::move(list)}}.dump());
}

namespace {

// The segments of `path` after `prefix`, each form-decoded; none when one does not decode.
std::optional<std::vector<std::string>> segments_after(std::string_view path, std::string_view prefix) {
  // The path must begin with the prefix, so callers pass the one their route was registered under.
  path.remove_prefix(prefix.size());
  std::vector<std::string> segments;
  for (;;) {
    const auto end = path.find('/');
    // Splitting comes before decoding, so an encoded slash stays inside its segment: "a%2Fb/read"
    // gives "a/b" and "read". A trailing slash gives an empty last segment, which makes the
    // callers' count checks fail.
    auto segment = form_decoded(path.substr(0, end));
    if (!segment) return std::nullopt;
    segments.push_back(std::move(*segment));
    if (end == std::string_view::npos) return segments;
    path.remove_prefix(end + 1);
  }
}

}  // namespace

Reply FakeConversations::Shared::chats_get(const RecordedRequest& request) {
  const auto segments = segments_after(request.path(), prefix + "/chats/");
  if (!segments || segments->size() != 1) return not_found("route");
  return thread_get(request, segments->front());
}

// One route takes all POSTs below the prefix, so the last segment is checked here; only posting to
// a thread's messages is served.
Reply FakeConversations::Shared::chats_post(const RecordedRequest& request) {
  const auto segments = segments_after(request.path(), prefix + "/chats/");
  if (!segments || segments->size() != 2 || (*segments)[1] != "messages") return not_found("route");
  return post_message(request, segments->front());
}

// Two path shapes end here: a thread id followed by "read", and "messages", a message id and
// "reactions". The number of segments tells them apart, so a thread whose id is "messages" can
// still be marked read.
Reply FakeConversations::Shared::chats_put(const RecordedRequest& request) {
  const auto segments = segments_after(request.path(), prefix + "/chats/");
  if (!segments) return not_found("route");
  if (segments->size() == 2 && (*segments)[1] == "read") return mark_read(segments->front());
  if (segments->size() == 3 && (*segments)[0] == "messages" && (*segments)[2] == "reactions") {
    return react(request, (*segments)[1], true);
  }
  return not_found("route");
}

Reply FakeConversations::Shared::sms_get_route(const RecordedRequest& request) {
  const auto segments = segments_after(request.path(), prefix + "/sms/threads/");
  if (!segments || segments->size() != 1) return not_found("route");
  return sms_get(segments->front());
}

// Registers the routes on the firm. Each handler holds a shared_ptr to the state, so requests
// still work if this object is destroyed before the firm.
FakeConversations::FakeConversations(FakeFirm& firm, std::string api_prefix) : shared_(std::make_shared<Shared>()) {
  shared_->prefix = api_prefix;
  const auto chats = api_prefix + "/chats";
  // Wraps member functions that take just the request. Handlers with other parameters get a lambda
  // of their own below, which supplies the id or drops the request.
  const auto on = [shared = shared_](auto member) {
    return [shared, member](const RecordedRequest& request) { return (shared.get()->*member)(request); };
  };
  firm.handle("POST", chats + "/list", on(&Shared::list));
  firm.handle("POST", chats, on(&Shared::create));
  firm.handle("POST", chats + "/unread", on(&Shared::unread));
  firm.handle("GET", chats + "/unread-count", [shared = shared_](const RecordedRequest&) { return shared->unread_count(); });
  firm.handle_prefix("GET", chats + "/", on(&Shared::chats_get));
  firm.handle_prefix("POST", chats + "/", on(&Shared::chats_post));
  firm.handle_prefix("PUT", chats + "/", on(&Shared::chats_put));
  firm.handle_prefix("PATCH", chats + "/", [shared = shared_](const RecordedRequest& request) {
    const auto segments = segments_after(request.path(), shared->prefix + "/chats/");
    if (!segments || segments->size() != 1) return not_found("route");
    return shared->patch(request, segments->front());
  });
  // This prefix already includes "messages/", so the message id is the first segment here, whereas
  // chats_put finds it second.
  firm.handle_prefix("DELETE", chats + "/messages/", [shared = shared_](const RecordedRequest& request) {
    const auto segments = segments_after(request.path(), shared->prefix + "/chats/messages/");
    if (!segments || segments->size() != 2 || (*segments)[1] != "reactions") return not_found("route");
    return shared->react(request, segments->front(), false);
  });
  const auto threads = api_prefix + "/sms/threads";
  firm.handle("GET", threads, on(&Shared::sms_list));
  firm.handle_prefix("GET", threads + "/", on(&Shared::sms_get_route));
  firm.handle_prefix("POST", threads + "/", [shared = shared_](const RecordedRequest& request) {
    const auto segments = segments_after(request.path(), shared->prefix + "/sms/threads/");
    if (!segments || segments->size() != 2 || (*segments)[1] != "messages") return not_found("route");
    return shared->sms_send(request, segments->front());
  });
  firm.handle("GET", api_prefix + "/sms/unread-count",
              [shared = shared_](const RecordedRequest&) { return shared->sms_unread_count(); });
  firm.handle("GET", api_prefix + "/notifications",
              [shared = shared_](const RecordedRequest&) { return shared->notifications(); });
  firm.handle("GET", api_prefix + "/me", [shared = shared_](const RecordedRequest&) { return shared->me(); });
  firm.handle("GET", api_prefix + "/staff", [shared = shared_](const RecordedRequest&) { return shared->staff(); });
}

FakeConversations::~FakeConversations() = default;

// Ownership is tested by id on each request, so a change here also changes which existing messages
// count as unread and which reactions are one's own.
void FakeConversations::set_me(FakeStaffMember me) {
  std::lock_guard lock(shared_->mutex);
  shared_->me_member = std::move(me);
}

void FakeConversations::add_staff(FakeStaffMember member) {
  std::lock_guard lock(shared_->mutex);
  shared_->staff_members.push_back(std::move(member));
}

// A new thread counts as activity, so it heads the inbox even without messages. Adding an id again
// replaces the thread and empties its list of messages.
void FakeConversations::add_thread(FakeChatThread thread) {
  std::lock_guard lock(shared_->mutex);
  // Copied first, because the thread is moved into the same call that needs its id as key.
  const auto id = thread.id;
  shared_->threads.insert_or_assign(id, StoredThread{std::move(thread), {}, 0, ++shared_->clock, {}});
}

// Returns the id, which is the given one or a generated one. Throws std::invalid_argument for an
// unknown thread.
std::string FakeConversations::add_message(std::string_view thread_id, FakeChatMessage message) {
  std::lock_guard lock(shared_->mutex);
  return shared_->add_message_locked(shared_->thread_at(thread_id), std::move(message));
}

void FakeConversations::add_reaction(std::string_view message_id, FakeReaction reaction) {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->messages.find(message_id);
  if (found == shared_->messages.end()) throw std::invalid_argument("no such message: " + std::string(message_id));
  // Adds without looking for duplicates, unlike the route: the same reaction given twice counts as
  // two.
  found->second.reactions.push_back(std::move(reaction));
}

void FakeConversations::set_message_page_size(std::size_t messages) {
  std::lock_guard lock(shared_->mutex);
  // At least 1, because with 0 the page would be empty and the cursor would be read from beyond
  // the last id.
  shared_->page_size = std::max<std::size_t>(messages, 1);
}

// An unknown id gives none here, while messages_of and unread_of throw for it.
std::optional<FakeChatThread> FakeConversations::thread(std::string_view id) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->threads.find(id);
  if (found == shared_->threads.end()) return std::nullopt;
  return found->second.thread;
}

std::vector<FakeChatMessage> FakeConversations::messages_of(std::string_view thread_id) const {
  std::lock_guard lock(shared_->mutex);
  std::vector<FakeChatMessage> list;
  // Includes deleted and scheduled messages, in the order added.
  for (const auto& id : shared_->thread_at(thread_id).message_ids) list.push_back(shared_->messages.find(id)->second.message);
  return list;
}

std::int64_t FakeConversations::unread_of(std::string_view thread_id) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->unread_locked(shared_->thread_at(thread_id));
}

// Works like add_thread: the conversation moves to the top, and an id added again starts over
// without texts.
void FakeConversations::add_sms_thread(FakeSmsThread thread) {
  std::lock_guard lock(shared_->mutex);
  const auto id = thread.id;
  shared_->sms.insert_or_assign(id, StoredSms{std::move(thread), {}, {}, ++shared_->clock});
}

// Adds a text in either direction with the read flag the test gave it. The opt-out is not checked
// here, only when sending over the route.
std::string FakeConversations::add_sms_text(std::string_view thread_id, FakeSmsText text) {
  std::lock_guard lock(shared_->mutex);
  auto& stored = shared_->sms_at(thread_id);
  const auto id = "x-" + std::to_string(++shared_->counter);
  stored.texts.emplace_back(id, std::move(text));
  // Keeps created level with texts; sms_get reads both by the same index.
  stored.created.push_back(shared_->next_time());
  stored.activity = shared_->clock;
  return id;
}

std::vector<FakeSmsText> FakeConversations::sms_texts_of(std::string_view thread_id) const {
  std::lock_guard lock(shared_->mutex);
  std::vector<FakeSmsText> texts;
  // Copies the texts without their ids, and reading them this way does not mark them read.
  for (const auto& [id, text] : shared_->sms_at(thread_id).texts) texts.push_back(text);
  return texts;
}

void FakeConversations::add_notification(FakeNotification notification) {
  std::lock_guard lock(shared_->mutex);
  // Kept in the order added; the route walks the list from its end.
  shared_->notification_list.push_back(std::move(notification));
}

}  // namespace tq::testing
