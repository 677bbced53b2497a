#pragma once

// Failures of the intake front ends that the operating system has no error number for.

#include <system_error>

namespace zarvel::handoff {

enum class IntakeErrc {
  not_a_regular_file = 1,
  not_a_file_url,
  no_user_folder,
};

const std::error_category& intake_category();

inline std::error_code make_error_code(IntakeErrc code) { return {static_cast<int>(code), intake_category()}; }

}  // namespace zarvel::handoff

template <>
struct std::is_error_code_enum<zarvel::handoff::IntakeErrc> : std::true_type {};
