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
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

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

  std::string name_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> args_;
  std::ostream* out_ = nullptr;
};

}  // namespace zelmor::flags
