#pragma once
// The skill: a Markdown guide that teaches coding agents to use the platform through the
// agent tools and the command line. `setup agent` installs it into the project (or the
// user's home); after an upgrade the new executable refreshes every copy it installed.
//
// An installed copy ends with a marker line naming the version that wrote it. The marker
// is what makes a copy the program's own: a refresh rewrites such a copy whenever its bytes
// differ from the current rendering, and leaves alone any copy whose marker was removed.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zelmor::agent {

// The skill text as built into the program (front matter, title, sixteen sections).
extern const std::string_view skillDocument;
// Opens the last line of every installed copy.
inline constexpr std::string_view skillMarker = "<!-- installed by the zelmor CLI";

// The installed copy for this build: the text without its trailing line feeds, one empty
// line, then "<marker> v<version>. Re-run `zelmor setup agent` to reinstall. -->\n".
std::string renderSkill();
// The same for any text and version.
std::string renderSkillWith(std::string_view document, std::string_view version);

// ".claude/skills/use-zelmor/SKILL.md" under the working directory (relative), then the same
// under $HOME; the second entry is absent when $HOME is not set.
std::vector<std::string> skillInstallPaths();

// Writes the current copy to the project location (or, with `global`, the home one),
// whatever is there now. Returns the path written. Without a home directory a global
// install fails with "cannot resolve the home directory for a global skill install".
Result<std::string> installSkill(bool global);

struct RefreshResult {
  std::vector<std::string> rewritten;  // the program's copies brought up to date
  std::vector<std::string> leftAlone;  // copies without the marker: the user's own
};
// Visits every install location; never fails (unreadable copies and failed rewrites are
// skipped, and reported in neither list).
RefreshResult refreshInstalledSkills();

}  // namespace zelmor::agent
