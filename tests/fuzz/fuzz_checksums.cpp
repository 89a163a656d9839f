// The published checksum list the upgrade verifies a download against, and the version texts
// it compares. A digest found for a name is one of the list's own fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/upgrade.hpp"
#include "base/text.hpp"
#include "sandbox.hpp"

using namespace zelmor;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::sandbox(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);

  for (const std::string& name : {agent::platformAsset(), std::string("zelmor_linux_amd64"), std::string("")}) {
    const std::string digest = agent::checksumFor(list, name);
    if (!digest.empty() && list.find(digest) == std::string_view::npos) std::abort();
  }
  // The name on the list's first line, whatever it is, is found.
  const auto firstLine = list.substr(0, list.find('\n'));
  const auto f = text::fields(firstLine);
  if (f.size() == 2 && agent::checksumFor(list, f[1]) != f[0]) std::abort();

  // The release name that came with the list, compared with this build's.
  const auto parts = fuzz::splitNul(data, size);
  const std::string_view b = parts.size() > 1 ? parts[1] : std::string_view("v1.2.3");
  (void)agent::versionLess(parts[0], b);
  return 0;
}
