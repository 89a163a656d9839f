// The skill document's shape and cited names, its rendering with the marker line, and the
// install and refresh rules (the program's copies are refreshed, the user's are left alone).
#include "agent/skill.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "build_info.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::agent {
namespace {

using testsupport::readWholeFile;
using testsupport::writeWholeFile;

// The block must sit at offset 0, so a find result of 0 means the document opens with the front
// matter and title; searching only the first 200 characters keeps a later copy of that text from
// counting.
TEST(SkillDocument, FrontMatterTitleAndSectionOrder) {
  const std::string doc(skillDocument);
  EXPECT_EQ(doc.substr(0, 200).find(
                "---\n"
                "name: use-zelmor\n"
                "description: Use when the user asks to deploy, manage, or troubleshoot an app/service on Zelmor "
                "via its MCP tools (zelmor_*) or the `zelmor` CLI.\n"
                "---\n"
                "\n"
                "# Using Zelmor\n"
                "\n"),
            0u);
  // ASSERT rather than EXPECT because calling back() on an empty string is undefined, so the test
  // must stop before it.
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.back(), '\n');
  EXPECT_EQ(doc.find('\r'), std::string::npos);
  EXPECT_TRUE(text::validUTF8(doc));

  // Only lines starting with "## " count; a "### " line fails the prefix because its third
  // character is '#', not a space. The substr(3) drops the three-character prefix.
  std::vector<std::string> headings;
  for (const auto& line : text::split(doc, "\n"))
    if (text::hasPrefix(line, "## ")) headings.push_back(line.substr(3));
  // Comparing vectors checks both the count and the order of the second-level headings, not just
  // that each one is present.
  EXPECT_EQ(headings, (std::vector<std::string>{
                          "Orient yourself first",
                          "What does this cost?",
                          "Set up a new project/service",
                          "Before the first deploy: zelmor.json and pre-flight",
                          "Deploy the current directory",
                          "The app needs a database (or Redis, or object storage)",
                          "Deploy something from the marketplace",
                          "Connecting one service to another (internal networking)",
                          "Check status / \"is it live?\"",
                          "Something's broken / debugging",
                          "Limited tokens (403 / 402 from the API)",
                          "Environment variables and secrets",
                          "Custom domains",
                          "Escalating to Zelmor support",
                          "Reference data \xE2\x80\x94 don't guess",
                          "Safety rules",
                      }));
}

// The trailing [a-z] in the pattern needs at least one letter after "zelmor_". So "zelmor_*" in
// the description is not collected, and neither is a name ending in an underscore, because \b
// finds no boundary between two word characters.
TEST(SkillDocument, CitesExactlyTheTaughtToolsResourcesAndKeys) {
  const std::string doc(skillDocument);
  std::set<std::string> tools;
  re2::StringPiece in(doc);
  std::string name;
  // FindAndConsume moves `in` past each match, so every occurrence is visited once and the set
  // folds repeats. The names zelmor_list and zelmor_get are skipped, so the set holds only the
  // other names.
  while (RE2::FindAndConsume(&in, R"re(\b(zelmor_[a-z_]*[a-z])\b)re", &name))
    if (name != "zelmor_list" && name != "zelmor_get") tools.insert(name);

  const std::set<std::string> want = {
      "zelmor_add_database",       "zelmor_add_domain",       "zelmor_addon_console",
      "zelmor_bind_addon",         "zelmor_close_ticket",     "zelmor_create_addon",
      "zelmor_create_environment", "zelmor_create_service",   "zelmor_create_ticket",
      "zelmor_delete_project",     "zelmor_delete_service",   "zelmor_deploy_service_source",
      "zelmor_deploy_template",    "zelmor_diagnose_service", "zelmor_exec",
      "zelmor_get_build_logs",     "zelmor_get_logs",         "zelmor_get_metrics",
      "zelmor_get_pricing",        "zelmor_get_release_logs", "zelmor_get_service",
      "zelmor_get_spending",       "zelmor_get_template",     "zelmor_get_ticket",
      "zelmor_list_addons",        "zelmor_list_builds",      "zelmor_list_env_vars",
      "zelmor_list_projects",      "zelmor_list_releases",    "zelmor_list_services",
      "zelmor_list_templates",     "zelmor_list_tickets",     "zelmor_list_variables",
      "zelmor_preflight",          "zelmor_remove_domain",    "zelmor_remove_env_vars",
      "zelmor_remove_variable",    "zelmor_reply_ticket",     "zelmor_rollback_service",
      "zelmor_set_env_vars",       "zelmor_set_variable",     "zelmor_suspend_service",
      "zelmor_unbind_addon",       "zelmor_verify_domain",    "zelmor_whoami",
  };
  // This guards the literal itself: a duplicated entry in the initializer would shrink the set
  // below 45 without the set comparison below noticing.
  EXPECT_EQ(want.size(), 45u);
  // Set equality fails both when a listed tool goes uncited and when the document cites a zelmor_
  // name that is not in the list.
  EXPECT_EQ(tools, want);

  for (const char* uri : {"zelmor://catalog/templates", "zelmor://catalog/addon-kinds", "zelmor://catalog/frameworks",
                          "zelmor://reference/variable-precedence", "zelmor://reference/service-statuses"})
    EXPECT_NE(doc.find(uri), std::string::npos) << uri;
  // Each key must appear wrapped in backticks, so a bare word such as "name" or "env" in ordinary
  // prose does not satisfy the check.
  for (const char* key : {"name", "project", "framework", "port", "private", "build_command", "start_command",
                          "root_dir", "dockerfile", "build_context", "env", "env_required", "health_path"})
    EXPECT_NE(doc.find(std::string("`") + key + "`"), std::string::npos) << key;
  // Addon kinds follow the same backtick rule; for these names and the URIs above, only presence
  // is checked, not position or count.
  for (const char* kind : {"postgres", "redis", "minio", "rabbitmq", "mariadb", "mongodb"})
    EXPECT_NE(doc.find(std::string("`") + kind + "`"), std::string::npos) << kind;
}

