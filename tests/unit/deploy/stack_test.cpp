/*
 * Tests how a source tree is summed up for deploy output: describeStack turns a file set, a
 * framework setting and a Dockerfile setting into a label and a detected flag whose line() reads
 * "Detected X" or "Using X". stackLabel names a stack id, adding a version read from the tree, and
 * packageMajor pulls one package's major version out of package.json. MemFileSet supplies
 * in-memory trees, including unreadable files, and the last test runs describeStack on a real
 * directory by path. The tables fix the precedence: a Dockerfile setting, then a Dockerfile in the
 * tree, then an explicit framework, then detection.
 */
#include "deploy/stack.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/mem_fileset.hpp"
#include "support/runner.hpp"

namespace zelmor::deploy {
namespace {

using testsupport::MemFileSet;

// Wraps a dependency list body as {"dependencies":{...}}, the package.json shape packageMajor
// reads.
std::string deps(const std::string& body) { return R"({"dependencies":{)" + body + "}}"; }

TEST(DescribeStack, LineByInputs) {
  struct Case {
    const char* name;
    MemFileSet files;
    std::string framework, dockerfile;
    std::string line;  // "Detected ..." or "Using ..."
  };
  // The "^14.2.3" range gives major 14, so this tree labels as "Next.js 14" both when detected and
  // when named.
  const MemFileSet next14{{"package.json", deps(R"("next":"^14.2.3","react":"18")")}};
  // The framework setting is trimmed and matched in any case, and blank means auto; "NextJS" maps
  // to nextjs, and an id with no label is shown lowercased. The Dockerfile setting is trimmed too,
  // and a blank one is ignored. An explicit "react" on the next14 tree takes React's own version,
  // 18, from the same package.json.
  const std::vector<Case> cases = {
      {"dockerfile value", {}, "auto", "docker/Dockerfile.prod", "Using Dockerfile (docker/Dockerfile.prod)"},
      {"dockerfile value is trimmed",
       {{"Dockerfile", ""}},
       "",
       "  Dockerfile.dev\t",
       "Using Dockerfile (Dockerfile.dev)"},
      {"blank dockerfile value is ignored", {}, "auto", "  ", "Detected static site"},
      {"Dockerfile in the directory", {{"Dockerfile", "FROM x"}}, "auto", "", "Detected Dockerfile"},
      {"Dockerfile wins over an explicit framework",
       {{"Dockerfile", ""}, {"go.mod", "go 1.22"}},
       "node",
       "",
       "Detected Dockerfile"},
      {"auto detects", next14, "auto", "", "Detected Next.js 14"},
      {"AUTO is auto", next14, " AUTO ", "", "Detected Next.js 14"},
      {"blank is auto", next14, "", "", "Detected Next.js 14"},
      {"explicit NextJS", next14, "NextJS", "", "Using Next.js 14"},
      {"explicit django", {}, "django", "", "Using Django"},
      {"explicit id without a label", {}, "  Elixir ", "", "Using elixir"},
      {"explicit id against the tree's stack", next14, "react", "", "Using React 18"},
      {"empty tree", {}, "auto", "", "Detected static site"},
      {"go", {{"go.mod", "module x\n\ngo 1.22\n"}}, "auto", "", "Detected Go 1.22"},
      {"python has no version", {{"requirements.txt", "flask\n"}}, "auto", "", "Detected Python"},
      {"laravel", {{"composer.json", R"({"require":{"laravel/framework":"^11"}})"}}, "auto", "", "Detected Laravel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only line() is compared, so each case checks the label and the Detected/Using choice
    // together.
    EXPECT_EQ(describeStack(c.files, c.framework, c.dockerfile).line(), c.line);
  }
}

// With an empty tree every label is the bare name; "deno", like any id without a label, comes back
// as given.
TEST(StackLabel, AllIds) {
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"nextjs", "Next.js"},  {"react", "React"},
      {"vue", "Vue"},         {"svelte", "SvelteKit"},
      {"astro", "Astro"},     {"static", "static site"},
      {"node", "Node.js"},    {"python", "Python"},
      {"django", "Django"},   {"go", "Go"},
      {"rust", "Rust"},       {"ruby", "Ruby"},
      {"laravel", "Laravel"}, {"php", "PHP"},
      {"deno", "deno"},
  };
  for (const auto& [id, label] : labels) EXPECT_EQ(stackLabel(id, MemFileSet{}), label) << id;

