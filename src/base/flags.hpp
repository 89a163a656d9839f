#pragma once
// The command-line flag parser every command uses.
//
// Syntax: "-name" or "--name"; a value follows "=" or, for flags that are not
// boolean, is the next argument; a boolean flag takes a value only through
// "=". Parsing stops at the first non-flag argument, at a lone "-" (kept as a
// positional argument) and after "--" (dropped). On a bad flag the complaint
// line and the usage listing go to the set's output and the complaint comes
// back as the error; an undefined -h / -help prints only the listing and
// returns errHelp().
//
// A set may also answer for the words after its first positional argument
// (checkWordsAfterArguments): a flag written there would otherwise be taken as a
// plain word and silently do nothing, and a help word would be handed to the
// command as data.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zelmor::flags {

// "flag: help requested"; recognise it with Error::is.
const Error& errHelp();

// A flag's value. `set` receives the text given on the command line; its
// error's message becomes the last part of the complaint.
struct Value {
  virtual ~Value();
  virtual std::string str() const = 0;
  virtual Error set(std::string_view text) = 0;
  // Boolean flags take no separate argument ("-json", "-json=false").
  virtual bool isBool() const { return false; }
};

// A repeatable string flag: every occurrence adds one value, in order.
class StringList : public Value {
 public:
  std::string str() const override;  // the values joined with ","
  Error set(std::string_view text) override;
  const std::vector<std::string>& values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

// The value parsers behind intFlag, floatFlag and boolFlag, for custom Values that want
// the same syntax and complaints ("parse error", "value out of range").
Result<int64_t> parseInt(std::string_view s);  // base prefixes 0x 0o 0b 0, "_" between digits
Result<double> parseFloat(std::string_view s);
Result<bool> parseBool(std::string_view s);  // 1 t T TRUE true True 0 f F FALSE false False

// Words joined with blanks as a POSIX shell reads them back: a word holding anything but
// letters, digits and -_./=:,+@% is put in single quotes (an empty word as '').
std::string commandLine(const std::vector<std::string>& words);

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  // The values live apart from the set, so a moved set keeps pointing at them.
  FlagSet(FlagSet&&) noexcept;

  // Each definition stores `def` into the target at once; the target must
  // outlive the set. A help text may name the value's type in back quotes
  // ("use `dir` as root"), which the listing shows instead of the type word.
  void stringFlag(std::string* target, std::string name, std::string def, std::string usage);
  void intFlag(int64_t* target, std::string name, int64_t def, std::string usage);
  void floatFlag(double* target, std::string name, double def, std::string usage);
  void boolFlag(bool* target, std::string name, bool def, std::string usage);
  // A custom value (not owned; must outlive the set). Its str() at this point
  // is its default, shown in the listing when not empty.
  void valueFlag(Value* value, std::string name, std::string usage);

  // Parses `args` (the arguments after the command words). Returns the
  // complaint as an error, or errHelp().
  Error parse(const std::vector<std::string>& args);

  // Whether the words after the first positional argument are read too (off by default:
  // they are the command's own, as a remote command's words are). When on, parse first
  // reads every word before a "--", and sets nothing when it finds
  //  - a help word (isHelpRequest) that is no flag's value: errHelp(), with no listing
  //    printed, since the caller answers with help of its own;
  //  - one of the set's own flags after the first positional argument: an error with one
  //    line that names the flag and shows the command line with it moved before that
  //    argument ("flag -o must come before the service reference: zelmor service pull -o
  //    x.log web /app.log").
  void checkWordsAfterArguments(bool on) { checkAfter_ = on; }
  // What the first positional argument is, as the refusal names it ("the service
  // reference"); by default the word itself, quoted.
  void setArgumentsName(std::string name) { argumentsName_ = std::move(name); }
  // The command line as typed, program name first, which the parsed arguments end: the
  // words before them show in a refusal's corrected command. When the arguments are not
  // its last words (or no line was given), the line's first word and the set's name stand
  // before them.
  void setCommandLine(std::vector<std::string> words) { commandLine_ = std::move(words); }

  // What parse(args) refuses before it sets anything, as above (errHelp() among the flags
  // also when the later words are not read). Prints nothing and changes nothing.
  Error precheck(const std::vector<std::string>& args) const;
  // Whether `word` asks for help: "-h", "-help", "--help" (also with "=value", and
  // "--h"), unless the set defines a flag of that name.
  bool isHelpRequest(std::string_view word) const;
  // How many words the set's own flag at args[at] takes: 1, or 2 when its value is the
  // next word; 0 when args[at] is not one of the set's flags.
  size_t flagWordsAt(const std::vector<std::string>& args, size_t at) const;
  // The words typed before `args`, as setCommandLine describes.
  std::vector<std::string> wordsBefore(const std::vector<std::string>& args) const;
  // The arguments left after the flags.
  const std::vector<std::string>& args() const { return args_; }
  // Whether the flag was given on the command line in the last parse, even
  // with its default value.
  bool isSet(std::string_view name) const;

  // "Usage of <name>:" and the listing.
  void printUsage();
  // The listing alone: one entry per flag in lexical order of names.
  void printDefaults();
  void setOutput(std::ostream* out) { out_ = out; }
  const std::string& name() const { return name_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    Value* value;
    std::string defValue;
    enum class Kind { String, Int, Float, Bool, Custom } kind;
  };

  void define(Value* value, std::string name, std::string usage, Flag::Kind kind);
  // Returns true when a flag was consumed; false with no error at the end of the flags.
  bool parseOne(Error& err);
  Error fail(const std::string& complaint);
  std::ostream& out() const;

  // The refusal of the own flags at `misplaced` (index, word count), all after args[first].
  Error misplacedError(const std::vector<std::string>& args, size_t first,
                       const std::vector<std::pair<size_t, size_t>>& misplaced) const;

  std::string name_;
  bool checkAfter_ = false;
  std::string argumentsName_;
  std::vector<std::string> commandLine_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> args_;
  std::ostream* out_ = nullptr;
};

}  // namespace zelmor::flags