// Any number of trailing newlines collapses to exactly one empty line before the marker, and a
// document with no final newline gains one. The version follows a literal "v" unchanged, so
// "v1.2.3" renders as "vv1.2.3".
TEST(RenderSkill, OneEmptyLineThenTheMarkerLine) {
  struct Case {
    std::string doc, version, want;
  } cases[] = {
      {"# T\n", "1.2.3",
       "# T\n\n<!-- installed by the zelmor CLI v1.2.3. Re-run `zelmor setup agent` to reinstall. -->\n"},
      {"# T\n\n\n", "v1.2.3",
       "# T\n\n<!-- installed by the zelmor CLI vv1.2.3. Re-run `zelmor setup agent` to reinstall. -->\n"},
      {"# T", "dev", "# T\n\n<!-- installed by the zelmor CLI vdev. Re-run `zelmor setup agent` to reinstall. -->\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderSkillWith(c.doc, c.version), c.want);

  // The rendering keeps the embedded document byte for byte as its prefix. Because that document
  // ends in '\n', the extra "\n" that follows makes the single empty line, and skillMarker starts
  // the next line.
  const std::string r = renderSkill();
  EXPECT_EQ(r, renderSkillWith(skillDocument, build::kVersion));
  EXPECT_EQ(r.substr(0, skillDocument.size()), skillDocument);
  EXPECT_EQ(r.substr(skillDocument.size(), 1 + skillMarker.size()), "\n" + std::string(skillMarker));
}

// A fresh working directory and HOME for the install and refresh rules.
class SkillFiles : public ::testing::Test {
 protected:
  // old_ is saved before the directory changes so TearDown can return to it. Changing into proj_
  // makes the relative kProject path land inside the test's own tree.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    proj_ = home_.makeDir("proj");
    std::filesystem::create_directories(home_.home());
    std::filesystem::current_path(proj_);
    homeEnv_.emplace("HOME", home_.home().string());
  }
  // The working directory is restored first. Resetting the optional ends the ScopedEnv here rather
  // than when the fixture is destroyed.
  void TearDown() override {
    std::filesystem::current_path(old_);
    homeEnv_.reset();
  }
  // Built from home_.home() rather than from HOME, so it still names the global location in tests
  // that unset HOME.
  std::string globalPath() const { return (home_.home() / ".claude/skills/use-zelmor/SKILL.md").string(); }

  static constexpr const char* kProject = ".claude/skills/use-zelmor/SKILL.md";
  testsupport::TestHome home_;
  std::filesystem::path old_, proj_;
  std::optional<testsupport::ScopedEnv> homeEnv_;
};

TEST_F(SkillFiles, InstallWritesTheRenderedCopyWithModes) {
  testsupport::UmaskGuard mask(022);  // new files take the umask off 0644 and 0755
  // A project install reports the path exactly as kProject, relative to the working directory.
  auto p = installSkill(false);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, kProject);
  EXPECT_EQ(readWholeFile(kProject), renderSkill());
  for (const char* dir : {".claude", ".claude/skills", ".claude/skills/use-zelmor"})
    EXPECT_EQ(testsupport::modeOf(dir), 0755u) << dir;
  EXPECT_EQ(testsupport::modeOf(kProject), 0644u);

  // A user's own copy (no marker) is still overwritten by an explicit install.
  ASSERT_TRUE(writeWholeFile(kProject, "mine\n"));
  ASSERT_TRUE(installSkill(false));
  EXPECT_EQ(readWholeFile(kProject), renderSkill());

  // Passing true selects the global location under the test home instead of the project.
  auto g = installSkill(true);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(*g, globalPath());
  EXPECT_EQ(readWholeFile(globalPath()), renderSkill());
}

