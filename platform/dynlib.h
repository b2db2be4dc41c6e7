// Dynamic library loading: open a shared library by file name, look up an entry point by
// name, release the library. A thin layer over the system's loader, whose header stays in
// dynlib.cpp.
#pragma once

namespace platform {

struct Library;  // opaque

// Opens the library; null when it cannot be opened. The loader's own text for the last
// failure is kept for dynlib_error().
Library* dynlib_open(const char* file);
void* dynlib_symbol(Library* lib, const char* name);
void dynlib_close(Library* lib);
const char* dynlib_error();

}  // namespace platform
