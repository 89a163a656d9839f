#include "mcp/result_redaction.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "mcp/conventions.hpp"

namespace zelmor::mcp {
namespace {

using Path = std::vector<std::string>;

// The paths of `tool` shown as they stand, each cut into its steps.
std::vector<Path> shownPaths(std::string_view tool) {
  std::vector<Path> out;
  for (const ShownAsItStands& s : kShownAsItStands) {
    if (tool != s.tool) continue;
    Path steps = text::split(std::string_view(s.path).substr(1), "/");
    out.push_back(std::move(steps));
  }
  return out;
}

// A value still to be judged, with the shown paths it lies on and how far along each.
struct Pending {
  json::Value* value;
  std::vector<std::pair<const Path*, size_t>> along;
};

}  // namespace

void redactToolResult(std::string_view tool, json::Value& result) {
  const std::vector<Path> shown = shownPaths(tool);
  if (shown.empty()) {
    redactStrings(result);
    return;
  }
  Pending first{&result, {}};
  for (const Path& p : shown) first.along.emplace_back(&p, 0);
  std::vector<Pending> todo;
  todo.push_back(std::move(first));
  while (!todo.empty()) {
    Pending at = std::move(todo.back());
    todo.pop_back();
    if (at.along.empty()) {
      redactStrings(*at.value);
      continue;
    }
    // The value lies on a shown path that has not ended yet: its members are judged one by one.
    const auto step = [&](json::Value& member, std::string_view key) {
      Pending next{&member, {}};
      for (const auto& [path, done] : at.along) {
        const std::string& want = (*path)[done];
        if (want != "*" && want != key) continue;
        if (done + 1 == path->size()) return;  // shown as it stands, all of it
        next.along.emplace_back(path, done + 1);
      }
      todo.push_back(std::move(next));
    };
    json::Value& v = *at.value;
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) step(it.value(), it.key());
    } else if (v.is_array()) {
      for (size_t i = 0; i < v.size(); ++i) step(v[i], std::to_string(i));
    } else if (v.is_string() && holdsCredential(v.get_ref<const std::string&>())) {
      v = kRedacted;
    }
  }
}

}  // namespace zelmor::mcp
