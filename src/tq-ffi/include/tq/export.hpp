#pragma once

// Marks what the shared library tq_ffi exports; everything else in it stays hidden.
#define TQ_EXPORT __attribute__((visibility("default")))
