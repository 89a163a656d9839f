// The fix-hint rules: log patterns of the usual reasons a deploy fails, each with a summary
// and an action built from what the pattern caught.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "build_info.hpp"
#include "diagnose/matcher.hpp"
#include "diagnose/rules.hpp"

namespace zelmor::diagnose {

namespace {

// The whole matched text first, then each group ("" for a group that took no part).
using Groups = std::vector<std::string>;
using Builder = std::string (*)(const Groups&);

// An index past the groups yields "", so a builder can ask for a group the pattern does not have.
std::string sub(const Groups& m, size_t i) { return i < m.size() ? m[i] : std::string(); }

// Picks the alternative branch that matched: {"", "users"} gives "users", and all-empty gives "".
std::string firstNonEmpty(std::initializer_list<std::string> xs) {
  for (const auto& x : xs)
    if (!x.empty()) return x;
  return "";
}

// code names the rule in its hint; summary and action build their text from the groups of the
// rule's first match.
struct hintRule {
  const char* code;
  std::unique_ptr<const RE2> re;
  Builder summary;
  Builder action;
};

// The registries the platform's builds pull images from, as one alternation of literal host
// names: the four usual public registries and the two regional mirrors, which are set when
// the program is built (placeholders under the reserved .example domain by default).
std::string registryHosts() {
  // The fixed hosts as a raw string, with dots escaped so they match only dots.
  std::string alt = R"re(registry-1\.docker\.io|ghcr\.io|quay\.io|public\.ecr\.aws)re";
  for (const char* mirror : {build::kRegistryMirror1, build::kRegistryMirror2})
    if (*mirror) {
      alt += '|';
      // QuoteMeta escapes every regex metacharacter in the configured host.
      alt += RE2::QuoteMeta(mirror);
    }
  return alt;
}

std::vector<hintRule> buildRules() {
  using detail::compile;
  using text::format;
  std::vector<hintRule> rules;
  // Rules keep the order they are added in. DeriveFixHints tries them in that order, so the order
  // decides which hints survive the kMaxHints limit.
  auto add = [&](const char* code, std::string_view pattern, Builder summary, Builder action) {
    rules.push_back(hintRule{code, compile(pattern), summary, action});
  };

  add(
      "missing_node_module", R"re(Cannot find module '([^'./][^']*)')re",
      [](const Groups& m) { return format("Node cannot load the module %q.", sub(m, 1)); },
      [](const Groups& m) {
        return format(
            "Add %q to \"dependencies\" (not devDependencies) in package.json, commit the lockfile, and redeploy.",
            sub(m, 1));
      });

  add(
      "missing_python_module", R"re(ModuleNotFoundError: No module named '([^']+)')re",
      [](const Groups& m) { return format("Python cannot import %q.", sub(m, 1)); },
      [](const Groups& m) {
        const std::string name = sub(m, 1);
        // Only the part before the first dot is suggested: 'google.cloud.storage' gives 'google',
        // and a name with no dot is kept whole.
        return format("Add the package that provides %q to requirements.txt (or pyproject.toml) and redeploy.",
                      name.substr(0, name.find('.')));
      });

  add(
      "missing_start_script", R"re((?i)missing script:? "?start"?)re",
      [](const Groups&) -> std::string {
        return "package.json has no \"start\" script, so the container has nothing to run.";
      },
      [](const Groups&) -> std::string {
        return "Add a \"start\" script to package.json (for example \"node server.js\" or \"next start\"), or set "
               "the service's start command.";
      });

  add(
      "port_in_use", R"re(EADDRINUSE[^\n]*?:(\d+))re",
      [](const Groups& m) { return format("The app tried to bind port %s, which is already taken.", sub(m, 1)); },
      [](const Groups&) -> std::string {
        return "Listen on the port in the PORT environment variable (process.env.PORT / os.environ[\"PORT\"]) "
               "instead of a hard-coded number.";
      });

  add(
      "missing_env_var",
      R"re((?:KeyError: '([A-Z][A-Z0-9_]{2,})'|(?i:missing required environment variable:?\s*|environment variable\s+["']?)([A-Z][A-Z0-9_]{2,})["']?(?i:\s+(?:is\s+)?(?:not set|required|missing|undefined))?))re",
      [](const Groups& m) {
        return format("The app needs the environment variable %s, which is not set.",
                      firstNonEmpty({sub(m, 1), sub(m, 2)}));
      },
      [](const Groups& m) {
        // Whichever branch matched supplies the name, in both the summary and the action.
        return format("Set %s with zelmor_set_variable (use secret=true for credentials), then redeploy.",
                      firstNonEmpty({sub(m, 1), sub(m, 2)}));
      });

  add(
      "database_unreachable",
      R"re((?i)(?:ECONNREFUSED|connection refused|could not connect to server)[^\n]{0,80}?(?:127\.0\.0\.1|localhost|::1)[^\n]{0,10}?:?(5432|3306|6379|27017)?)re",
      [](const Groups&) -> std::string {
        return "The app is connecting to a database on localhost, but no database runs inside the container.";
      },
      [](const Groups&) -> std::string {
        return "Create a managed add-on (zelmor_create_addon) and bind it to the service (zelmor_bind_addon); read "
               "the connection URL from the injected env var instead of localhost.";
      });

  add(
      "database_host_placeholder",
      R"re((?:getaddrinfo\s+)?ENOTFOUND\s+(HOST|host|hostname|HOSTNAME|your[-_]?host|<host>|db[-_]?host|DB_HOST)\b)re",
      [](const Groups& m) {
        return format("The app connects to a database at the placeholder host %q, which does not exist.", sub(m, 1));
      },
      [](const Groups&) -> std::string {
        return "Remove the hand-written DATABASE_URL / PGHOST and let the bound add-on inject them, and build the "
               "connection from process.env.DATABASE_URL in code.";
      });

  add(
      "database_schema_missing",
      R"re((?:relation|table)\s+"?([A-Za-z0-9_.]+)"?\s+does not exist|Table '([A-Za-z0-9_.]+)' doesn't exist)re",
      [](const Groups& m) {
        return format("The database is reachable but the table %q has not been created yet.",
                      firstNonEmpty({sub(m, 1), sub(m, 2)}));
      },
      [](const Groups&) -> std::string {
        return "Run the app's migration / schema-init command once inside the running service (zelmor_exec, "
               "`zelmor service exec`, or the service page's command box), or run it from the start command.";
      });

  add(
      "platform_registry_unreachable",
      R"re((?i)((?:)re" + registryHosts() +
          R"re()[^\s"]*)[^\n]{0,160}?(no route to host|i/o timeout|TLS handshake timeout|connection refused|connection reset by peer))re",
      [](const Groups& m) {
        return format(
            "The build could not reach the image registry %s (%s) — a network problem on the platform's build side, "
            "not in the app.",
            sub(m, 1), sub(m, 2));
      },
      [](const Groups&) -> std::string {
        return "Nothing in the app needs to change. Retry the deploy in a few minutes; if it keeps failing, open a "
               "support ticket.";
      });

  add(
      "sqlite_on_ephemeral_disk",
      R"re((?i)(?:unable to open database file|SQLITE_CANTOPEN|attempt to write a readonly database))re",
      [](const Groups&) -> std::string {
        return "SQLite cannot open or write its database file; the container filesystem is not a place to keep "
               "data.";
      },
      [](const Groups&) -> std::string {
        return "Use a managed Postgres add-on, or mount a volume and point the SQLite path at it.";
      });

  add(
      "out_of_memory",
      R"re((?i)(?:JavaScript heap out of memory|OOMKilled|Killed\s+npm|exit code 137|exit=137|probable cause: out of memory|signal: killed))re",
      [](const Groups&) -> std::string { return "The process ran out of memory and was killed."; },
      [](const Groups&) -> std::string {
        return "Raise the service's memory (zelmor_update_service / scale) or reduce build-time memory use (for "
               "Node set NODE_OPTIONS=--max-old-space-size=…).";
      });

  add(
      "missing_production_build", R"re((?i)could not find a production build)re",
      [](const Groups&) -> std::string { return "`next start` ran without a production build."; },
      [](const Groups&) -> std::string {
        return "Make sure the build command runs `next build` before start (package.json \"build\" script), and "
               "redeploy.";
      });

  return rules;
}

