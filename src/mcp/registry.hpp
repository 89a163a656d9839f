#pragma once
// The server's registry of tools and resources, shared by its serving sessions. Internal to
// the protocol layer: tools register through Server (mcp/protocol.hpp).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "mcp/schema_check.hpp"

namespace zelmor::mcp {

// A tool's schema checks, compiled on its first call: most sessions call few of the tools,
// and compiling all of them would delay the first answer.
struct ToolChecks {
  std::once_flag once;
  std::optional<SchemaCheck> in;
  std::optional<SchemaCheck> out;
  Error compileError;
};

struct ToolEntry {
  std::string name;
  json::Value listing;  // holds the schemas too: they are kept once
  std::shared_ptr<ToolChecks> checks = std::make_shared<ToolChecks>();
  detail::Invoker invoke;

  const json::Value& inSchema() const { return listing.at("inputSchema"); }
  const json::Value& outSchema() const { return listing.at("outputSchema"); }
  // The checks, compiled on the first call that needs them.
  const ToolChecks& compiled() const;
};

struct ResourceEntry {
  Resource meta;
  json::Value listing;
  ResourceHandler read;
};

struct Server::Impl {
  std::string name;
  std::string version;
  std::map<std::string, ToolEntry> tools;          // byte order of names
  std::map<std::string, ResourceEntry> resources;  // byte order of URIs
  ResultFilter resultFilter;                       // may be empty
  // The first page of tools/list, encoded once; emptied when a tool is added.
  mutable std::mutex toolsPageMu;
  mutable std::string toolsFirstPage;
};

}  // namespace zelmor::mcp
