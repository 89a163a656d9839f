#include "base/http_curl.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

#include "base/http.hpp"

namespace zelmor::http {

namespace detail {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The trust anchors of every TLS connection, read once: parsing the system bundle costs tens
// of milliseconds, which libcurl would otherwise spend again on each new connection.
struct CertStore {
  X509_STORE* store = nullptr;  // kept for the life of the process
  std::string err;              // why there is none
};

std::string sslError() {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return "no certificates found";
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : "unknown error";
}

CertStore buildCertStore() {
  CertStore cs;
  // SSL_CERT_FILE and SSL_CERT_DIR replace libcurl's built-in bundle and directory.
  const char* envFile = std::getenv("SSL_CERT_FILE");
  const char* envDir = std::getenv("SSL_CERT_DIR");
  const bool fileFromEnv = envFile && *envFile, dirFromEnv = envDir && *envDir;
  std::string file = fileFromEnv ? envFile : "", dir = dirFromEnv ? envDir : "";
  if (!fileFromEnv || !dirFromEnv) {
    if (CURL* h = curl_easy_init()) {
      char* v = nullptr;
      if (!fileFromEnv && curl_easy_getinfo(h, CURLINFO_CAINFO, &v) == CURLE_OK && v) file = v;
      v = nullptr;
      if (!dirFromEnv && curl_easy_getinfo(h, CURLINFO_CAPATH, &v) == CURLE_OK && v) dir = v;
      curl_easy_cleanup(h);
    }
  }
  X509_STORE* st = X509_STORE_new();
  if (!st) {
    cs.err = "cannot build the certificate store";
    return cs;
  }
  if (!file.empty() && !X509_STORE_load_file(st, file.c_str())) {
    std::string why = sslError();
    if (fileFromEnv) {
      X509_STORE_free(st);
      cs.err = "cannot load the certificates of SSL_CERT_FILE " + file + ": " + why;
      return cs;
    }
  }
  // A directory (or a colon-separated list of them) is looked up by hash on demand.
  if (!dir.empty() && !X509_STORE_load_path(st, dir.c_str())) {
    std::string why = sslError();
    if (dirFromEnv) {
      X509_STORE_free(st);
      cs.err = "cannot use the certificate directory of SSL_CERT_DIR " + dir + ": " + why;
      return cs;
    }
  }
  // The verification flags libcurl sets on a store of its own.
  X509_STORE_set_flags(st, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  cs.store = st;
  return cs;
}

const CertStore& certStore() {
  static const CertStore cs = buildCertStore();
  return cs;
}

CURLcode onSSLContext(CURL*, void* ctx, void* certErr) {
  const CertStore& cs = certStore();
  if (!cs.store) {
    *static_cast<std::string*>(certErr) = cs.err;
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ctx), cs.store);
  return CURLE_OK;
}

std::mutex& shareMu() {
  static auto* mu = new std::mutex;  // never destroyed: worker threads may outlive exit
  return *mu;
}
std::shared_ptr<ShareHandle>& shareSlot() {
  static auto* slot = new std::shared_ptr<ShareHandle>;
  return *slot;
}

// Enough idle connections kept for a burst of concurrent tool calls to reuse theirs.
constexpr long kMaxConnections = 64;

}  // namespace

ShareHandle::ShareHandle() : sh_(curl_share_init()) {
  if (!sh_) return;
  curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, lock);
  curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, unlock);
  curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

ShareHandle::~ShareHandle() {
  if (sh_) curl_share_cleanup(sh_);
}

std::mutex* ShareHandle::slot(curl_lock_data d, void* self) {
  auto* s = static_cast<ShareHandle*>(self);
  size_t i = static_cast<size_t>(d);
  return i < kSlots ? &s->mu_[i] : &s->mu_[0];
}
void ShareHandle::lock(CURL*, curl_lock_data d, curl_lock_access, void* self) { slot(d, self)->lock(); }
void ShareHandle::unlock(CURL*, curl_lock_data d, void* self) { slot(d, self)->unlock(); }

std::shared_ptr<ShareHandle> currentShare() {
  globalInit();
  std::lock_guard lk(shareMu());
  auto& s = shareSlot();
  if (!s) s = std::make_shared<ShareHandle>();
  return s;
}

void useSharedState(CURL* h, const ShareHandle& share, std::string* certErr) {
  if (share.get()) curl_easy_setopt(h, CURLOPT_SHARE, share.get());
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxConnections);
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, certErr);
}

}  // namespace detail

void closeIdleConnections() {
  std::lock_guard lk(detail::shareMu());
  detail::shareSlot().reset();
}

}  // namespace zelmor::http
