#pragma once

// A client account as the firm's account list names it, read from one row of the list.

#include <string>
#include <vector>

#include "tq/api/row_object.hpp"

namespace tq::api {

struct AccountRef {
  std::string id{};  // never empty
  std::string name{};

  friend bool operator==(const AccountRef&, const AccountRef&) = default;
};

// The accounts of the rows, in the service's order (by name): a row whose "id" is not a
// non-empty string is skipped, a "name" that is not a string reads as "". No other key is read.
std::vector<AccountRef> account_refs(const std::vector<RowObject>& rows);

}  // namespace tq::api
