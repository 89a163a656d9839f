/*
 * Tests how the config is loaded, saved, cleared and located. Each test runs in a fresh temporary
 * directory that serves as HOME and XDG_CONFIG_HOME, with ZELMOR_API and ZELMOR_TOKEN unset.
 * loadConfig merges the JSON file with environment overrides, never fails, and falls back to the
 * built-in base URL. requireToken errors when the merged result has no non-blank token, saveConfig
 * writes an owner-only file, and configPath decides where all of them look.
 */
#include "api/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "api/client.hpp"
#include "support/test_helpers.hpp"

namespace zelmor {
namespace {

namespace stdfs = std::filesystem;
using testsupport::modeOf;

// Every test gets its own HOME and XDG_CONFIG_HOME and no ZELMOR_* variables; the
// process's environment is put back afterwards (tests in one executable share it).
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelmor-config-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer in place, so tmpl then holds the name of the
    // created directory.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The tests change these four at will; each guard puts its variable back at the end.
    saved_.emplace_back("HOME", root_ + "/home");
    saved_.emplace_back("XDG_CONFIG_HOME", root_ + "/xdg");
    saved_.emplace_back("ZELMOR_API", std::nullopt);
    saved_.emplace_back("ZELMOR_TOKEN", std::nullopt);
  }
  void TearDown() override {
    // Clearing the deque runs each guard's destructor, restoring the variables before the
    // directory tree is removed.
    saved_.clear();
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  // An empty optional unsets the variable, which differs from setting it to "" (see the xdg empty
  // case).
  static void setEnv(const std::string& name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name.c_str(), v->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::string dir() const { return root_ + "/xdg/zelmor"; }
  std::string file() const { return dir() + "/config.json"; }
  // Calling chmod after writing lets a test give the file a mode the process umask would otherwise
  // strip, such as 0666.
  void writeFile(const std::string& content, mode_t mode = 0600) {
    stdfs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << content;
    ::chmod(file().c_str(), mode);
  }
  std::string readFile() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string root_;
  std::deque<testsupport::ScopedEnv> saved_;
};

// The environment values are trimmed and ignored when blank, while the file's token is kept
// exactly as written. Trailing slashes are cut from either URL, and a file that is not JSON, or is
// empty, gives the defaults rather than an error.
TEST_F(ConfigTest, LoadMergesFileAndEnvironment) {
  const std::string def = api::defaultAPIBase();
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> api, token;
    std::string wantURL, wantToken;
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, def, ""},
      {"token only", R"({"token":"t1"})", std::nullopt, std::nullopt, def, "t1"},
      {"empty url refilled", R"({"base_url":"","token":"t1"})", std::nullopt, std::nullopt, def, "t1"},
      {"file url without slashes", R"({"base_url":"http://h/p//","token":"t"})", std::nullopt, std::nullopt,
       "http://h/p", "t"},
      {"keys in other letter case", R"({"BASE_URL":"http://b","Token":"T"})", std::nullopt, std::nullopt, "http://b",
       "T"},
      {"file token kept untrimmed", R"({"token":" t "})", std::nullopt, std::nullopt, def, " t "},
      {"not json", "base_url=http://x", std::nullopt, std::nullopt, def, ""},
      {"empty file", "", std::nullopt, std::nullopt, def, ""},
      {"unknown keys ignored", R"({"token":"t","extra":[1,2]})", std::nullopt, std::nullopt, def, "t"},
      {"blank env token ignored", R"({"token":"file"})", std::nullopt, " \t ", def, "file"},
      {"env token trimmed", R"({"token":"file"})", std::nullopt, "  env\n", def, "env"},
      {"env api over file", R"({"base_url":"http://file"})", " http://env/// ", std::nullopt, "http://env", ""},
      {"blank env api ignored", R"({"base_url":"http://file"})", "   ", std::nullopt, "http://file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Passing an error_code makes a file that is already absent harmless.
    stdfs::remove(file(), ec);
    if (c.file) writeFile(*c.file);
    setEnv("ZELMOR_API", c.api);
    setEnv("ZELMOR_TOKEN", c.token);
    api::config cfg = api::loadConfig();
    EXPECT_EQ(cfg.BaseURL, c.wantURL);
    EXPECT_EQ(cfg.Token, c.wantToken);
  }
}

// baseURLOrDefault treats a whitespace-only base URL as unset and trims trailing slashes, and
// newClient ends up with the same address.
TEST_F(ConfigTest, BlankBaseURLFallsBackToTheBuiltInAddress) {
  writeFile(R"({"base_url":"   ","token":"t"})");
  api::config cfg = api::loadConfig();
  EXPECT_EQ(cfg.baseURLOrDefault(), api::defaultAPIBase());
  EXPECT_EQ(api::newClient(cfg).baseURL(), api::defaultAPIBase());
  EXPECT_EQ((api::config{"https://x.example/api//", ""}).baseURLOrDefault(), "https://x.example/api");
}

// requireToken rejects a missing or whitespace-only token but returns a valid one untrimmed. The
// environment token is enough even with no file.
TEST_F(ConfigTest, RequireToken) {
  auto none = api::requireToken();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "not logged in — run `zelmor login` first");

  writeFile(R"({"token":"  "})");
  EXPECT_FALSE(api::requireToken());

  writeFile(R"({"token":" tok "})");
  auto ok = api::requireToken();
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->Token, " tok ");

