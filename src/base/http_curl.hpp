#pragma once
// The process-wide libcurl state behind base/http, built on first use: the library's global
// set-up, one certificate store that every TLS connection trusts, and one cache of
// connections, TLS sessions and DNS answers shared by every transfer. Only the transfer
// (http.cpp) uses this header.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace zelmor::http::detail {

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Connections, TLS sessions and DNS answers shared by every request of the process, each kind
// guarded by its own lock.
class ShareHandle {
 public:
  ShareHandle();
  // Runs when no transfer uses the handle any more; closes the connections it kept.
  ~ShareHandle();
  ShareHandle(const ShareHandle&) = delete;
  ShareHandle& operator=(const ShareHandle&) = delete;
  CURLSH* get() const { return sh_; }

 private:
  static std::mutex* slot(curl_lock_data d, void* self);
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data d, void* self);

  static constexpr size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* sh_;
  std::mutex mu_[kSlots];
};

// The current share, libcurl's global set-up done first. A transfer holds its own reference
// for as long as it runs, so closeIdleConnections() may let go of the share meanwhile.
std::shared_ptr<ShareHandle> currentShare();

// Sets `h` to use the process-wide state: the share's caches (when there is a share), a bound
// on the connections kept, and trust from the one certificate store instead of a bundle that
// libcurl would read for each connection. When the store cannot be built, the TLS handshake
// fails and `certErr` (which must outlive the transfer) says why.
void useSharedState(CURL* h, const ShareHandle& share, std::string* certErr);

}  // namespace zelmor::http::detail
