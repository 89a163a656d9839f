// The update-check state file kept beside the stored login. Whatever it holds, loading gives
// a state (the empty one when unreadable), and a state that was saved loads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/notice.hpp"
#include "base/json.hpp"
#include "sandbox.hpp"

using namespace zelmor;

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::sandbox(argc, argv);
  auto path = agent::updateStatePath();
  if (!path || !path->starts_with(fuzz::sandbox())) std::abort();  // never the user's own file
  g_path = *path;
  agent::saveUpdateState({});  // creates the directory
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::putFile(g_path, text);
  const agent::updateState st = agent::loadUpdateState();

  agent::saveUpdateState(st);
  const agent::updateState back = agent::loadUpdateState();
  if (back.CheckedAt != st.CheckedAt || back.Latest != st.Latest || back.FailedAt != st.FailedAt) std::abort();

  if (auto t = agent::parseRFC3339(text)) {
    auto again = agent::parseRFC3339(agent::formatRFC3339(*t));
    if (!again || *again != *t) std::abort();
  }
  return 0;
}
