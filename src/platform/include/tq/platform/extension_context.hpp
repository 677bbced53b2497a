#pragma once

// The stand-in for the request context the system attaches to a share extension: the items
// the user shared, and the two ways a request ends.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tq/platform/item_provider.hpp"

namespace tq::platform {

// One shared item with its attachments, in the order the user shared them.
struct ExtensionItem {
  std::vector<std::shared_ptr<ItemProvider>> attachments;
};

// Any input item the host hands over that is not an extension item.
struct ForeignInputItem {};

using InputItem = std::variant<ExtensionItem, ForeignInputItem>;

// The error a cancelled request carries; the system shows `localized_description` to the user.
struct RequestError {
  std::string domain;
  int code = 0;
  std::string localized_description;
};

class ExtensionContext {
 public:
  struct Completed {};
  struct Cancelled {
    RequestError error;
  };
  using Outcome = std::variant<Completed, Cancelled>;

  explicit ExtensionContext(std::vector<InputItem> input_items) : input_items_(std::move(input_items)) {}

  const std::vector<InputItem>& input_items() const { return input_items_; }

  // Ends the request with success, returning no items. A request ends once; later calls are
  // ignored. Call on the thread that runs the extension.
  void complete_request();
  // Ends the request unsuccessfully with `error`.
  void cancel_request(RequestError error);

  // How the request ended; none while it is still open.
  const std::optional<Outcome>& outcome() const { return outcome_; }

 private:
  std::vector<InputItem> input_items_;
  std::optional<Outcome> outcome_;
};

}  // namespace tq::platform
