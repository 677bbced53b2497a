#pragma once

// The exported interface of the core library tq_ffi. Hosts include this header only.

#include "tq/config.hpp"
#include "tq/core.hpp"
#include "tq/error.hpp"
#include "tq/event_listener.hpp"
#include "tq/logging.hpp"
#include "tq/records.hpp"