// With HOME unset, only the project path is listed. The global install fails before creating
// anything, which the missing ".claude" in the working directory confirms.
TEST_F(SkillFiles, GlobalInstallNeedsAHome) {
  ::unsetenv("HOME");
  EXPECT_EQ(skillInstallPaths(), std::vector<std::string>{kProject});
  auto g = installSkill(true);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "cannot resolve the home directory for a global skill install");
  EXPECT_FALSE(std::filesystem::exists(".claude"));
}

// Refresh keys on the marker. stale and editedAboveMarker both carry it, so both are replaced, and
// the local notes are lost. userOwned lacks it and is reported in leftAlone untouched. "both
// current" shows that a copy already equal to the current rendering is not listed as rewritten.
// Where both copies are rewritten, the project path comes first.
TEST_F(SkillFiles, RefreshRewritesOnlyTheProgramsStaleCopies) {
  const std::string stale = renderSkillWith(skillDocument, "0.0.1-old");
  const std::string editedAboveMarker = "local notes\n" + renderSkill();
  const std::string userOwned = std::string(skillDocument) + "my own edits, marker removed\n";
  struct Case {
    const char* name;
    std::optional<std::string> project, global;
    std::vector<std::string> rewritten, leftAlone;
  } cases[] = {
      {"nothing installed", std::nullopt, std::nullopt, {}, {}},
      {"both current", renderSkill(), renderSkill(), {}, {}},
      {"both stale", stale, stale, {kProject, globalPath()}, {}},
      {"edits above an intact marker", editedAboveMarker, std::nullopt, {kProject}, {}},
      {"project is the user's, global is stale", userOwned, stale, {globalPath()}, {kProject}},
  };
  for (const auto& c : cases) {
    // Each case starts from empty trees; removing a missing path is not an error.
    std::filesystem::remove_all(".claude");
    std::filesystem::remove_all(home_.home() / ".claude");
    if (c.project) {
      ASSERT_TRUE(writeWholeFile(kProject, *c.project));
    }
    if (c.global) {
      ASSERT_TRUE(writeWholeFile(globalPath(), *c.global));
    }

    const auto r = refreshInstalledSkills();
    EXPECT_EQ(r.rewritten, c.rewritten) << c.name;
    EXPECT_EQ(r.leftAlone, c.leftAlone) << c.name;
    // An absent file must stay absent, since refresh never creates copies; a file with the marker
    // must equal the current rendering; any other file must be unchanged.
    auto expectAfter = [&](const std::string& path, const std::optional<std::string>& before) {
      const auto now = readWholeFile(path);
      if (!before)
        EXPECT_FALSE(now) << c.name << ": " << path;
      else if (text::contains(*before, skillMarker))
        EXPECT_EQ(now, renderSkill()) << c.name << ": " << path;
      else
        EXPECT_EQ(now, before) << c.name << ": " << path;
    };
    expectAfter(kProject, c.project);
    expectAfter(globalPath(), c.global);
  }
}

// The stale global copy is still on disk, but without HOME the refresh never looks at it, so only
// the project copy is rewritten.
TEST_F(SkillFiles, RefreshWithoutHomeVisitsOnlyTheProject) {
  const std::string stale = renderSkillWith(skillDocument, "0.0.1-old");
  ASSERT_TRUE(writeWholeFile(kProject, stale));
  ASSERT_TRUE(writeWholeFile(globalPath(), stale));
  ::unsetenv("HOME");
  const auto r = refreshInstalledSkills();
  EXPECT_EQ(r.rewritten, std::vector<std::string>{kProject});
  EXPECT_EQ(readWholeFile(globalPath()), stale);
}

}  // namespace
}  // namespace zelmor::agent
