// Text that arrives from the platform or from a cloned tree, run through the real executable:
// an escape sequence in a name, status, domain, error text or file name is shown escaped and
// never reaches the terminal, while log lines keep the colours the application wrote.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// A hostile text and how a listing shows it.
struct Hostile {
  // raw is the text placed in a platform reply or a file name; shown is the same text as the CLI
  // prints it, with each control byte written as a backslash escape and every printable byte,
  // ASCII or not, left as it is.
  std::string raw, shown;
};
const Hostile kClipboard{"\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\a"};  // writes the clipboard
const Hostile kTitle{"\x1b]0;owned\x07", "\\x1b]0;owned\\a"};                          // sets the window title
const Hostile kClear{"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"};                              // clears the screen
// The raw literal is split after the two bytes because a \x escape takes every hex digit that
// follows, so "\xc2\x9b2J" would read \x9b2 as one escape; shown names the code point U+009B,
// since 0xC2 0x9B is one character.
const Hostile kCsi8{
    "\xc2\x9b"
    "2J",
    "\\u009b2J"};                                                                       // the 8-bit CSI
// A carriage return lets later text overwrite the start of a line, and the final line feed would
// start a new one, so both are escaped in a listing while the check mark's three UTF-8 bytes stay
// raw.
const Hostile kForged{"ok\r\xe2\x9c\x93 Deployed\n", "ok\\r\xe2\x9c\x93 Deployed\\n"};  // a forged line

// `s` (ASCII) padded with blanks to `width`, as a left-justified column shows it.
std::string pad(const std::string& s, size_t width) {
  // Counts bytes, so widths are right only for ASCII and escaped text; a longer string is returned
  // whole, never cut: pad("shop", 20) adds 16 blanks, while pad(kClipboard.shown, 10) adds none.
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Output as a failure message shows it: a failing case must not drive the terminal either.
std::string safe(const std::string& s) { return text::escapeControls(s, text::LineFeeds::kKeep); }

// A JSON string literal holding `raw`.
std::string js(const std::string& raw) { return json::dump(json::Value(raw)); }

// The first byte of `s` that drives a terminal (a C0 control other than tab and line feed,
// DEL, or a C1 control in UTF-8), with its offset; "" when there is none.
std::string firstControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // UTF-8 writes U+0080..U+009F as 0xC2 followed by 0x80..0x9F; the i + 1 bound keeps a trailing
    // 0xC2 from reading past the end. For kCsi8.raw at the start of a string the result is "byte
    // 194 at 0".
    const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    // Carriage return (13) and ESC (27) are both flagged here, so a raw kForged or kClear anywhere
    // in the output fails the check even if the expected fragments are found.
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c1)
      return "byte " + std::to_string(static_cast<int>(c)) + " at " + std::to_string(i);
  }
  // Comparing this result to "" in an EXPECT_EQ prints the offending byte and its offset when the
  // check fails.
  return "";
}

