/*
 * Lends out compiled statements by exact SQL text. One in use is out of the list, so no two users
 * share it.
 */
#include "statement_cache.hpp"

#include <sqlite3.h>

namespace tq::syncstate::sql {

StatementCache::~StatementCache() {
  for (auto& entry : idle_) sqlite3_finalize(entry.statement);
}

StatementCache::Entry StatementCache::take(std::string_view sql) {
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (it->sql == sql) {
      Entry entry = std::move(*it);
      idle_.erase(it);
      return entry;
    }
  }
  return Entry{};
}

void StatementCache::give_back(std::string sql, sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  idle_.push_front(Entry{std::move(sql), statement});
  // With a capacity of 0 this finalizes the very statement just given back.
  while (idle_.size() > capacity_) {
    sqlite3_finalize(idle_.back().statement);
    idle_.pop_back();
  }
}

}  // namespace tq::syncstate::sql
