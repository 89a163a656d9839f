// The agent tool server, with every tool and resource registered, fed the input as lines of
// JSON-RPC. Whatever comes in, each line that goes out is one JSON-RPC message.
//
// The tools talk to a platform at a closed loopback port (see sandbox.hpp), so every call
// that reaches the platform fails at once. The two tools that read a local directory are kept
// inside the sandbox: a "path" argument that could lead out of it is replaced by ".".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/config.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "mcp/registration.hpp"
#include "sandbox.hpp"

using namespace zelmor;

namespace {

std::unique_ptr<api::client> g_client;
// Built once: the registry does not change while requests are served, and each serve() is a
// conversation of its own.
std::unique_ptr<mcp::Server> g_server;

bool safeRelative(std::string_view p) {
  if (p.empty() || p.front() == '/' || text::contains(p, "..")) return false;
  return true;
}

// True when something was replaced.
bool confinePaths(json::Value& v) {
  bool changed = false;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (text::equalFold(it.key(), "path") && it.value().is_string() &&
          !safeRelative(it.value().get_ref<const std::string&>())) {
        it.value() = ".";
        changed = true;
      } else {
        changed |= confinePaths(it.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) changed |= confinePaths(e);
  }
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::sandbox(argc, argv);
  fuzz::putFile("package.json", R"({"name":"app","scripts":{"start":"node server.js"}})");
  fuzz::putFile("server.js", "require('http').createServer().listen(process.env.PORT)\n");
  g_client = std::make_unique<api::client>(api::newClient(api::loadConfig()));
  if (g_client->baseURL() != "http://127.0.0.1:9") std::abort();
  g_server = mcp::newServer(*g_client);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input;
  input.reserve(size);
  for (std::string_view line : text::split(std::string_view(reinterpret_cast<const char*>(data), size), "\n")) {
    if (auto v = json::parse(line); v && confinePaths(*v))
      input += json::dump(*v);
    else
      input += line;
    input += '\n';
  }

  std::istringstream in(input);
  std::ostringstream out;
  (void)g_server->serve(in, out);

  for (std::string_view line : text::split(out.str(), "\n")) {
    if (line.empty()) continue;
    auto msg = json::parse(line);
    if (!msg || !msg->is_object() || msg->value("jsonrpc", "") != "2.0") {
      std::fprintf(stderr, "not a JSON-RPC message: %.*s\n", static_cast<int>(line.size()), line.data());
      std::abort();
    }
  }
  return 0;
}