// Each string field a command prints carries one of the hostile texts, and neighbouring fields
// carry different ones, so each case's expected row shows which field was escaped where.
void scriptPlatform(FakePlatform& fp) {
  // The hostile text sits in front of a normal suffix, which checks that escaping works in the
  // middle of a value and does not cut the rest.
  fp.on("GET", "/api/auth/me", {200, R"({"user":{"email":)" + js(kClipboard.raw + "@example.com") + "}}"});
  fp.on("GET", "/api/projects",
        {200, R"([{"id":"p1","slug":"shop","name":)" + js(kTitle.raw) +
                  R"(,"role":"owner","resource_counts":{"apps":1,"services":2}}])"});
  // One reply feeds five fields of the project view: name, description, owner name, the service's
  // kind and status, and a domain.
  fp.on("GET", "/api/projects/p1",
        {200, R"({"id":"p1","slug":"shop","name":)" + js(kTitle.raw) + R"(,"description":)" + js(kClear.raw) +
                  R"(,"role":"owner","owner":{"name":)" + js(kCsi8.raw) + R"(,"email":"a@example.com"},)" +
                  R"("services":[{"slug":"web","kind":)" + js(kClipboard.raw) + R"(,"status":)" + js(kForged.raw) +
                  R"(}],"domains":[{"domain":)" + js(kCsi8.raw + ".example") + R"(,"verified":true}]})"});
  fp.on("GET", "/api/projects/p1/environments",
        {200, R"([{"id":"e1","name":)" + js(kClear.raw) + R"(,"type":"staging","status":)" + js(kTitle.raw) +
                  R"(,"source_branch":)" + js(kCsi8.raw) + R"(,"auto_deploy":true}])"});
  // The url wraps kCsi8 between a scheme and a suffix; the services case expects only that part
  // escaped.
  fp.on("GET", "/api/services",
        {200, R"([{"id":"s1","slug":"web","project_id":"p1","source_type":"git","status":)" + js(kClear.raw) +
                  R"(,"image":)" + js(kTitle.raw) + R"(,"url":)" + js("https://" + kCsi8.raw + ".example") + "}]"});
  // An environment value holding a carriage return and a line feed, which the env case expects on
  // a single KEY= line.
  fp.on("GET", "/api/services/s1",
        {200, R"({"id":"s1","env":{"KEY":)" + js(kForged.raw) + R"(},"tcp_endpoint":{"host":)" + js(kTitle.raw) +
                  R"(,"port":5432}})"});
  fp.on("GET", "/api/services/s1/stats",
        {200, R"({"running":true,"cpu_perc":)" + js(kClear.raw) + R"(,"mem_usage":"1 MB"})"});
  fp.on("GET", "/api/services/s1/builds",
        {200,
         R"([{"id":"b1","status":)" + js(kClear.raw) + R"(,"source_type":"git","created_at":)" + js(kCsi8.raw) + "}]"});
  fp.on("GET", "/api/services/s1/releases",
        {200, R"([{"id":"r1","status":)" + js(kTitle.raw) + R"(,"environment":"production","created_at":)" +
                  js(kClipboard.raw) + "}]"});
  fp.on("GET", "/api/services/s1/domains",
        {200, R"([{"id":"d1","domain":)" + js(kClipboard.raw) + R"(,"verified":false,"dns":[{"type":"TXT","name":)" +
                  js(kTitle.raw) + R"(,"value":)" + js(kClear.raw) + "}]}]"});
  // The reply names kCsi8 as the domain whatever was requested, and the add case expects that
  // name, so the confirmation line prints the platform's answer rather than the argument
  // "x.example".
  fp.on("POST", "/api/services/s1/domains", {201, R"({"id":"d2","domain":)" + js(kCsi8.raw) + R"(,"verified":false})"});
  fp.on("GET", "/api/services/s1/variables", {200, R"([{"key":"KEY","value":)" + js(kTitle.raw) + "}]"});
  fp.on("POST", "/api/services/s1/restart", {200, R"({"operation_id":"op1"})"});
  // terminal and succeeded are both true, so the restart case ends with its success line after the
  // escaped phase.
  fp.on("GET", "/api/services/s1/operations/op1",
        {200, R"({"phase":)" + js(kClear.raw) + R"(,"terminal":true,"succeeded":true})"});
  fp.on("GET", "/api/cli-tokens",
        {200, R"([{"id":"t1","name":)" + js(kClipboard.raw) + R"(,"scope":)" + js(kCsi8.raw) + "}]"});
  // success is false, which the exec case expects to turn into exit status 1 with the platform's
  // error text on standard error.
  fp.on("POST", "/api/services/s1/exec",
        {200, R"({"output":"","success":false,"error":)" + js(kTitle.raw + " exited 2") + "}"});
}

