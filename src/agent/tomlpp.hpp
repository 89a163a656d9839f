#pragma once
// toml++ as this program builds it: compiled into each source that includes this header, so
// that no shared library has to ship with the executable, and without exceptions, so that a
// parse failure comes back as a value (toml::parse_result) like every other error. Every source
// that includes toml++ must do it through this header: the settings decide which inline
// definitions it gets.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>