  std::error_code ec;
  stdfs::remove(file(), ec);
  setEnv("ZELMOR_TOKEN", "envtok");
  auto env = api::requireToken();
  ASSERT_TRUE(env);
  EXPECT_EQ(env->Token, "envtok");
}

TEST_F(ConfigTest, SaveWritesPrivateIndentedJSONThatReadsBack) {
  ASSERT_FALSE(api::saveConfig(api::config{"https://api.example/<x>", "a&b"}));
  EXPECT_EQ(readFile(), "{\n  \"base_url\": \"https://api.example/\\u003cx\\u003e\",\n  \"token\": \"a\\u0026b\"\n}");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(root_ + "/xdg"), 0700u);  // missing parents too
  api::config back = api::loadConfig();
  EXPECT_EQ(back.BaseURL, "https://api.example/<x>");
  EXPECT_EQ(back.Token, "a&b");
  // Nothing but the file is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

// Group and other bits are dropped on rewrite, giving 0600. A stricter 0400 file stays 0400 and
// still receives the new token.
TEST_F(ConfigTest, RewriteNeverLeavesTheTokenReadableByOthers) {
  struct Case {
    mode_t before, after;
  };
  for (auto c : std::vector<Case>{{0644, 0600}, {0640, 0600}, {0666, 0600}, {0600, 0600}, {0400, 0400}}) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before);
    writeFile(R"({"base_url":"http://old","token":"old"})", c.before);
    ASSERT_EQ(modeOf(file()), c.before);
    ASSERT_FALSE(api::saveConfig(api::config{"http://new", "new"}));
    EXPECT_EQ(modeOf(file()), c.after);
    EXPECT_EQ(api::loadConfig().Token, "new");
  }
}

// A plain file sits where the config directory belongs, so creating the directory fails and the
// error names that path.
TEST_F(ConfigTest, SaveReportsADirectoryThatCannotBeMade) {
  stdfs::create_directories(root_ + "/xdg");
  std::ofstream(root_ + "/xdg/zelmor") << "a file where the directory should be";
  Error e = api::saveConfig(api::config{"http://x", "t"});
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find(root_ + "/xdg/zelmor"), std::string::npos) << e.message();
}

// Clearing succeeds whether or not the file exists, and loading afterwards finds no token.
TEST_F(ConfigTest, ClearRemovesTheFileAndToleratesItsAbsence) {
  EXPECT_FALSE(api::clearConfig());
  writeFile(R"({"token":"t"})");
  EXPECT_FALSE(api::clearConfig());
  EXPECT_FALSE(stdfs::exists(file()));
  EXPECT_EQ(api::loadConfig().Token, "");
}

// XDG_CONFIG_HOME is used only when it is absolute; otherwise the path falls under $HOME/.config.
// Without a usable base, configPath returns the listed error, saveConfig fails, and loadConfig
// still returns a config with no token.
TEST_F(ConfigTest, ConfigDirectory) {
  struct Case {
    const char* name;
    std::optional<std::string> home, xdg;
    std::string want;  // a path, or the error text
    bool fails;
  };
  const std::vector<Case> cases = {
      {"xdg absolute", "/h", "/x/cfg", "/x/cfg/zelmor/config.json", false},
      {"xdg relative", "/h", "rel/cfg", "/h/.config/zelmor/config.json", false},
      {"xdg unset", "/h", std::nullopt, "/h/.config/zelmor/config.json", false},
      {"xdg empty", "/h", "", "/h/.config/zelmor/config.json", false},
      {"no home, xdg absolute", std::nullopt, "/x", "/x/zelmor/config.json", false},
      {"neither", std::nullopt, std::nullopt, "neither $XDG_CONFIG_HOME nor $HOME are defined", true},
      {"relative xdg, no home", std::nullopt, "rel", "$HOME is not defined", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setEnv("HOME", c.home);
    setEnv("XDG_CONFIG_HOME", c.xdg);
    auto p = api::configPath();
    if (c.fails) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), c.want);
      EXPECT_FALSE(api::saveConfig(api::config{"http://x", "t"}).ok());
      EXPECT_EQ(api::loadConfig().Token, "");  // still never fails
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(*p, c.want);
    }
  }
}

}  // namespace
}  // namespace zelmor
