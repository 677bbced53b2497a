#pragma once

// A client account of the fake firm, as the models that serve accounts hold it.

#include <optional>
#include <string>

namespace tq::testing {

// Every member has a default initializer, so that designated initializers may leave any out.
struct FakeAccount {
  std::string id{};
  std::string name{};
  std::optional<std::string> display_name{};
};

}  // namespace tq::testing
