/*
 * Passes handles straight through from the system loader, copying its error text at each failure
 * because the loader's own is transient.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <string>

namespace platform {

namespace {
std::string last_error;
}

Library* dynlib_open(const char* file) {
  // Binding everything now makes a missing dependency fail here, not mid-call.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = dlerror();
    last_error = e != nullptr ? e : "cannot open library";
  }
  return static_cast<Library*>(handle);
}

void* dynlib_symbol(Library* lib, const char* name) {
  if (lib == nullptr) return nullptr;
  // Drops any stale error, so the text read below is this lookup's.
  dlerror();
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    const char* e = dlerror();
    last_error = e != nullptr ? e : "symbol not found";
  }
  return sym;
}

void dynlib_close(Library* lib) {
  if (lib != nullptr) dlclose(lib);
}

// Success never clears the text; the next failure may invalidate the pointer.
const char* dynlib_error() {
  return last_error.c_str();
}

}  // namespace platform