  // Majors come from mixed forms: "3.4.0" gives 3, "~4" gives 4 and "v2.1" gives 2, while go.mod's
  // "go 1.21" is kept whole as 1.21.
  MemFileSet all{{"package.json", deps(R"("next":"13","react":"17","vue":"3.4.0","svelte":"~4","astro":"v2.1")")},
                 {"go.mod", "go 1.21"}};
  EXPECT_EQ(stackLabel("nextjs", all), "Next.js 13");
  EXPECT_EQ(stackLabel("react", all), "React 17");
  EXPECT_EQ(stackLabel("vue", all), "Vue 3");
  EXPECT_EQ(stackLabel("svelte", all), "SvelteKit 4");
  EXPECT_EQ(stackLabel("astro", all), "Astro 2");
  EXPECT_EQ(stackLabel("go", all), "Go 1.21");
  EXPECT_EQ(stackLabel("node", all), "Node.js");  // Node itself shows no version
}

// The version comes from the first line that, once trimmed of blanks and CR, starts with "go" and
// a space, and the rest of that line is kept whole, trailing comment included. A toolchain line, a
// tab separator and a "gopher" line do not count, and no such line or an unreadable go.mod gives
// plain "Go".
TEST(StackLabel, GoVersionLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"module x\n\ngo 1.22\n", "Go 1.22"},
      {"module x\r\n  go 1.22.1  \r\n", "Go 1.22.1"},
      {"go 1.21 // minimum\n", "Go 1.21 // minimum"},
      {"module x\ntoolchain go1.22.0\n", "Go"},
      {"go\t1.22\n", "Go"},
      {"gopher 1\ngo 1.20\ngo 1.19\n", "Go 1.20"},
      {"", "Go"},
  };
  for (const auto& [mod, want] : cases) EXPECT_EQ(stackLabel("go", MemFileSet{{"go.mod", mod}}), want) << mod;
  EXPECT_EQ(stackLabel("go", MemFileSet().addUnreadable("go.mod")), "Go");
}

// After trimming, operator characters such as ^, ~, >= and = and a leading v, with blanks between
// them, are dropped; the digits that follow must end the string or be followed by a dot. So "18.x"
// gives 18, while "1e3", "latest" and the range ">=18 <19" give no major.
TEST(PackageMajor, Versions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"^19.0.0-rc.1", "19"},
      {"~5", "5"},
      {">=18.0.0", "18"},
      {"v3.4", "3"},
      {"18.x", "18"},
      {" ^ 16 ", "16"},
      {"= v 7.1", "7"},
      {"latest", ""},
      {"*", ""},
      {"workspace:*", ""},
      {">=18 <19", ""},
      {"", ""},
      {"^", ""},
      {"1e3", ""},
      {"\xD9\xA3", ""},  // an Arabic-Indic digit is not ASCII
  };
  // Each version is placed as react's entry in a minimal package.json.
  for (const auto& [version, want] : cases)
    EXPECT_EQ(packageMajor(MemFileSet{{"package.json", deps(R"("react":")" + version + R"(")")}}, "react"), want)
        << version;
}

// dependencies is consulted before devDependencies and decides even when its entry is empty; keys
// match in any case, and a malformed file, a numeric version, an unreadable file or no
// package.json all give "" rather than an error.
TEST(PackageMajor, WhereTheVersionComesFrom) {
  struct Case {
    const char* name;
    MemFileSet files;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"devDependencies only", {{"package.json", R"({"devDependencies":{"react":"^18.2.0"}})"}}, "18"},
      {"dependencies decide, even empty",
       {{"package.json", R"({"dependencies":{"react":""},"devDependencies":{"react":"18"}})"}},
       ""},
      {"keys in any case", {{"package.json", R"({"DEPENDENCIES":{"react":"17"}})"}}, "17"},
      {"other keys ignored, scripts of any shape",
       {{"package.json", R"({"scripts":[1],"name":"x","dependencies":{"react":"16"}})"}},
       "16"},
      {"absent", {{"package.json", deps(R"("vue":"3")")}}, ""},
      {"malformed", {{"package.json", R"({"dependencies":{"react":"18")"}}, ""},
      {"version not a string", {{"package.json", R"({"dependencies":{"react":18,"vue":"3"}})"}}, ""},
      {"unreadable", MemFileSet().addUnreadable("package.json"), ""},
      {"no package.json", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(packageMajor(c.files, "react"), c.want) << c.name;
}

// On disk: a symbolic link to a Dockerfile counts; an oversized package.json gives no version.
TEST(DescribeStack, Directory) {
  testsupport::TestHome home;
  auto dir = home.makeDir("app");
  ASSERT_TRUE(testsupport::writeWholeFile(dir / "docker/Dockerfile.prod", "FROM x"));
  // A relative symbolic link named Dockerfile counts as a Dockerfile in the tree, and it beats the
  // explicit "node" setting.
  std::filesystem::create_symlink("docker/Dockerfile.prod", dir / "Dockerfile");
  auto d = describeStack(dir.string(), "node", "");
  EXPECT_EQ(d.label, "Dockerfile");
  EXPECT_TRUE(d.detected);

  auto big = home.makeDir("big");
  std::string pkg = deps(R"("next":"14")");
  // One MiB of trailing blanks after valid JSON; the label falls back to the bare name, and the
  // explicit framework still yields "Using".
  pkg += std::string(1024 * 1024, ' ');
  ASSERT_TRUE(testsupport::writeWholeFile(big / "package.json", pkg));
  EXPECT_EQ(describeStack(big.string(), "nextjs", "").line(), "Using Next.js");

  // A directory that does not exist is treated like an empty tree, without an error.
  EXPECT_EQ(describeStack((home.root() / "missing").string(), "auto", "").line(), "Detected static site");
}

}  // namespace
}  // namespace zelmor::deploy
