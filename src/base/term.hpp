#pragma once
// Terminal helpers: whether a descriptor is a terminal, and reading a line
// with echo switched off. Every path that switches echo off puts the previous
// settings back, including a fatal SIGINT/SIGTERM/SIGHUP/SIGQUIT during the read.
#include <functional>
#include <string>

#include "base/error.hpp"

namespace zelmor::term {

bool isTerminal(int fd);
bool stdinIsTerminal();

// Runs `read` while the terminal `fd` has echo off (canonical input and signal
// keys stay on), then restores the terminal's previous settings. Fails without
// calling `read` when `fd` is not a terminal.
Result<std::string> withEchoOff(int fd, const std::function<Result<std::string>()>& read);

// Applies the backspaces (\b) in a line typed on a terminal whose erase key
// the kernel did not handle: each removes the character before it.
std::string applyBackspaces(const std::string& line);

}  // namespace zelmor::term
