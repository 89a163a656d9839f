#pragma once
// Keeps a fuzz target off the user's files and off the network: a fresh directory under the
// system's temporary directory becomes HOME, XDG_CONFIG_HOME, TMPDIR and the working
// directory, the platform address points at a closed loopback port, and no proxy is used.
// The directory is removed when the process exits normally.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::fuzz {

// Sets the process up once (later calls return the same directory).
const std::string& sandbox();

// Writes `data` to `path` (relative to the sandbox or absolute inside it), replacing it.
void putFile(const std::string& path, std::string_view data);

// Splits fuzz input into pieces at NUL bytes, the framing the multi-part targets use.
std::vector<std::string_view> splitNul(const uint8_t* data, size_t size);

}  // namespace zelmor::fuzz
