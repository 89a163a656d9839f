#pragma once
// Stand-in for the macOS header, so that the macOS branches compile on Linux: the same
// declaration, implemented in dyld_stub.cpp over /proc/self/exe.
#include <stdint.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
