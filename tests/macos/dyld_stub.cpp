// _NSGetExecutablePath as macOS documents it: the path into buf and 0 when it fits (with its
// terminating NUL), else -1 with *bufsize set to the size needed.
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cstring>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return -1;
  const uint32_t need = static_cast<uint32_t>(n) + 1;
  if (buf == nullptr || *bufsize < need) {
    *bufsize = need;
    return -1;
  }
  std::memcpy(buf, path, static_cast<size_t>(n));
  buf[n] = '\0';
  return 0;
}
