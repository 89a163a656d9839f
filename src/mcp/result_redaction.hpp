#pragma once
// The one door a credential would leave the agent server by: every string of every tool
// result, at any depth, is judged by holdsCredential (mcp/conventions.hpp) and replaced by
// "[redacted]" when it holds one, an error's text included, except for the values named in
// kShownAsItStands below. A variable's value is hidden besides by its name or its secret flag,
// where the tools read them (redactEnvValues, redactVariables): that rule knows the key, this
// one only the value. Resources pass through no door: they are the program's own texts.
#include <string_view>

#include "base/json.hpp"

namespace zelmor::mcp {

// A part of one tool's output that is shown as it stands, and why.
struct ShownAsItStands {
  const char* tool;
  // Where in the output, as a JSON pointer whose "*" stands for every element of a list;
  // everything beneath it is shown as it stands.
  const char* path;
  const char* reason;
};

// Text a tool exists to return as it stands, and values the user must copy.
inline constexpr ShownAsItStands kShownAsItStands[] = {
    {"zelmor_get_logs", "/logs", "the service's own log lines are what the tool returns"},
    {"zelmor_exec", "/output", "the command's output is what the agent ran it for"},
    {"zelmor_get_build_logs", "/logs", "the build's own log lines are what the tool returns"},
    {"zelmor_get_release_logs", "/logs", "the deploy stage's own log lines are what the tool returns"},
    {"zelmor_diagnose_service", "/container_logs", "a log excerpt, as the service wrote it"},
    {"zelmor_diagnose_service", "/build_logs", "a log excerpt, as the build wrote it"},
    {"zelmor_diagnose_service", "/fix_hints/*/evidence", "the log line a hint was drawn from"},
    {"zelmor_list_domains", "/domains/*/dns", "DNS records the user copies into the domain's zone"},
    {"zelmor_add_domain", "/dns", "DNS records the user copies into the domain's zone"},
    {"zelmor_addon_console", "/url", "the console link the user opens: a token in it is what lets them in"},
};

// Hides what the door hides in the result of `tool` (see mcp::ResultFilter).
void redactToolResult(std::string_view tool, json::Value& result);

}  // namespace zelmor::mcp
