#pragma once

// The domain the framework created the extension for, kept for the whole process (the last
// one recorded wins), so that work started outside a request can reach the domain's manager.

#include <optional>

#include "tq/platform/file_provider/domain.hpp"

namespace zarvel::drive {

void record_domain(tq::platform::file_provider::Domain domain);
std::optional<tq::platform::file_provider::Domain> recorded_domain();

}  // namespace zarvel::drive
