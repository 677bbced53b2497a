#pragma once

// How the chat and SMS clients word a request the service refused, so that the app can show
// the staff member one sentence (ApiError::Refused, which the host receives as Rejected).

#include "tq/api/api_error.hpp"

namespace tq::api {

// A 4xx Http error, other than 401 and the device-unknown 404: a 404 becomes "This
// conversation is no longer available."; another status with a problem "title" that is a
// non-blank string becomes that title, trimmed, its first character upper-cased and a "."
// added unless it already ends in ".", "!" or "?". Every other error comes back unchanged.
ApiError refusal(ApiError error);

// The same for the reaction requests, whose 404 names the message instead: "This message is
// no longer available."
ApiError reaction_refusal(ApiError error);

}  // namespace tq::api
