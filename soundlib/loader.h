// loader: from a file name to a libopenmpt module, with every failure named.
//
// read_module_file reads a whole regular file of at most SOUNDSYS_MAX_FILE_BYTES without
// blocking on pipes or devices (it refuses anything but a regular file before reading).
// open_module checks the XM layout (xmcheck.h) and hands the bytes to libopenmpt with its
// logging silenced, so nothing reaches the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct openmpt_module;

namespace soundsys {

// SOUNDSYS_OK with the file's bytes, or the error code of the failure.
int read_module_file(const char* name, std::vector<uint8_t>& bytes);
// The module, or null with *error set. The module loops forever (repeat count -1); with
// `dither` false its 16-bit output is a pure function of what was rendered before.
openmpt_module* open_module(const uint8_t* data, size_t size, bool dither, int* error);

}  // namespace soundsys
