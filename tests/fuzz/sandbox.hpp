#pragma once
// Keeps a fuzz target off the user's files and off the network: a fresh directory under the
// system's temporary directory becomes HOME, XDG_CONFIG_HOME, TMPDIR and the working
// directory, the platform address points at a closed loopback port, and no proxy is used.
// The directory is removed when the process ends, also by a crash or a signal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// libFuzzer's entry points, which the targets define (LLVMFuzzerInitialize where they set up).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zelmor::fuzz {

// Sets the process up once, from LLVMFuzzerInitialize, which sees libFuzzer's command line
// before libFuzzer reads it: the paths there (corpus directories, inputs, and the values of the
// flags that name files, such as -artifact_prefix and -dict) are made absolute first, since they
// were written from the caller's working directory and are opened after the change into the
// sandbox. A process that runs the inputs in child processes (-jobs, -fork, -merge,
// -minimize_crash …) keeps its working directory: libFuzzer starts them with the program's path
// as it was called, and writes the -jobs logs (fuzz-<n>.log) there. Each child has a sandbox of
// its own. Later calls return the directory.
const std::string& sandbox(int* argc, char*** argv);
// The directory; the process must have been set up.
const std::string& sandbox();

// Writes `data` to `path` (relative to the sandbox or absolute inside it), replacing it.
void putFile(const std::string& path, std::string_view data);

// Splits fuzz input into pieces at NUL bytes, the framing the multi-part targets use.
std::vector<std::string_view> splitNul(const uint8_t* data, size_t size);

}  // namespace zelmor::fuzz
