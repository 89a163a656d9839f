#pragma once
// Lexical paths: cleaned, joined and cut by their "/"-separated text alone, never by asking
// the file system.

#include <string>
#include <string_view>

namespace zelmor::fs {

// Lexical clean of a "/"-separated path: collapses repeated "/", drops "." elements,
// resolves ".." against the element before it (".." at the root stays at the root,
// leading ".." of a relative path are kept) and removes a trailing "/".
// "" becomes ".", "./dist/" becomes "dist", "/../x" becomes "/x".
std::string cleanPath(std::string_view path);
// cleanPath(a + "/" + b); an empty side is left out ("" and "x" give "x").
std::string join(std::string_view a, std::string_view b);
// The last element of the path ("." for "", "/" for "/"); trailing slashes are ignored.
std::string baseName(std::string_view path);
// Everything before the last element, cleaned ("." when there is none).
std::string dirName(std::string_view path);

}  // namespace zelmor::fs