// Points the executable at the fake platform and gives it a token through ZELMOR_TOKEN, so no case
// has to log in first.
RunResult runAgainst(FakePlatform& fp, const Args& args) {
  return runZelmor({.args = args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_test"}}});
}

TEST(TerminalText, PlatformTextsAreEscapedInListingsLinesAndTheErrorLine) {
  struct Case {
    Args args;
    std::vector<std::string> shown;  // each somewhere in standard output
    std::string err;                 // the whole of standard error
    // Zero unless a case says otherwise; only the exec case expects 1.
    int status = 0;
  };
  // Fragments are substrings, so a row may stop short: the builds row ends at " git " and leaves
  // the escaped created_at value to the control-byte check.
  const std::vector<Case> cases = {
      {{"whoami"}, {"email: " + kClipboard.shown + "@example.com\n"}},
      {{"projects"}, {pad("shop", 20) + " " + pad(kTitle.shown, 24) + " apps:1 services:2\n"}},
      {{"project", "get", "shop"},
       {pad("name:", 12) + " " + kTitle.shown + "\n", pad("description:", 12) + " " + kClear.shown + "\n",
        pad("owner:", 12) + " " + kCsi8.shown + " a@example.com\n",
        "  " + pad("web", 20) + " " + pad(kClipboard.shown, 10) + " " + kForged.shown + "\n",
        "  " + pad(kCsi8.shown + ".example", 30) + " verified:true\n"}},
      {{"project", "env", "shop", "list"},
       {pad(kClear.shown, 16) + " " + pad("staging", 12) + " " + pad(kTitle.shown, 10) +
        " branch:" + pad(kCsi8.shown, 16) + " auto:true\n"}},
      {{"services"},
       {pad("web", 20) + " " + pad("git", 9) + " " + pad(kClear.shown, 12) + " " + pad("shop", 16) + " https://" +
        kCsi8.shown + ".example\n"}},
      {{"service", "status", "web"},
       {"status:  " + kClear.shown + "\n", "image:   " + kTitle.shown + "\n",
        "url:     https://" + kCsi8.shown + ".example\n", "tcp:     " + kTitle.shown + ":5432\n",
        "usage:   cpu " + kClear.shown + ", mem 1 MB\n"}},
      {{"service", "builds", "web"}, {pad("b1", 36) + " " + pad("", 8) + " " + pad(kClear.shown, 10) + " git "}},
      {{"service", "releases", "web"},
       {pad("r1", 36) + " " + pad(kTitle.shown, 10) + " " + pad("production", 12) + " " + pad("", 8) + " " +
        kClipboard.shown + "\n"}},
      {{"service", "domains", "web"},
       {pad(kClipboard.shown, 30) + " verified:false\n",
        "  " + pad("TXT", 6) + " " + pad(kTitle.shown, 40) + " " + kClear.shown + "\n"}},
      {{"service", "domains", "web", "add", "x.example"},
       {"\xe2\x9c\x93 Added " + kCsi8.shown + " (verified:false)\n"}},
      {{"service", "vars", "web"}, {"KEY=" + kTitle.shown + "\n"}},
      {{"service", "env", "web"}, {"KEY=" + kForged.shown + "\n"}},
      {{"service", "restart", "web"},
       {"operation: " + kClear.shown + "\n", "\xe2\x9c\x93 restart completed for web\n"}},
      {{"token", "list"}, {"t1  " + pad(kClipboard.shown, 20) + "  " + kCsi8.shown + "\n"}},
      // A failure text of the platform's own in the error line.
      {{"service", "exec", "web", "ls"}, {}, "Error: " + kTitle.shown + " exited 2\n", 1},
  };
  for (const auto& c : cases) {
    // A fresh platform per case keeps every run's requests and replies apart from the others.
    FakePlatform fp;
    scriptPlatform(fp);
    const auto r = runAgainst(fp, c.args);
    // Names a case by its first one or two arguments, e.g. "service status", for the failure
    // messages.
    const std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << name << "\n" << safe(r.err);
    // The whole of standard error is compared, so each successful case also proves that nothing
    // was written there.
    EXPECT_EQ(r.err, c.err) << name;
    // Covers all of standard output, including fields no fragment names, such as the build's
    // created_at.
    EXPECT_EQ(firstControl(r.out), "") << name << "\n" << safe(r.out);
    for (const auto& want : c.shown)
      EXPECT_NE(r.out.find(want), std::string::npos) << name << ": " << want << "\n" << safe(r.out);
  }
}

TEST(TerminalText, ErrorLineEscapesThePlatformsErrorButKeepsLineFeedsOfItsOwn) {
  FakePlatform fp;
  // The 403 error joins three hostile texts. Traced through the expected line: the title and CSI
  // are escaped, kForged's carriage return becomes \r, its check mark stays raw, and its trailing
  // line feed is kept before " (HTTP 403)".
  fp.on("GET", "/api/projects", {403, R"({"error":)" + js(kTitle.raw + kCsi8.raw + " " + kForged.raw) + "}"});
  auto r = runAgainst(fp, {"projects"});
  EXPECT_EQ(r.status, 1);
  // A failed request prints nothing on standard output; the error goes to standard error only.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + kTitle.shown + kCsi8.shown + " ok\\r\xe2\x9c\x93 Deployed\n (HTTP 403)\n");

  // The program's own multi-line message keeps its lines; the volume path in it is escaped.
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  // The same platform is scripted again: two volumes, the second with kClear in its mount path, so
  // "service files" without --volume has to name them both.
  fp.on("GET", "/api/services/s1",
        {200, R"({"id":"s1","volumes":[{"id":"v1","mount_path":"/data"},{"id":"v2","mount_path":)" +
                  js("/" + kClear.raw) + "}]}"});
  r = runAgainst(fp, {"service", "files", "web"});
  EXPECT_EQ(r.status, 1);
  // The message keeps its own line feeds, one path per line and a blank line at the end, while the
  // hostile path inside it is escaped.
  EXPECT_EQ(r.err, "Error: multiple volumes; pass --volume <mount-path>:\n  /data\n  /" + kClear.shown + "\n\n");
}

TEST(TerminalText, LogLinesKeepTheApplicationsColoursAndOnlyTheStatusIsEscaped) {
  // Two log lines with ESC colour sequences, which must reach standard output unchanged.
  const std::string coloured = "\x1b[31merror\x1b[0m connecting\n\x1b[32mready\x1b[0m\n";
  struct Case {
    Args args;
    // target is the logs path the reply is served on; out is the whole of standard output
    // expected.
    std::string target, reply, out;
  };
  const std::vector<Case> cases = {
      {{"logs", "web"},
       "/api/services/s1/logs",
       R"({"logs":)" + js(coloured) + R"(,"status":)" + js(kTitle.raw) + "}",
       coloured + "[status: " + kTitle.shown + "]\n"},
      {{"service", "builds", "web", "logs", "b1"},
       "/api/services/s1/builds/b1/logs",
       R"({"logs":)" + js(coloured) + R"(,"status":"failed","error":)" + js(kCsi8.raw) + "}",
       coloured + "[error: " + kCsi8.shown + "]\n[status: failed]\n"},
      {{"service", "releases", "web", "logs", "r1"},
       "/api/services/s1/releases/r1/logs",
       R"({"logs":)" + js(coloured) + R"(,"status":)" + js(kClear.raw) + "}",
       coloured + "[release: r1]\n[status: " + kClear.shown + "]\n"},
  };
  for (const auto& c : cases) {
    FakePlatform fp;
    // The slug "web" maps to id s1, which each target path uses.
    fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
    fp.on("GET", c.target, {200, c.reply});
    const auto r = runAgainst(fp, c.args);
    EXPECT_EQ(r.status, 0) << c.target << "\n" << safe(r.err);
    // An exact match: the colour bytes pass raw and only the bracketed status or error lines are
    // escaped.
    EXPECT_EQ(r.out, c.out) << c.target;
  }
}

TEST(TerminalText, JSONOutputEscapesC1ControlsAndKeepsPrintableText) {
  FakePlatform fp;
  // U+009B raw in the reply, U+0085 and DEL escaped there; printable non-ASCII around them.
  fp.on("GET", "/api/projects",
        {200,
         "[{\"id\":\"p1\",\"name\":\"\xc2\x9b"
         "2J caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\","
         "\"slug\":\"a\\u0085b\\u007f\"}]"});
  // Pretty-printed JSON output with a two-space indent, as the expected text shows.
  const auto r = runAgainst(fp, {"projects", "--json"});
  EXPECT_EQ(r.status, 0) << safe(r.err);
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"p1\",\n    \"name\": \"\\u009b2J caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\",\n"
            "    \"slug\": \"a\\u0085b\\u007f\"\n  }\n]\n");
  // Still the same strings for a JSON reader.
  const auto doc = nlohmann::json::parse(r.out);
  // Parsing the output gives back the exact bytes, so escaping changes only how the strings are
  // written.
  EXPECT_EQ(doc[0]["name"],
            "\xc2\x9b"
            "2J caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(doc[0]["slug"],
            "a\xc2\x85"
            "b\x7f");
}

TEST(TerminalText, CheckShowsHostileFileNamesEscaped) {
  // check runs on files in a temporary home and needs no platform.
  TestHome home;
  auto dir = home.makeDir("proj");
  ASSERT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node x.js"}})"));
  // A file name holding a title-setting sequence, and one with an 8-bit CSI.
  const std::string titleFile = kTitle.raw + ".js";
  // A fixed port and no read of PORT make this file produce one warning that names it.
  ASSERT_TRUE(writeWholeFile(dir / titleFile, "app.listen(3000)\n"));

  auto r = runZelmor({.args = {"check", dir.string()}, .home = &home});
  EXPECT_EQ(r.status, 0) << safe(r.err);
  EXPECT_EQ(firstControl(r.out), "") << safe(r.out);
  const std::string shownFile = kTitle.shown + ".js";
  // The warning names the file twice, once at the start and once in parentheses, and both copies
  // must be escaped.
  EXPECT_NE(r.out.find("! [warn] " + shownFile + " listens on a fixed port (3000) and never reads PORT. (" + shownFile +
                       ")\n"),
            std::string::npos)
      << safe(r.out);

  // --json: the C1 control in a file name comes out as \u009b, the name reads back whole.
  std::filesystem::remove(dir / titleFile);
  const std::string csiFile = kCsi8.raw + ".js";
  ASSERT_TRUE(writeWholeFile(dir / csiFile, "app.listen(3000)\n"));
  r = runZelmor({.args = {"check", "--json", dir.string()}, .home = &home});
  EXPECT_EQ(r.status, 0) << safe(r.err);
  EXPECT_EQ(firstControl(r.out), "") << safe(r.out);
  EXPECT_NE(r.out.find("\"file\": \"\\u009b2J.js\""), std::string::npos) << safe(r.out);
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_FALSE(doc["findings"].empty());
  // Read back, the file name is the raw byte sequence that was written to disk.
  EXPECT_EQ(doc["findings"][0]["file"], csiFile);
}

}  // namespace
}  // namespace zelmor::testsupport
