// The files a project directory carries and the program reads: "zelmor.json", the ignore
// file and the service link. The input holds their contents, separated by NUL bytes; a file
// without a part is absent.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fs_lexical.hpp"
#include "base/json.hpp"
#include "deploy/archive.hpp"
#include "deploy/config.hpp"
#include "deploy/service_link.hpp"
#include "sandbox.hpp"

using namespace zelmor;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::filesystem::create_directories(fuzz::sandbox(argc, argv) + "/work/project/.zelmor");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz::sandbox() + "/work/project";
  const auto parts = fuzz::splitNul(data, size);
  const char* names[] = {"project/zelmor.json", "project/.zelmorignore", "project/.zelmor/service.json"};
  for (size_t i = 0; i < 3; ++i) {
    if (i < parts.size())
      fuzz::putFile(names[i], parts[i]);
    else
      ::unlink((dir + (names[i] + 7)).c_str());  // the name without "project"
  }

  deploy::LoadedDeployConfig loaded = deploy::loadDeployConfig(dir);
  if (!loaded.error) {
    // A configuration that loaded writes out and loads back the same.
    const std::string once = json::marshal(loaded.config);
    fuzz::putFile("project/zelmor.json", once);
    deploy::LoadedDeployConfig again = deploy::loadDeployConfig(dir);
    if (again.error || json::marshal(again.config) != once) std::abort();
  }

  // An ignore file that cannot be read (not a regular file, too long) is an error value;
  // names that were read are kept in the cleaned form the archive walk compares against.
  const Result<deploy::NameSet> ignored = deploy::readZelmorIgnore(dir);
  if (ignored)
    for (const std::string& name : *ignored)
      if (fs::cleanPath(name) != name) std::abort();

  deploy::ReadLinkResult link = deploy::readServiceLink(dir);
  if (link.ok && link.link.ServiceID.empty()) std::abort();
  return 0;
}
