#pragma once

// The PKCE pair of a browser sign-in (S256) and the random state that ties the redirect to it.

#include <string>

namespace tq::api {

struct Pkce {
  std::string verifier;   // 43 characters of unpadded Base64url
  std::string challenge;  // Base64url of the verifier's SHA-256, 43 characters

  // A verifier of 32 random bytes (two random version-4 UUIDs) and its challenge.
  static Pkce generate();
  static Pkce from_verifier(std::string verifier);
};

// A state value, made like a verifier and independently of it.
std::string random_token();

}  // namespace tq::api
