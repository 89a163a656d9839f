/*
 * Tests the .env example parser and the tree scan for environment variable names. parse() collects
 * the parser's callbacks as (name, value, hint) tuples, and keys() reduces scan findings to their
 * names. ScanEnvVars runs over an in-memory MemFileSet: example files come first in a fixed order,
 * then source files in walk order. Each file is read up to kEnvScanFileCut bytes, and a byte
 * budget can end the walk.
 */
#include "reposcan/envscan.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "support/mem_fileset.hpp"

namespace zelmor::reposcan {
namespace {

using testsupport::MemFileSet;
using Entry = std::tuple<std::string, std::string, std::string>;  // name, value, hint

// Entries arrive in callback order; entries the parser drops never reach the callback.
std::vector<Entry> parse(std::string_view content) {
  std::vector<Entry> out;
  parseEnvExample(content,
                  [&](const std::string& n, const std::string& v, const std::string& h) { out.emplace_back(n, v, h); });
  return out;
}

std::vector<std::string> keys(const std::vector<EnvVarFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.Key);
  return out;
}

TEST(ParseEnvExample, EntriesValuesAndHints) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<Entry> want;
  };
  // A comment line becomes the hint of the next kept entry only. Dropped names such as PORT, CI,
  // PATH, NODE_ENV and the one-letter A also drop the pending hint. A line without "=" leaves it
  // pending. A value loses only its outer quote characters, so `'x' # note` keeps its inner quote
  // and the trailing text.
  const std::vector<Case> cases = {
      {"hint survives a blank line",
       "# Log output format\n\nLOG_FORMAT=json\n",
       {{"LOG_FORMAT", "json", "Log output format"}}},
      {"last comment wins, CRLF", "# one\r\n#two  \r\nAPI_URL = https://x \r\n", {{"API_URL", "https://x", "two"}}},
      {"export and quotes", "export APP_MODE=\"dev\"", {{"APP_MODE", "dev", ""}}},
      {"quotes only at the ends", "APP_MODE='x' # note", {{"APP_MODE", "x' # note", ""}}},
      {"every end quote goes", "A_B=\"'\"v\"'\"", {{"A_B", "v", ""}}},
      {"hint is used once", "# h\nONE=1\nTWO=2", {{"ONE", "1", "h"}, {"TWO", "2", ""}}},
      {"ignored entries clear the hint",
       "# a\nPORT=3000\nX1=1\n# b\nCI=true\nX2=\n# c\nPATH=/usr/bin\nX3=\n# d\nNODE_ENV=production\nX4=\n# e\nA=1\nX5=",
       {{"X1", "1", ""}, {"X2", "", ""}, {"X3", "", ""}, {"X4", "", ""}, {"X5", "", ""}}},
      {"a line without = keeps the hint", "# keep\nnot an entry\nSECRET_KEY=", {{"SECRET_KEY", "", "keep"}}},
      {"split at the first =", "DB_URL=postgres://u@h/db?x=1", {{"DB_URL", "postgres://u@h/db?x=1", ""}}},
      {"indented, unicode spaces", "\xC2\xA0  NAME_1 = v \xE3\x80\x80\n", {{"NAME_1", "v", ""}}},
      {"export needs its blank", "exportFOO=1", {{"exportFOO", "1", ""}}},
      {"lower-case names are entries", "db_host=x", {{"db_host", "x", ""}}},
      {"empty name", "=x\nOK=1", {{"OK", "1", ""}}},
      {"bare hash", "#\nK1=v", {{"K1", "v", ""}}},
  };
  // Each case must yield exactly these tuples, in order.
  for (const auto& c : cases) EXPECT_EQ(parse(c.content), c.want) << c.name;
}

TEST(ParseEnvExample, OverlongLineEndsTheFile) {
  const std::string fits(65535 - 6, 'v');  // "AB_CD=" + value is 65,535 bytes
  EXPECT_EQ(parse("AB_CD=" + fits + "\nNEXT=1"), (std::vector<Entry>{{"AB_CD", fits, ""}, {"NEXT", "1", ""}}));
  // One more value byte makes a 65,536-byte line: that line and everything after it are dropped,
  // while FIRST before it stays.
  EXPECT_EQ(parse("FIRST=1\nAB_CD=" + fits + "v\nNEXT=1"), (std::vector<Entry>{{"FIRST", "1", ""}}));
  // The carriage return counts towards the line's length.
  EXPECT_EQ(parse("AB_CD=" + fits + "\r\nNEXT=1"), std::vector<Entry>{});
}

