#pragma once

// The small enumerations that the projection's rows and the change feed share, with the texts
// they are stored and sent as.

#include <expected>
#include <string>
#include <string_view>

namespace tq::syncstate {

// What an item is. account_root and account both stand for the client itself.
enum class NodeKind { account_root, account, folder, document };

// Reads the exact lower-case feed text; any other text is an error quoting it.
std::expected<NodeKind, std::string> node_kind_from_text(std::string_view text);
// The `kind` column text: both client-level kinds are stored as "account_root".
std::string_view node_kind_column(NodeKind kind);
// Reads the `kind` column: "document", "folder", and account_root for anything else.
NodeKind node_kind_from_column(std::string_view text);
bool is_client_level(NodeKind kind);

// Whether a document's bytes are present on this machine (`hydration` column).
enum class Hydration { dataless, hydrating, hydrated };
std::string_view hydration_column(Hydration hydration);

// The `pin_state` column.
enum class PinState { unpinned, pinned, excluded };
std::string_view pin_state_column(PinState pin);

}  // namespace tq::syncstate
