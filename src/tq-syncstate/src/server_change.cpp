#include "tq/syncstate/server_change.hpp"

#include <array>
#include <utility>

namespace tq::syncstate {

ServerOp server_op_from_text(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, ServerOp>, 9> kOps{{
      {"created", ServerOp::created},
      {"renamed", ServerOp::renamed},
      {"moved", ServerOp::moved},
      {"content_changed", ServerOp::content_changed},
      {"metadata_changed", ServerOp::metadata_changed},
      {"trashed", ServerOp::trashed},
      {"restored", ServerOp::restored},
      {"subtree_revoked", ServerOp::subtree_revoked},
      {"subtree_granted", ServerOp::subtree_granted},
  }};
  for (const auto& [name, op] : kOps) {
    if (name == text) return op;
  }
  return ServerOp::other;
}

std::string etag_for(const Snapshot& snapshot) {
  std::string tag = "\"" + std::to_string(snapshot.content_rev) + "-";
  // Eight bytes: the digest is hexadecimal text, where that is eight characters. A digest that
  // is not ASCII may be cut inside a character, but the same snapshot always gives the same tag.
  if (snapshot.sha256) tag += snapshot.sha256->substr(0, 8);
  tag += '"';
  return tag;
}

}  // namespace tq::syncstate
