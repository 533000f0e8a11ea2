/*
 * Loads the node host shared object at run time and hands out the object its entry function
 * returns. The process-wide accessor does this once, through the loader that takes a path. A
 * failed step prints its reason and aborts, so callers get a reference with no error to handle.
 */
#include "tarvo/desktop/node_host_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tarvo/desktop/resources.h"

namespace tarvo {
namespace {

[[noreturn]] void failToLoad(const char* error) {
  std::fprintf(stderr, "[node] %s\n", error ? error : "unknown loader error");
  std::abort();
}

}  // namespace

TarvoNodeHostLibrary& loadNodeHostLibraryAt(const std::string& path) {
  // The library stays loaded for the life of the process.
  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (!library) failToLoad(dlerror());
  // Clears any older error, so the text read after dlsym belongs to that lookup.
  dlerror();
  auto entry = reinterpret_cast<NodeHostEntry>(dlsym(library, nodeHostEntryName));
  if (!entry) failToLoad(dlerror());
  TarvoNodeHostLibrary* host = entry();
  if (!host) failToLoad((path + ": the node host entry answered no library object").c_str());
  return *host;
}

TarvoNodeHostLibrary& loadNodeHostLibrary() {
  static TarvoNodeHostLibrary* host = nullptr;
  static std::once_flag once;
  std::call_once(once, [] { host = &loadNodeHostLibraryAt((libraryDirectory() / "libtarvo-node-host.so").string()); });
  return *host;
}

}  // namespace tarvo
