// The agent configuration files that `setup agent` adds the server to: the input holds the
// Codex TOML file and the content given to every JSON file, separated by a NUL byte; a part
// that is missing leaves those files absent. Each writer either refuses with the file as it
// was, or writes a file that a second run leaves byte for byte (it finds its own entry).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/setup.hpp"
#include "agent/toml_doc.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "sandbox.hpp"

using namespace zelmor;

namespace {

std::optional<std::string> contentOf(const std::string& path) {
  auto data = fs::readFile(path);
  if (!data) return std::nullopt;
  return std::move(*data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The files are written in the sandbox's working directory, each in its agent's folder.
  const std::string work = fuzz::sandbox(argc, argv) + "/work/";
  for (const agent::agentTarget& t : agent::agentTargets())
    std::filesystem::create_directories(work + fs::dirName(t.path));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::splitNul(data, size);

  // The reader on its own: a document is either refused or answered, either way as a value.
  if (!parts.empty()) (void)agent::parseTOML(parts[0]);

  for (const agent::agentTarget& t : agent::agentTargets()) {
    const bool toml = t.path == ".codex/config.toml";
    const size_t part = toml ? 0 : 1;
    if (part < parts.size())
      fuzz::putFile(t.path, parts[part]);
    else
      ::unlink(t.path.c_str());
    const std::optional<std::string> before = contentOf(t.path);
    // Through the door the command uses: accepted, the file must start `zelmor mcp`.
    if (Error e = agent::wireTarget(t)) {
      if (contentOf(t.path) != before) std::abort();  // a refusal changes nothing
      continue;
    }
    const std::optional<std::string> once = contentOf(t.path);
    if (!once) std::abort();
    if (toml) {
      auto doc = agent::parseTOML(*once);
      if (!doc || agent::tomlAtPath(*doc, "mcp_servers.zelmor") == nullptr) std::abort();
    }
    if (agent::wireTarget(t) || contentOf(t.path) != once) std::abort();
  }
  return 0;
}
