#pragma once
// SHA-256 digests, written as 64 lower-case hexadecimal digits. The hasher takes its input
// in pieces, so a download can be hashed while it streams to disk.
#include <memory>
#include <string>
#include <string_view>

namespace zelmor {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given so far; the hasher then starts over, empty.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zelmor
