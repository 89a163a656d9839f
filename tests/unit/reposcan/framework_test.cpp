/*
 * Checks framework detection, start-script server recognition and package.json decoding against
 * in-memory file trees. DetectFramework gets MemFileSet trees, each paired with the framework
 * string it should return. A counting wrapper around a FileSet shows how many walk entries
 * detection uses before it stops, and MemFileSet's reads() shows that no file contents were read.
 * runsOwnServer is checked against many start-script shapes and server package names.
 * parsePackageJSON is checked for key case folding, merging of repeated keys, null handling and
 * which inputs it rejects.
 */
#include "reposcan/framework.hpp"

#include <gtest/gtest.h>

#include "support/mem_fileset.hpp"

namespace zelmor::reposcan {
namespace {

using testsupport::MemFileSet;

// One table row: a label printed on failure, the file tree to scan, and the framework string
// DetectFramework must return.
struct DetectCase {
  const char* name;
  MemFileSet files;
  const char* want;
};

TEST(DetectFramework, MarkerFilesInPriorityOrder) {
  // Builds package.json text from a dependencies fragment and an optional start script, e.g.
  // pkg(R"("react":"18")", "node server.js") gives
  // {"dependencies":{"react":"18"},"scripts":{"start":"node server.js"}}.
  auto pkg = [](const std::string& deps, const std::string& start = "") {
    std::string s = R"({"dependencies":{)" + deps + "}";
    if (!start.empty()) s += R"(,"scripts":{"start":")" + start + R"("})";
    return s + "}";
  };
  // The rows fix the order of precedence: go, rust, ruby, php and python markers beat
  // package.json. A package.json that is unreadable or malformed still gives node. Top-level .py
  // files give python unless a top-level .html or .htm page turns the result into static, and
  // files in subfolders count for neither.
  const std::vector<DetectCase> cases = {
      {"empty tree", {}, "static"},
      {"go wins over package.json", {{"go.mod", "module x"}, {"package.json", "{}"}}, "go"},
      {"rust", {{"Cargo.toml", ""}}, "rust"},
      {"ruby wins over package.json", {{"Gemfile", ""}, {"package.json", pkg(R"("next":"14")")}}, "ruby"},
      {"laravel", {{"composer.json", R"({"require":{"laravel/framework":"^11"}})"}}, "laravel"},
      {"laravel is matched case-sensitively", {{"composer.json", R"({"require":{"Laravel/Framework":"1"}})"}}, "php"},
      {"php", {{"composer.json", "{}"}}, "php"},
      {"unreadable composer.json is php", MemFileSet().addUnreadable("composer.json"), "php"},
      {"manage.py", {{"manage.py", ""}, {"package.json", "{}"}}, "django"},
      {"requirements names Django", {{"requirements.txt", "Django==5.0\n"}}, "django"},
      {"requirements without Django", {{"requirements.txt", "flask\n"}}, "python"},
      {"Pipfile names django", {{"Pipfile", "[packages]\nDJANGO = '*'\n"}}, "django"},
      {"pyproject names django", {{"pyproject.toml", "dependencies = [\"django>=4\"]"}}, "django"},
      {"pyproject alone", {{"pyproject.toml", "[project]\nname='x'"}}, "python"},
      {"unreadable requirements still python", MemFileSet().addUnreadable("requirements.txt"), "python"},
      {"python wins over package.json", {{"requirements.txt", ""}, {"package.json", "{}"}}, "python"},
      {"invalid package.json", {{"package.json", "{nope"}}, "node"},
      {"dependencies as a list", {{"package.json", R"({"dependencies":["next"]})"}}, "node"},
      {"unreadable package.json", MemFileSet().addUnreadable("package.json"), "node"},
      {"next and react", {{"package.json", pkg(R"("react":"18","next":"14")")}}, "nextjs"},
      {"@astrojs prefix", {{"package.json", pkg(R"("@astrojs/react":"3")")}}, "astro"},
      {"astro", {{"package.json", pkg(R"("astro":"4")")}}, "astro"},
      {"svelte", {{"package.json", pkg(R"("svelte":"4")")}}, "svelte"},
      {"kit", {{"package.json", pkg(R"("@sveltejs/kit":"2")")}}, "svelte"},
      {"nuxt3", {{"package.json", pkg(R"("nuxt3":"1")")}}, "vue"},
      {"nuxt config beside package.json", {{"package.json", pkg(R"("react":"18")")}, {"nuxt.config.mjs", ""}}, "vue"},
      {"react and express, own server",
       {{"package.json", pkg(R"("react":"18","express":"4")", "node server.js")}},
       "node"},
      {"react and express, react-scripts",
       {{"package.json", pkg(R"("react":"18","express":"4")", "react-scripts start")}},
       "react"},
      {"react alone with node server.js", {{"package.json", pkg(R"("react":"18")", "node server.js")}}, "react"},
      {"vue beats react", {{"package.json", pkg(R"("react":"18","vue":"3")")}}, "vue"},
      {"vite react plugin", {{"package.json", pkg(R"("@vitejs/plugin-react":"4")")}}, "react"},
      {"vue only in devDependencies", {{"package.json", R"({"devDependencies":{"vue":"3"}})"}}, "vue"},
      {"plain node", {{"package.json", pkg(R"("express":"4")")}}, "node"},
      {"yarn.lock only", {{"yarn.lock", ""}}, "node"},
      {"nuxt.config.ts only", {{"nuxt.config.ts", ""}}, "vue"},
      {"top-level python file", {{"app.py", ""}}, "python"},
      {"upper-case extension", {{"APP.PY", ""}}, "python"},
      {"python with an html page", {{"app.py", ""}, {"index.html", ""}}, "static"},
      {"python with an HTM page", {{"app.py", ""}, {"page.HTM", ""}}, "static"},
      {"python below the top level", {{"src/app.py", ""}}, "static"},
      {"html below the top level does not count", {{"app.py", ""}, {"docs/index.html", ""}}, "python"},
  };
  // EXPECT_EQ rather than ASSERT, so one run reports every row that fails, each tagged with its
  // name.
  for (const auto& c : cases) EXPECT_EQ(DetectFramework(c.files), c.want) << c.name;
}

// Counts the entries a walk hands out, to see where the detection stopped walking.
class CountingFileSet final : public FileSet {
 public:
  // Keeps only a reference, so the wrapped set must outlive this wrapper.
  explicit CountingFileSet(const FileSet& inner) : inner_(inner) {}
  bool HasFile(std::string_view rel) const override { return inner_.HasFile(rel); }
  std::optional<std::string> ReadFile(std::string_view rel) const override { return inner_.ReadFile(rel); }
  // Counts each entry before passing it on and returns the callback's result unchanged, so the
  // inner walk stops exactly where it would without the wrapper.
  void Walk(const std::function<bool(const std::string&)>& fn) const override {
    inner_.Walk([&](const std::string& rel) {
      ++visited;
      return fn(rel);
    });
  }
  // Mutable because Walk is const yet has to bump the count.
  mutable int visited = 0;

