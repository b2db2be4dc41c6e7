// Dynamic loading over the built-in table (platform/dynlib_builtin.h): the web build's
// stand-in for dynlib.cpp, with the same calls and the same failures a loader reports.
#include "platform/dynlib_builtin.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"

namespace platform {

struct Library {
  std::string file;
  const BuiltinSymbol* symbols;
  int count;
};

namespace {

std::vector<Library> table;
std::string last_error;

const char* base_name(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash != nullptr ? slash + 1 : file;
}

}  // namespace

void register_builtin_library(const char* file, const BuiltinSymbol* symbols, int count) {
  for (Library& l : table) {
    if (l.file == file) {
      l.symbols = symbols;
      l.count = count;
      return;
    }
  }
  table.push_back(Library{file, symbols, count});
}

Library* dynlib_open(const char* file) {
  for (Library& l : table)
    if (l.file == base_name(file)) return &l;
  last_error = std::string(file) + ": no such built-in library";
  return nullptr;
}

void* dynlib_symbol(Library* lib, const char* name) {
  if (lib == nullptr) return nullptr;
  for (int i = 0; i < lib->count; ++i)
    if (std::strcmp(lib->symbols[i].name, name) == 0) return lib->symbols[i].address;
  last_error = lib->file + ": undefined symbol: " + name;
  return nullptr;
}

void dynlib_close(Library*) {}

const char* dynlib_error() {
  return last_error.c_str();
}

}  // namespace platform
