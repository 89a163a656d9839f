#pragma once
// JSON Schema checks for tool arguments and tool results.
//
// A schema is compiled once, on its tool's first call, and then checked against many values,
// possibly from several worker threads at once: a compiled check is immutable and each
// validation uses its own validator state.
#include <memory>

#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::mcp {

class SchemaCheck {
 public:
  // Compiles `schema`; fails when the schema itself is not usable.
  static Result<SchemaCheck> compile(const json::Value& schema);

  // No error when `v` satisfies the schema. Otherwise one error whose text names every place
  // that failed, "; "-separated, each as `<JSON pointer>: <problem>` (the pointer left out at
  // the top level), for example:
  //   missing required property "service"
  //   unexpected property "extra"
  //   /tags/0: got number, want string
  Error validate(const json::Value& v) const;

 private:
  struct Impl;
  explicit SchemaCheck(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace zelmor::mcp