 private:
  const FileSet& inner_;
};

// The visit count of 1 shows detection stops at the first entry once a top-level html page settles
// the answer as static.
TEST(DetectFramework, StopsWalkingAtTheFirstTopLevelHtmlPage) {
  MemFileSet files{{"a.html", ""}, {"b.py", ""}, {"c.txt", ""}};
  CountingFileSet counting(files);
  EXPECT_EQ(DetectFramework(counting), "static");
  EXPECT_EQ(counting.visited, 1);

  // With no html page, all 3 entries are walked. The nested lib/x.py does not count, while
  // top-level main.py gives python.
  MemFileSet noMarkers{{"lib/x.py", ""}, {"main.py", ""}, {"z.txt", ""}};
  CountingFileSet all(noMarkers);
  EXPECT_EQ(DetectFramework(all), "python");
  EXPECT_EQ(all.visited, 3);
}

// go.mod settles the answer by its presence alone, so neither package.json nor requirements.txt is
// read, even though requirements.txt names django.
TEST(DetectFramework, ReadsNoFileItDoesNotNeed) {
  MemFileSet files{{"go.mod", "module x"}, {"package.json", "{}"}, {"requirements.txt", "django"}};
  EXPECT_EQ(DetectFramework(files), "go");
  EXPECT_TRUE(files.reads().empty());
}

// A script counts only when a runner (node, tsx, ts-node, bun, nodemon) is followed by a file
// token with a script extension. A bare runner, a .json or .js.map file, or a runner name that is
// only part of a word such as mynode do not count, while a tab or ; still separates tokens.
TEST(RunsOwnServer, StartScriptShapes) {
  // Express is always present here, so only the shape of the script decides each row.
  const std::map<std::string, std::string> express = {{"express", "4"}};
  struct Case {
    const char* script;
    bool want;
  };
  const Case cases[] = {
      {"node server.js", true},
      {"npm run build && node dist/index.mjs", true},
      {"node --env-file=.env server.js", true},
      {"tsx watch src/main.ts", true},
      {"ts-node src/app.cts", true},
      {"bun run ./index.tsx", true},
      {"nodemon app.mjsx", true},
      {"node server.js;echo done", true},
      {"cross-env X=1 node build/server.cjs --port 3000", true},
      {"nodemon", false},
      {"node", false},
      {"node server.json", false},
      {"node server.js.map", false},
      {"mynode server.js", false},
      {"node\tserver.js", true},
      {"next start", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runsOwnServer(c.script, express), c.want) << c.script;

  // Each of these package names alone, paired with a script that runs a file, is enough.
  for (const char* fw :
       {"express", "fastify", "koa", "hono", "@hono/node-server", "@nestjs/core", "@hapi/hapi", "restify"})
    EXPECT_TRUE(runsOwnServer("node a.js", {{fw, ""}})) << fw;
  // Names are matched whole: @hono/node is only a prefix of @hono/node-server and does not count,
  // and neither does react.
  EXPECT_FALSE(runsOwnServer("node a.js", {{"react", "18"}, {"@hono/node", "1"}}));
}

// Top-level keys match regardless of case, and the remaining fields, including nested arrays and
// objects, are skipped without error.
TEST(ParsePackageJSON, DecodesLikeTheFieldDecoder) {
  auto p = parsePackageJSON(R"({"Scripts":{"start":"node a.js"},"DEPENDENCIES":{"next":"14"},)"
                            R"("devdependencies":{"vue":null},"name":"x","other":[1,{"a":[]}]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scripts.at("start"), "node a.js");
  EXPECT_EQ(p->dependencies.at("next"), "14");
  ASSERT_EQ(p->devDependencies.count("vue"), 1u);  // null version: the entry exists, empty
  EXPECT_EQ(p->devDependencies.at("vue"), "");

  // U+017F folds onto "s"; a repeated key merges into the same map; null drops it.
  p = parsePackageJSON(
      "{\"\xC5\xBF"
      "cripts\":{\"start\":\"x\"},"
      R"("dependencies":{"a":"1"},"dependencies":{"b":"2"},"devDependencies":{"c":"3"},"devDependencies":null})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scripts.at("start"), "x");
  EXPECT_EQ(p->dependencies.size(), 2u);
  EXPECT_TRUE(p->devDependencies.empty());

  // Invalid UTF-8 inside a string is read, not refused.
  p = parsePackageJSON("{\"dependencies\":{\"a\xff\":\"1\"}}");
  ASSERT_TRUE(p);
  // The invalid byte is kept as U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(p->dependencies.count("a\xEF\xBF\xBD"), 1u);

  // A top-level null is accepted like an empty object, and so is surrounding whitespace.
  EXPECT_TRUE(parsePackageJSON("null"));
  EXPECT_TRUE(parsePackageJSON(" {} \n"));

  // Refused: empty text, a top level that is not an object, trailing content, trailing commas, a
  // leading byte-order mark, and dependencies or scripts that are not objects of string values.
  const char* bad[] = {
      "",
      "[]",
      "\"x\"",
      "{} {}",
      "{\"a\":1,}",
      "\xEF\xBB\xBF{}",
      R"({"dependencies":["next"]})",
      R"({"dependencies":{"next":14}})",
      R"({"dependencies":{"next":{"v":"1"}}})",
      R"({"dependencies":"next"})",
      R"({"scripts":{"start":["node"]}})",
      R"({"scripts":true})",
  };
  for (const char* text : bad) EXPECT_FALSE(parsePackageJSON(text)) << text;
  // A NUL byte ends nothing: the text after it is still part of the file.
  for (std::string_view text : {std::string_view("{}\0{\"dependencies\":{\"next\":\"14\"}}", 33),
                                std::string_view("{\"dependencies\":{}}\0", 20)})
    EXPECT_FALSE(parsePackageJSON(text)) << ::testing::PrintToString(std::string(text));

  // Scripts are not looked at when not asked for.
  EXPECT_TRUE(parsePackageJSON(R"({"scripts":true,"dependencies":{"react":"18"}})", false));
  // Nesting deeper than the reader allows is refused.
  EXPECT_FALSE(parsePackageJSON("{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}"));
  // 100 levels of nesting are accepted and 20000 are refused; the exact limit between them is not
  // pinned here.
  EXPECT_TRUE(parsePackageJSON("{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}"));
}

}  // namespace
}  // namespace zelmor::reposcan
