/*
 * Turns node kinds, hydration states and pin states into the text the nodes table stores, and
 * reads kinds back from text. Kinds have two readers: a strict one that reports unknown text as an
 * error, and one for stored columns that cannot fail.
 */
#include "tq/syncstate/node_kind.hpp"

namespace tq::syncstate {

std::expected<NodeKind, std::string> node_kind_from_text(std::string_view text) {
  if (text == "account_root") return NodeKind::account_root;
  if (text == "account") return NodeKind::account;
  if (text == "folder") return NodeKind::folder;
  if (text == "document") return NodeKind::document;
  return std::unexpected("unknown node kind \"" + std::string(text) +
                         "\", expected one of \"account_root\", \"account\", \"folder\", "
                         "\"document\"");
}

std::string_view node_kind_column(NodeKind kind) {
  switch (kind) {
    case NodeKind::folder: return "folder";
    case NodeKind::document: return "document";
    // The kind column's CHECK admits no 'account', so both client kinds share one text: account is
    // written as "account_root" and reads back as account_root.
    case NodeKind::account_root:
    case NodeKind::account: return "account_root";
  }
  return "account_root";
}

NodeKind node_kind_from_column(std::string_view text) {
  if (text == "document") return NodeKind::document;
  if (text == "folder") return NodeKind::folder;
  // Text that matches neither kind above reads as account_root, with no error raised.
  return NodeKind::account_root;
}

bool is_client_level(NodeKind kind) {
  return kind == NodeKind::account_root || kind == NodeKind::account;
}

std::string_view hydration_column(Hydration hydration) {
  switch (hydration) {
    case Hydration::hydrating: return "hydrating";
    case Hydration::hydrated: return "hydrated";
    case Hydration::dataless: break;
  }
  return "dataless";
}

std::string_view pin_state_column(PinState pin) {
  switch (pin) {
    case PinState::pinned: return "pinned";
    case PinState::excluded: return "excluded";
    case PinState::unpinned: break;
  }
  return "unpinned";
}

}  // namespace tq::syncstate
