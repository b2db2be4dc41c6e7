// Built-in libraries: where there is no dynamic loader (the web build), the libraries a
// program would open by file name are linked into it and registered under that name, and
// the dynlib calls (platform/dynlib.h) find them in this table instead.
//
// Invariants: a registered table outlives every Library opened from it; names are
// matched on the file name's last path component, so "dir/libx.so" finds "libx.so".
#pragma once

namespace platform {

struct BuiltinSymbol {
  const char* name;
  void* address;
};

// Registers (or replaces) the library `file` with `count` entry points.
void register_builtin_library(const char* file, const BuiltinSymbol* symbols, int count);

}  // namespace platform
