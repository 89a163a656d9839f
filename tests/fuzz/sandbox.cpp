#include "sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace zelmor::fuzz {

namespace {
std::string g_dir;

void removeSandbox() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}
}  // namespace

const std::string& sandbox() {
  if (!g_dir.empty()) return g_dir;
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/zelmor-fuzz-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_dir = tmpl;
  std::atexit(removeSandbox);
  const std::string home = g_dir + "/home", config = g_dir + "/config", tmp = g_dir + "/tmp", work = g_dir + "/work";
  for (const std::string& d : {home, config, tmp, work}) std::filesystem::create_directories(d);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // Port 9 on loopback: nothing listens there in any environment we run in, so a request
  // fails at once without leaving the machine.
  ::setenv("ZELMOR_API", "http://127.0.0.1:9", 1);
  ::setenv("ZELMOR_TOKEN", "fuzz-token", 1);
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  if (::chdir(work.c_str()) != 0) {
    std::perror("chdir");
    std::abort();
  }
  return g_dir;
}

void putFile(const std::string& path, std::string_view data) {
  std::string full = path.starts_with('/') ? path : sandbox() + "/work/" + path;
  ::unlink(full.c_str());
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(full.c_str());
    std::abort();
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) {
      std::perror(full.c_str());
      std::abort();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

std::vector<std::string_view> splitNul(const uint8_t* data, size_t size) {
  std::vector<std::string_view> out;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  for (;;) {
    size_t z = s.find('\0');
    out.push_back(s.substr(0, z));
    if (z == std::string_view::npos) break;
    s.remove_prefix(z + 1);
  }
  return out;
}

}  // namespace zelmor::fuzz
