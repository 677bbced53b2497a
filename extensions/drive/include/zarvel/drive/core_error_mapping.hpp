#pragma once

// The one conversion of a core failure into the error the File Provider framework acts on. The
// same failure maps differently by operation: a read gets Cocoa file errors for what the user
// must act on, a write-back gets File Provider errors, a refused deletion the framework's own
// rejected-deletion error for the item. Pure; any thread.

#include <memory>

#include <tq/error.hpp>

#include "tq/platform/file_provider/error.hpp"
#include "zarvel/drive/drive_item.hpp"

namespace zarvel::drive {

// The operation during which the core failed.
struct CoreOperation {
  enum class Kind { none, read, create, modify, delete_item };

  static CoreOperation none() { return {Kind::none, nullptr}; }
  static CoreOperation read() { return {Kind::read, nullptr}; }
  static CoreOperation create() { return {Kind::create, nullptr}; }
  static CoreOperation modify() { return {Kind::modify, nullptr}; }
  // Deleting `item`, which the core still knows after the failure.
  static CoreOperation delete_of(std::shared_ptr<const DriveItem> item) { return {Kind::delete_item, std::move(item)}; }

  Kind kind;
  std::shared_ptr<const DriveItem> item;  // set for delete_item only
};

fp::Error map_core_error(const tq::FfiError& error, const CoreOperation& operation);
// The error of a core that finds this Mac not registered; the core's words are never shown.
fp::Error not_registered_error(const CoreOperation& operation);

}  // namespace zarvel::drive
