#pragma once

// A failure of SQLite or of the thin layer over it, as SQLite reported it at the time.

#include <string>

namespace tq::syncstate::sql {

struct SqlError {
  // SQLite's extended result code (extended codes are always on for our connections).
  int code = 0;
  // SQLite's own text for the failure, or the binding layer's.
  std::string message;

  // The primary result code: the low byte of the extended one.
  int primary() const { return code & 0xff; }
};

}  // namespace tq::syncstate::sql
