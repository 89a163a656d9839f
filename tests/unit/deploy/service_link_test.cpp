/*
 * Tests the per-directory service link: writeServiceLink stores a service id and slug as indented
 * JSON in .zelmor/service.json, and readServiceLink parses it back into a result carrying ok, the
 * link and an error. The tests pin the exact bytes and escaping, the directory and file modes
 * under a strict umask, and that a rewrite keeps a mode the user set and leaves one entry. They
 * also fix which file contents count as a link and that both calls refuse FIFOs and symbolic
 * links. Each test works in its own TempDir, so no case sees another's files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/fs_read.hpp"
#include "deploy/service_link.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::deploy {
namespace {

using testsupport::modeOf;
using testsupport::TempDir;
using testsupport::UmaskGuard;

// Returns the file's contents, or the read error's message wrapped in angle brackets, so a failed
// read shows up as a readable mismatch instead of aborting the test; the symlink test compares
// against that bracketed form to prove a missing target stayed missing.
std::string slurp(const std::string& path) {
  auto r = fs::readFile(path);
  return r ? *r : "<" + r.error().message() + ">";
}

TEST(ServiceLink, WriteThenReadBack) {
  TempDir dir;
  UmaskGuard mask(077);  // the modes are exact whatever the mask
  serviceLink link{"svc_1", "web<&>"};
  // writeServiceLink returns an Error that converts to false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(writeServiceLink(dir.path(), link));

  const std::string path = dir / ".zelmor/service.json";
  // Two-space indent, service_id before slug and no trailing newline; the comparison is byte for
  // byte, so any change to the writer's layout breaks it.
  const std::string want = "{\n  \"service_id\": \"svc_1\",\n  \"slug\": \"web\\u003c\\u0026\\u003e\"\n}";
  EXPECT_EQ(slurp(path), want);
  // Under umask 077 a mode taken from the process mask would come out as 0700 and 0600, so 0755
  // and 0644 show the writer sets modes itself.
  EXPECT_EQ(modeOf(dir / ".zelmor"), 0755u);
  EXPECT_EQ(modeOf(path), 0644u);

  auto got = readServiceLink(dir.path());
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.link.ServiceID, "svc_1");
  EXPECT_EQ(got.link.Slug, "web<&>");

  // A rewrite gives the same bytes, keeps a mode the user chose and leaves no stray files.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_FALSE(writeServiceLink(dir.path(), link));
  EXPECT_EQ(slurp(path), want);
  EXPECT_EQ(modeOf(path), 0600u);
  // Runs a shell check that .zelmor holds exactly one entry after the rewrite, so no temporary
  // file from writing may be left behind.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir / ".zelmor" + "' | wc -l) -eq 1").c_str()), 0);

  // Empty fields are still written.
  ASSERT_FALSE(writeServiceLink(dir.path(), serviceLink{"id", ""}));
  EXPECT_EQ(slurp(path), "{\n  \"service_id\": \"id\",\n  \"slug\": \"\"\n}");
}

// A whitespace-only id counts as present, while an empty or absent one does not; key names match
// in any case, unknown keys of any shape are skipped, trailing whitespace is allowed and a null
// slug is accepted.
TEST(ServiceLink, ValidAndInvalidFiles) {
  struct Case {
    const char* content;
    bool ok;
    const char* id;
  };
  // Rejected forms include a top-level null or array, a numeric id, two objects back to back,
  // trailing text, an unclosed object and an empty file.
  const Case cases[] = {
      {R"({"service_id": "s1", "slug": "a"})", true, "s1"},
      {R"({"Service_ID": "s2", "SLUG": "a"})", true, "s2"},
      {R"({"service_id": "s3", "other": [1, {"x": 2}]})", true, "s3"},
      {R"({"service_id": "   "})", true, "   "},
      {"{\"service_id\": \"s4\"}\n\t ", true, "s4"},
      {R"({"service_id": "s5", "slug": null})", true, "s5"},
      {R"({"service_id": ""})", false, ""},
      {R"({"slug": "a"})", false, ""},
      {"null", false, ""},
      {R"(["s1"])", false, ""},
      {R"({"service_id": 5})", false, ""},
      {R"({"service_id": "a"}{"service_id": "b"})", false, ""},
      {R"({"service_id": "a"} x)", false, ""},
      {R"({"service_id": "a")", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The directory is made by hand because these cases write the file's raw bytes instead of
    // going through writeServiceLink.
    ASSERT_EQ(::mkdir((dir / ".zelmor").c_str(), 0755), 0);
    // Binary mode so each case's bytes reach the file unchanged.
    std::ofstream(dir / ".zelmor/service.json", std::ios::binary) << c.content;
    auto got = readServiceLink(dir.path());
    EXPECT_EQ(got.ok, c.ok) << c.content;
    EXPECT_EQ(got.link.ServiceID, c.id) << c.content;
    // A rejected file must leave the link empty, not partly filled.
    if (!c.ok) {
      EXPECT_EQ(got.link.Slug, "") << c.content;
    }
  }
  TempDir none;
  EXPECT_FALSE(readServiceLink(none.path()).ok);
  // With no link file the result is neither ok nor an error, which is how the absent-link case is
  // told apart from a broken one.
  EXPECT_FALSE(readServiceLink(none.path()).error);

  // A link file that never ends is reported, never taken for "no link" (which would create a
  // new service) and never waited on.
  TempDir odd;
  ASSERT_EQ(::mkdir((odd / ".zelmor").c_str(), 0755), 0);
  const std::string path = odd / ".zelmor/service.json";
  // Opening a FIFO for reading blocks until a writer appears, so this case only finishes if the
  // reader checks the file's type first.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  auto fifo = readServiceLink(odd.path());
  EXPECT_FALSE(fifo.ok);
  EXPECT_EQ(fifo.error.message(), "read " + path + ": not a regular file");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // A symbolic link to an endless device gets the same "not a regular file" message.
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
  EXPECT_EQ(readServiceLink(odd.path()).error.message(), "read " + path + ": not a regular file");
}

// Whether the link is the .zelmor directory or service.json itself, the write fails with a message
// naming the link and writes nothing at its target.
TEST(ServiceLink, NeverWrittenThroughASymlink) {
  // The link directory itself is a symbolic link.
  {
    TempDir dir, elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / ".zelmor").c_str()), 0);
    Error e = writeServiceLink(dir.path(), serviceLink{"s", "x"});
    EXPECT_EQ(e.message(), dir / ".zelmor" + " is a symbolic link; refusing to write through it");
    // Nothing may land in the directory the link points to.
    EXPECT_NE(::access((elsewhere / "service.json").c_str(), F_OK), 0);
  }
  // The file is a symbolic link (to an existing file and to a missing one).
  for (bool targetExists : {true, false}) {
    TempDir dir, elsewhere;
    ASSERT_EQ(::mkdir((dir / ".zelmor").c_str(), 0755), 0);
    const std::string target = elsewhere / "victim";
    if (targetExists) std::ofstream(target) << "untouched";
    ASSERT_EQ(::symlink(target.c_str(), (dir / ".zelmor/service.json").c_str()), 0);
    Error e = writeServiceLink(dir.path(), serviceLink{"s", "x"});
    EXPECT_EQ(e.message(), dir / ".zelmor/service.json" + " is a symbolic link; refusing to write through it");
    // In the dangling case slurp's bracketed error proves the target was not created.
    EXPECT_EQ(slurp(target), targetExists ? "untouched" : "<open " + target + ": no such file or directory>");
  }
}

TEST(ServiceLink, WriteFailsWhenTheDirectoryCannotHoldTheLink) {
  TempDir dir;
  // A regular file named .zelmor blocks the directory; the write must report an error and leave
  // that file's contents as they were.
  std::ofstream(dir / ".zelmor") << "a file in the way";
  Error e = writeServiceLink(dir.path(), serviceLink{"s", "x"});
  EXPECT_TRUE(e);
  EXPECT_EQ(slurp(dir / ".zelmor"), "a file in the way");
}

}  // namespace
}  // namespace zelmor::deploy