TEST(ScanEnvVars, EmptyTreeGivesAnEmptyList) {
  EXPECT_TRUE(ScanEnvVars(MemFileSet{}).empty());
  // README.md is not a source type the scan reads, so a reference inside it is not found.
  EXPECT_TRUE(ScanEnvVars(MemFileSet{{"README.md", "process.env.API_KEY"}}).empty());
}

TEST(ScanEnvVars, ExampleFilesThenSourcesInFirstSeenOrder) {
  MemFileSet files{
      {".env.sample", "# second hint\nSHARED=from-sample\nSAMPLE_ONLY=s\n"},
      {".env.example", "# Log output format\n\nLOG_FORMAT=json\nSHARED=\n"},
      {".env.dist", "# dist hint\nSHARED=from-dist\n"},
      {"b.js", "process.env.ZETA; process.env.SHARED"},
      {"a/x.py", "os.environ['ALPHA']\nos.environ.get('ZETA')\nos.environ['ALPHA']"},  // pattern by pattern
      {"a.ts", "import.meta.env.ZETA"},
  };
  const auto found = ScanEnvVars(files);
  // .env.example is read before .env.sample though the set lists it later. Within a/x.py the names
  // come pattern by pattern, so ZETA, found by the `.get` form, comes before ALPHA.
  ASSERT_EQ(keys(found), (std::vector<std::string>{"LOG_FORMAT", "SHARED", "SAMPLE_ONLY", "ZETA", "ALPHA"}));

  EXPECT_EQ(found[0].ExampleValue, "json");
  EXPECT_EQ(found[0].Hint, "Log output format");
  EXPECT_EQ(found[0].Sources, (std::vector<std::string>{".env.example"}));

  // First non-empty value and hint, files in example-file order, then code paths.
  EXPECT_EQ(found[1].ExampleValue, "from-sample");
  EXPECT_EQ(found[1].Hint, "second hint");
  // .env.example gives SHARED an empty value and no hint, because LOG_FORMAT took the hint. Both
  // therefore come from .env.sample, and the .env.dist hint is not used.
  EXPECT_EQ(found[1].Sources, (std::vector<std::string>{".env.example", ".env.sample", ".env.dist", "b.js"}));

  // Walk order: a/x.py before a.ts before b.js; each file once.
  EXPECT_EQ(found[3].Sources, (std::vector<std::string>{"a/x.py", "a.ts", "b.js"}));
  // ALPHA is referenced twice in a/x.py but lists the file once.
  EXPECT_EQ(found[4].Sources, (std::vector<std::string>{"a/x.py"}));
  EXPECT_TRUE(found[3].ExampleValue.empty());
  EXPECT_TRUE(found[3].Hint.empty());
}

