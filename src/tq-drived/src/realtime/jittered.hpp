#pragma once

// The reconnection delay with jitter: about a quarter either side of the delay, taken from the
// sub-second part of the wall clock, so that many desktops that lost the service together do
// not come back in step.

#include <chrono>

namespace tq::drived {

// For a delay of ms milliseconds: ms - ms/4 + (the clock's sub-second nanoseconds mod ms/2),
// in whole milliseconds; a delay under 2 ms unchanged.
std::chrono::milliseconds jittered(std::chrono::milliseconds delay, std::chrono::system_clock::time_point now);

}  // namespace tq::drived
