#pragma once
// The program's environment variables as it reads them.
#include <cstdlib>
#include <string>

namespace zelmor::environment {

// The value of the variable `name`; "" when it is not set, as when it is set empty, which the
// program treats alike.
inline std::string value(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace zelmor::environment
