#pragma once

// Idle prepared statements of one connection, keyed by their SQL text, most recently used first.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3_stmt;

namespace tq::syncstate::sql {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  struct Entry {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
  };

  // Removes and answers an idle statement for `sql`; its statement is null when there is none.
  Entry take(std::string_view sql);
  // Keeps a statement that finished its use; finalizes the least recently used one beyond the
  // capacity.
  void give_back(std::string sql, sqlite3_stmt* statement);

 private:
  std::size_t capacity_;
  std::list<Entry> idle_;
};

}  // namespace tq::syncstate::sql
