/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call or piece by piece
 * through a hasher that keeps its EVP context between updates. The context is started in the
 * constructor and again at the end of finish, so one hasher can digest several messages in turn.
 * OpenSSL's status codes go through one check that turns anything but 1 into an exception.
 */
#include "tq/base/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "tq/base/encoding.hpp"

namespace tq::base {

namespace {

void check(int status, const char* step) {
  if (status != 1) throw std::runtime_error(std::string("SHA-256 failed in ") + step);
}

}  // namespace

struct Sha256Hasher::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};

  void start() { check(EVP_DigestInit_ex(evp.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex"); }
};

Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
  if (!context_->evp) throw std::runtime_error("SHA-256 failed in EVP_MD_CTX_new");
  context_->start();
}

// Defaulted here, where Context is complete, because deleting it needs the full type.
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  check(EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

void Sha256Hasher::update(std::string_view bytes) { update(bytes_of(bytes)); }

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest;
  check(EVP_DigestFinal_ex(context_->evp.get(), digest.data(), nullptr), "EVP_DigestFinal_ex");
  // A finalised EVP context must be initialised again before it takes more data; this readies the
  // hasher for the next message.
  context_->start();
  return digest;
}

std::string Sha256Hasher::finish_hex() { return hex_encode(finish()); }

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest;
  check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr),
        "EVP_Digest");
  return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(bytes_of(bytes)); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

}  // namespace tq::base
