#pragma once
// The command-line flag parser every command uses.
//
// Syntax: "-name" or "--name"; a value follows "=" or, for flags that are not
// boolean, is the next argument (whatever it looks like); a boolean flag takes a
// value only through "=". Flags may stand anywhere among the positional words,
// before or after them, up to a "--": that word is dropped and every word after
// it is positional. A lone "-" is a positional word. A command whose later words
// are its own data (a remote command) says after how many positional words they
// begin (freeWordsAfter); nothing from there on is parsed.
//
// A word led by a Unicode dash (U+2010 to U+2015, U+2212, U+FE58, U+FE63, U+FF0D:
// what word processors and phones make of "--") where a flag may stand is refused
// as an undefined flag, with its ASCII spelling suggested: taken as a positional
// word it would be ignored or be data, and the command would act without the flag
// the user meant. After "--", as a flag's value and among the free words it is data.
//
// On a bad flag the complaint line and the usage listing go to the set's output
// (standard error, through the one write loop, unless setOutput names a stream)
// and the complaint comes back as the error. A help word (isHelpWord) among the
// flags that the set does not define itself returns errHelp() before any flag is
// set and prints nothing: the command answers it with its own usage lines. So does
// the bare word "help" among the positional words a command would ignore
// (ignoresWordsAfter).
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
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

// Whether `word` asks for help: h or help with one or two dashes, also with "=value"
// ("-h", "--h", "-help", "--help", "--help=x", "-h=1").
bool isHelpWord(std::string_view word);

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

  // Parses `args` (the arguments after the command words): every flag of the set wherever
  // it stands, up to a "--" or the free words. Returns the complaint as an error, or
  // errHelp().
  Error parse(const std::vector<std::string>& args);

  // The words from the positional word after the first `positionals` ones on are the
  // command's own (a remote command): parse leaves them as they are, flags and help words
  // included, at the end of args().
  void freeWordsAfter(size_t positionals) { freeAfter_ = positionals; }
  // The command reads only its first `positionals` positional words and ignores the rest: the
  // word "help" among those it ignores asks for help, as a help word does.
  void ignoresWordsAfter(size_t positionals) { ignoredAfter_ = positionals; }
  // The same for a command whose count depends on its first words (an action word among them):
  // `reads`, given the positional words before the word "help", says how many it reads.
  using WordsReadFn = size_t (*)(const std::vector<std::string>& before);
  void ignoresWordsPast(WordsReadFn reads) { readsWith_ = reads; }
  // The positional words, in order, then the free words.
  const std::vector<std::string>& args() const { return args_; }
  // The words the last parse read as flags, in order, each value that stood apart after its
  // flag, and the "--" that ended the flags: handed to another set with the same flags, they
  // say what they said here, and whatever follows them is positional when "--" ended them.
  const std::vector<std::string>& flagWords() const { return flagWords_; }
  // Whether the flag was given on the command line in the last parse, even
  // with its default value.
  bool isSet(std::string_view name) const;

  // "Usage of <name>:" and the listing.
  void printUsage();
  // The listing alone: one entry per flag in lexical order of names.
  void printDefaults();
  // Where the complaints and the listing go instead of standard error (tests, fuzzing).
  void setOutput(std::ostream* out) { out_ = out; }
  const std::string& name() const { return name_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    Value* value;
    std::string defValue;
    enum class Kind { kString, kInt, kFloat, kBool, kCustom } kind;
  };

  void define(Value* value, std::string name, std::string usage, Flag::Kind kind);
  // Whether a help word that the set does not define stands among the flags of `args`.
  bool asksForHelp(const std::vector<std::string>& args) const;
  // Whether the positional word met after `positionals` others starts the free words.
  bool startsFreeWords(size_t positionals) const { return freeAfter_ && positionals == *freeAfter_; }
  // Whether the positional word "help" met after `positionals` others is one the command ignores.
  bool ignores(size_t positionals) const { return ignoredAfter_ && positionals >= *ignoredAfter_; }
  Error fail(const std::string& complaint);
  // Writes `text` to the set's output, all of it.
  void emit(std::string_view text) const;
  // What printUsage and printDefaults write.
  std::string usage() const;
  std::string defaults() const;

  std::string name_;
  std::optional<size_t> freeAfter_;
  std::optional<size_t> ignoredAfter_;
  WordsReadFn readsWith_ = nullptr;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> args_;
  std::vector<std::string> flagWords_;
  std::ostream* out_ = nullptr;
};

}  // namespace zelmor::flags
