// Names planted for lint.naming-planted: the project's .clang-tidy and
// scripts/check-type-names.sh must report exactly the lines marked `// finds:` (clang-tidy's
// words for the kind, then the name) or `// type-names:` (the name), and nothing else. The
// unmarked names keep the rules of CONTRIBUTING.md's "Names" or are on the list of names that
// keep their own spelling, and must pass.
// Never compiled into anything; clang-tidy parses it alone, without the build's flags.

namespace zelmor::planted {

// ---- types -----------------------------------------------------------------------------------

struct DeploySettings {
  int retries = 0;
};
struct deploy_settings {  // finds: struct 'deploy_settings'
  int retries = 0;
};
class output_sink {};  // finds: class 'output_sink'
class step {};         // a design name

// A wire record declares its fields; a lower camelCase struct that does not is caught by the
// type-name check, which clang-tidy leaves to it.
struct serviceRow {
  int ID = 0;
  static constexpr auto fields() { return 0; }
};
struct localCache {  // type-names: 'localCache'
  int hits = 0;
  struct Inner {
    static constexpr auto fields() { return 0; }  // an inner record's fields are its own
  };
};

using Rows = int;
using row_list = int;  // finds: type alias 'row_list'
using stringList = int;

enum class WriteWay {
  kReplace,
  rewriteInPlace,  // finds: enum constant 'rewriteInPlace'
};
enum class Source_Keys { kFile };  // finds: enum 'Source_Keys'

// ---- constants and state ---------------------------------------------------------------------

constexpr int kMaxFindings = 15;
constexpr int maxFindings = 15;  // finds: global constant 'maxFindings'
const char* const MiB = "MiB";   // finds: global constant 'MiB'
constexpr int skillMarker = 1;   // a design name

int g_lostOutput = 0;
int lostOutput = 0;  // finds: global variable 'lostOutput'
int currentDayOfMonth = 0;

struct Limits {
  static constexpr int kDepth = 3;
  static constexpr int maxDepth = 3;  // finds: class constant 'maxDepth'
};

// ---- functions, locals, members --------------------------------------------------------------

int DetectFramework();   // a design name
int FormatBytes(int n);  // finds: function 'FormatBytes'

inline int formatBytes(int byte_count) {  // finds: parameter 'byte_count'
  constexpr int kib = 1024;               // a function-local constant is named as a local
  static int calls = 0;
  const int Limit = kib * kib;  // finds: local constant 'Limit'
  int Total = byte_count;       // finds: local variable 'Total'
  ++calls;
  return Total < Limit ? Total : Limit;
}

class Walker {
 public:
  void walkTree() {}
  void Walk() {}                              // a design name
  void Visit() {}                             // finds: method 'Visit'
  bool start_object(int n) { return n > 0; }  // the JSON library's SAX handler

 private:
  int depth_ = 0;
  int count = 0;  // finds: private member 'count'
};

}  // namespace zelmor::planted

namespace Planted_Space {  // finds: namespace 'Planted_Space'
constexpr int kInside = 0;
}  // namespace Planted_Space
