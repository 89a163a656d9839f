/*
 * Builds the registry entries that Server keeps: addErasedTool turns a Tool and its two schemas
 * into the tools/list listing object, keyed by name, and addResource does the same for a resource,
 * keyed by URI. ToolEntry::compiled compiles a tool's schema checks lazily, once per entry, from
 * the schemas held inside its listing. Both maps are written without a lock, so registration has
 * to finish before serving; only the cached first page of tools/list is guarded by a mutex.
 */
#include "mcp/registry.hpp"

#include <utility>

namespace zelmor::mcp {

// call_once on the shared checks makes concurrent first calls compile once, with the others
// waiting. Both schemas are compiled even when the input one fails, but compileError keeps the
// input's error: when both fail, the error names the input schema.
const ToolChecks& ToolEntry::compiled() const {
  std::call_once(checks->once, [this] {
    auto in = SchemaCheck::compile(inSchema());
    auto out = SchemaCheck::compile(outSchema());
    if (in)
      checks->in = *in;
    else
      checks->compileError = in.error().wrap("input schema of tool " + name);
    if (out)
      checks->out = *out;
    else if (!checks->compileError)
      checks->compileError = out.error().wrap("output schema of tool " + name);
  });
  // Returned even when compiling failed; callers must look at compileError before using in or out.
  return *checks;
}

Server::Server(std::string name, std::string version) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->version = std::move(version);
}

Server::~Server() = default;

void Server::addErasedTool(Tool tool, json::Value inSchema, json::Value outSchema, detail::Invoker invoke) {
  ToolEntry e;
  // Room for the six keys this listing can hold: name, title, description, inputSchema,
  // outputSchema and annotations.
  json::Value l = json::objectWithRoom(6);
  l["name"] = tool.name;
  if (!tool.title.empty()) l["title"] = tool.title;
  if (!tool.description.empty()) l["description"] = tool.description;
  l["inputSchema"] = std::move(inSchema);
  l["outputSchema"] = std::move(outSchema);
  if (tool.annotations) {
    const ToolAnnotations& a = *tool.annotations;
    // Present whenever annotations are given, even when every field is unset, which gives {}.
    json::Value an = json::Value::object();
    if (!a.title.empty()) an["title"] = a.title;
    if (a.readOnlyHint) an["readOnlyHint"] = *a.readOnlyHint;
    if (a.destructiveHint) an["destructiveHint"] = *a.destructiveHint;
    if (a.idempotentHint) an["idempotentHint"] = *a.idempotentHint;
    if (a.openWorldHint) an["openWorldHint"] = *a.openWorldHint;
    l["annotations"] = std::move(an);
  }
  e.listing = std::move(l);
  e.name = tool.name;
  e.invoke = std::move(invoke);
  // Replacing by name installs a fresh ToolEntry with new checks, so a replaced tool's compiled
  // checks are not reused.
  impl_->tools[tool.name] = std::move(e);
  // Empties the cached first page so the next tools/list encodes it again with this tool.
  std::lock_guard lock(impl_->toolsPageMu);
  impl_->toolsFirstPage.clear();
}

void Server::setResultFilter(ResultFilter filter) { impl_->resultFilter = std::move(filter); }

void Server::addResource(Resource resource, ResourceHandler handler) {
  ResourceEntry e;
  json::Value l = json::Value::object();
  l["uri"] = resource.uri;
  l["name"] = resource.name;
  if (!resource.title.empty()) l["title"] = resource.title;
  if (!resource.description.empty()) l["description"] = resource.description;
  if (!resource.mimeType.empty()) l["mimeType"] = resource.mimeType;
  e.listing = std::move(l);
  e.read = std::move(handler);
  // Copied before the resource is moved into meta, because the key is still needed after.
  std::string uri = resource.uri;
  e.meta = std::move(resource);
  // A second resource with the same URI replaces the first.
  impl_->resources[uri] = std::move(e);
}

}  // namespace zelmor::mcp
