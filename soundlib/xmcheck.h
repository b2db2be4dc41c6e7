// xmcheck: does a file hold everything that its XM headers promise?
//
// libopenmpt loads many damaged XM files without a word (a file cut short plays with
// silent samples, a file whose header promises more patterns than it holds plays what is
// there), so the loader walks the layout first: file header, every pattern header and its
// packed size, every instrument header, its sample headers and their data lengths. Only
// sizes and counts are checked, never the music; bytes after the last sample are allowed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soundsys {

// SOUNDSYS_OK, SOUNDSYS_ERR_FORMAT (not an XM 1.04 module, or counts out of range) or
// SOUNDSYS_ERR_TRUNCATED (the file ends before a promised part).
int check_xm(const uint8_t* data, size_t size);

}  // namespace soundsys
