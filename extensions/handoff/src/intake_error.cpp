/*
 * Gives the intake error codes a category and texts, so that they travel as std::error_code beside
 * system errors.
 */
#include "zarvel/handoff/intake_error.hpp"

#include <string>

namespace zarvel::handoff {

namespace {

class IntakeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "intake"; }
  std::string message(int code) const override {
    switch (static_cast<IntakeErrc>(code)) {
      case IntakeErrc::not_a_regular_file:
        return "not a regular file";
      case IntakeErrc::not_a_file_url:
        return "not a file URL";
      case IntakeErrc::no_user_folder:
        return "no home folder for this user";
    }
    // An error_code can pair any integer with this category, so values outside the enum still need
    // a text.
    return "unknown intake error";
  }
};

}  // namespace

const std::error_category& intake_category() {
  // Categories compare by address, so every code must refer to this one object.
  static const IntakeCategory category;
  return category;
}

}  // namespace zarvel::handoff
