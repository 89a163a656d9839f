#pragma once
// The shared walk of the scanners: one walk of a FileSet feeds several scanners, reading and
// analysing files on helper threads ahead of the order it hands them over in.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "reposcan/fileset.hpp"

namespace zelmor::reposcan {

// What a scanner found in one file, worked out by FileScanner::analyze away from the walk's
// order; only the scanner that made it knows its type.
struct FileAnalysis {
  virtual ~FileAnalysis() = default;
};

// One consumer of a shared walk (walkOnce): several scanners see the files of one walk, and a
// file that more than one of them wants is read once.
//
// The work on a file's content is split in two, so that the walk may read files and analyze
// them on other threads ahead of the order it feeds the scanners in: analyze() is the pure part
// (matching), accept() records its result in walk order (budgets, findings, counters).
class FileScanner {
 public:
  virtual ~FileScanner() = default;
  // True once the scanner wants no more paths (its byte budget is spent).
  virtual bool done() const = 0;
  // Called with every path of the walk, in walk order, while not done(); whether the file's
  // content is wanted.
  virtual bool visit(const std::string& rel) = 0;
  // False only when visit(rel) will say no whatever came before it. Called from any thread at
  // any time, so it reads no state that visit() or accept() changes.
  virtual bool mayWant(const std::string& /*rel*/) const { return true; }
  // The analysis of a file's content; null when there is nothing to record but the visit
  // itself. Called from any thread, possibly for files visit() never asks for, and at the same
  // time as any other member: it changes nothing and reads no state that others change.
  virtual std::unique_ptr<FileAnalysis> analyze(const std::string& rel, std::string_view content) const = 0;
  // Records, in walk order, what analyze(rel, content) gave for a file visit() asked for.
  virtual void accept(const std::string& rel, std::string_view content, std::unique_ptr<FileAnalysis> result) = 0;
  // The content of a file visit() asked for; not called when it cannot be read.
  void file(const std::string& rel, std::string_view content) { accept(rel, content, analyze(rel, content)); }
};

// Walks `files` once for all the scanners, ending when every one of them is done. Each scanner
// sees exactly what a walk of its own would have shown it: visit() and accept() are called on
// the calling thread in walk order, as a plain walk would call visit() and file(). The error
// is the walk's (FileSet::walkFiles): the scanners then saw only the files before it.
//
// When `files` allows concurrent reads, up to `helpers` threads (walkHelpers() when not given)
// read and analyze the files the scanners may want ahead of that order, a bounded number of
// files and bytes ahead; with 0, or a FileSet that does not allow it, everything happens on the
// calling thread. No thread outlives the call.
Error walkOnce(const FileSet& files, const std::vector<FileScanner*>& scanners);
Error walkOnce(const FileSet& files, const std::vector<FileScanner*>& scanners, unsigned helpers);

// The helper threads walkOnce uses by default: one fewer than the cores it may use (at most 8).
unsigned walkHelpers();

}  // namespace zelmor::reposcan