// Compiled once, then only read (RE2 objects may be shared between threads).
const std::vector<hintRule>& hintRules() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const std::vector<hintRule> rules = buildRules();
  return rules;
}

// The matched text as evidence: at most 160 bytes (a cut may split a character) plus "…",
// then trimmed, so white space just before the "…" stays.
std::string evidenceOf(const std::string& matched) {
  constexpr size_t kEvidenceBytes = 160;
  // Example: a 200-byte match keeps its first 160 bytes followed by "…". Trimming runs after the
  // ellipsis is added, so only the ends of that result are trimmed.
  if (matched.size() <= kEvidenceBytes) return text::trimSpace(matched);
  return text::trimSpace(matched.substr(0, kEvidenceBytes) + "…");
}

}  // namespace

std::vector<FixHint> DeriveFixHints(const std::vector<std::string>& texts) {
  // Texts are joined with newlines, so the patterns limited to [^\n] cannot match across from one
  // text into the next.
  const std::string joined = text::join(texts, "\n");
  // subject holds a view into joined, which lives until this function returns.
  const detail::Subject subject(joined);
  std::vector<FixHint> hints;
  detail::Match m;
  for (const auto& rule : hintRules()) {
    // Each rule searches from offset 0 and only its first match counts. Groups are captured
    // because the builders read them.
    if (!detail::find(*rule.re, subject, 0, m)) continue;
    // m.groups[0] is the whole match in original bytes, and it becomes the evidence.
    hints.push_back(FixHint{rule.code, rule.summary(m.groups), rule.action(m.groups), evidenceOf(m.groups[0])});
    // Once the fifth hint is found, the remaining rules are not tried.
    if (hints.size() >= kMaxHints) break;
  }
  return hints;
}

std::vector<FixHint> BindHint(std::string_view logs) {
  // Compiled on the first call only, then shared by every call after it.
  static const auto re =
      detail::compile(R"re((?i)(?:listening|running|started|serving)[^\n]{0,60}(?:localhost|127\.0\.0\.1))re");
  const detail::Subject subject(logs);
  detail::Match m;
  // Only whether the pattern matches counts, so groups are skipped. The hint's evidence is left
  // empty, and kOmitEmpty then drops it from the JSON.
  if (!detail::find(*re, subject, 0, m, false)) return {};
  return {FixHint{"bound_to_loopback",
                  "The app reports listening on localhost/127.0.0.1, which the platform's router cannot reach.",
                  "Bind to 0.0.0.0 and to the PORT environment variable (e.g. app.listen(process.env.PORT, "
                  "\"0.0.0.0\"), uvicorn --host 0.0.0.0 --port $PORT).",
                  ""}};
}

}  // namespace zelmor::diagnose
