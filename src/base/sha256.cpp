/*
 * Implements the streaming SHA-256 hasher on an OpenSSL EVP digest context kept behind a pointer,
 * so the header needs no OpenSSL types. The context is created and initialised once per hasher.
 * update feeds bytes into it. hexDigest finishes it, initialises it again and hex-encodes the
 * result.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace zelmor {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  State() {
    ctx = EVP_MD_CTX_new();
    // Without a context nothing can be hashed at all; there is no useful way on.
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
  }
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : s_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(s_->ctx, data.data(), data.size());
}

std::string Sha256::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(s_->ctx, md, &n);
  // Initialising again after finishing lets the hasher start over empty for the next update.
  EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    // High nibble first: byte 0xa5 gives "a5".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0x0f];
  }
  return out;
}

}  // namespace zelmor
