/*
 * Gives an error's display text: a fixed phrase for the first four kinds, even when NotRegistered
 * carries the service's words, otherwise the stored message.
 */
#include "tq/error.hpp"

namespace tq {

std::string FfiError::to_string() const {
  switch (kind_) {
    case Kind::DeviceRevoked: return "device revoked";
    case Kind::Unauthenticated: return "not authenticated";
    case Kind::NotRegistered: return "this device is not registered";
    case Kind::AnchorExpired: return "sync anchor expired";
    case Kind::Conflict:
    case Kind::Rejected:
    case Kind::Failed: return message_.value_or("");
  }
  return message_.value_or("");
}

}  // namespace tq