TEST(ScanEnvVars, ReferenceIdioms) {
  struct Case {
    const char* file;
    std::string code;
    std::vector<std::string> want;
  };
  // Spaced brackets count in Python and Ruby but not in JavaScript. Go needs double quotes, Ruby's
  // `fetch` is not read, and `myenv` is no `env` call. Names must be upper case and longer than
  // one letter; PORT, CI and NODE_ENV are dropped. A name ends at its first lower-case letter, so
  // AB_1x gives AB_1. Only lower-case source extensions count, and invalid UTF-8 does not stop the
  // match.
  const std::vector<Case> cases = {
      {"a.js",
       "process.env.API_URL + process.env['DB_URL'] + process.env[\"REDIS_URL\"]",
       {"API_URL", "DB_URL", "REDIS_URL"}},
      {"a.js", "process.env[ 'SPACED' ]", {}},
      {"a.ts", "import.meta.env.VITE_API", {"VITE_API"}},
      {"a.py",
       "os.environ.get( 'G1' ) os.environ(\"G2\") os.environ[ \"G3\" ] os.getenv(\"G4\")",
       {"G1", "G2", "G3", "G4"}},
      {"a.go", "os.Getenv(\"APP_MODE\") os.Getenv('SINGLE')", {"APP_MODE"}},
      {"a.rb", "ENV['R1'] ENV[ \"R2\" ] ENV.fetch('R3')", {"R1", "R2"}},
      {"a.php", "env('P1') getenv(\"P2\") $env('P3') myenv('P4')", {"P1", "P3", "P2"}},
      {"a.js", "process.env.PORT process.env.CI process.env.X process.env.api_key process.env.NODE_ENV", {}},
      {"a.js", "process.env.Api", {}},
      {"a.js", "process.env.AB_1x", {"AB_1"}},
      {"a.js", "process.env.B2 process.env.A1 process.env.B2", {"B2", "A1"}},
      {"a.mjs", "process.env.MJS", {"MJS"}},
      {"a.cjs", "process.env.CJS", {"CJS"}},
      {"a.jsx", "process.env.JSX", {"JSX"}},
      {"a.tsx", "process.env.TSX", {"TSX"}},
      {"server.JS", "process.env.UPPER_EXT", {}},
      {"Makefile", "process.env.NO_EXT", {}},
      {"a.json", "process.env.JSON_FILE", {}},
      {"a.js", "\xff\xfeprocess.env.AFTER_BAD\xC3", {"AFTER_BAD"}},
  };
  for (const auto& c : cases) {
    MemFileSet files{{c.file, c.code}};
    EXPECT_EQ(keys(ScanEnvVars(files)), c.want) << c.file << ": " << c.code;
  }
  // A directory named like a source file does not make its files sources.
  MemFileSet nested{{"src/app.mjs", "process.env.NESTED"}, {"dir.js/readme", "process.env.DIRNAME"}};
  EXPECT_EQ(keys(ScanEnvVars(nested)), (std::vector<std::string>{"NESTED"}));
}

TEST(ScanEnvVars, OnlyTheFirst512KiBOfAFileAreScanned) {
  // Padding of the cut minus the 18 bytes of the INSIDE reference makes that reference end exactly
  // at the cut, so BEYOND lies past it.
  std::string code(kEnvScanFileCut - std::string("process.env.INSIDE").size(), ' ');
  code += "process.env.INSIDE process.env.BEYOND";
  EXPECT_EQ(keys(ScanEnvVars(MemFileSet{{"big.js", code}})), (std::vector<std::string>{"INSIDE"}));
}

TEST(ScanEnvVars, BudgetStopsTheWalk) {
  // Eight files of 512 KiB each reach exactly 4 MiB, which does not yet end the walk; the
  // ninth file passes the budget and is still scanned in full; the tenth is never opened.
  MemFileSet files;
  // Each file is 1000 bytes longer than the cut. The budget counts only the bytes up to the cut,
  // so eight files make exactly 4 MiB.
  const std::string filler(kEnvScanFileCut + 1000, ' ');
  for (int i = 0; i < 10; ++i)
    files.add("f" + std::to_string(i) + ".js", "process.env.VAR_" + std::to_string(i) + filler);
  const auto found = ScanEnvVars(files);
  EXPECT_EQ(keys(found), (std::vector<std::string>{"VAR_0", "VAR_1", "VAR_2", "VAR_3", "VAR_4", "VAR_5", "VAR_6",
                                                   "VAR_7", "VAR_8"}));
  // reads() lists every file opened, and f9.js must not appear in it.
  EXPECT_EQ(std::count(files.reads().begin(), files.reads().end(), "f9.js"), 0);

  // Example files do not count against the budget, and unreadable files count nothing.
  MemFileSet withExample;
  // The example file alone is larger than one cut. Had it counted, the budget would run out before
  // the ninth b-file. Its one entry plus B_0 to B_8 make the 10 findings.
  withExample.add(".env.example", "EXAMPLE_ONLY=1\n" + std::string(900000, '#'));
  withExample.addUnreadable("a.js");
  for (int i = 0; i < 9; ++i)
    withExample.add("b" + std::to_string(i) + ".js", "process.env.B_" + std::to_string(i) + filler);
  EXPECT_EQ(ScanEnvVars(withExample).size(), 10u);
}

}  // namespace
}  // namespace zelmor::reposcan
