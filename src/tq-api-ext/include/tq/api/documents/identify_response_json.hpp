/*
 * Describes the nested reply level by level, results holding candidates and candidates holding
 * reasons, with one overload per record chosen by an empty type tag.
 */
#pragma once

// The JSON keys of the identification reply, for the translation units that read it.

#include <type_traits>

#include "tq/api/documents/identify_response.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

// Sits in the record's own namespace, so an unqualified call finds it through the tag's template
// argument.
inline auto json_fields(std::type_identity<IdentifyReason>) {
  using R = IdentifyReason;
  return base::JsonFields<R>().required("kind", &R::kind).required("label", &R::label);
}

inline auto json_fields(std::type_identity<IdentifyCandidate>) {
  using R = IdentifyCandidate;
  return base::JsonFields<R>()
      .required("accountId", &R::account_id)
      .required("name", &R::name)
      .required("confidence", &R::confidence)
      .defaulted("reasons", &R::reasons);
}

inline auto json_fields(std::type_identity<IdentifyResult>) {
  using R = IdentifyResult;
  // The two optional keys fill std::optional members, which keeps an absent name distinct from an
  // empty one.
  return base::JsonFields<R>()
      .required("key", &R::key)
      .defaulted("candidates", &R::candidates)
      .optional("autoFillAccountId", &R::auto_fill_account_id)
      .optional("suggestedName", &R::suggested_name)
      .required("nameStatus", &R::name_status);
}

inline auto json_fields(std::type_identity<IdentifyResponse>) {
  // Required, unlike the lists nested below it.
  return base::JsonFields<IdentifyResponse>().required("results", &IdentifyResponse::results);
}

}  // namespace tq::api
