// libFuzzer target of the module loader: the XM layout check and libopenmpt's loading of
// what passes it, then a short render (a module that loads must also play without
// faults). Run with a seed corpus of valid modules (fuzz_seeds writes one).
#include <libopenmpt/libopenmpt.h>

#include <cstddef>
#include <cstdint>

#include "soundlib/loader.h"
#include "soundlib/soundsys.h"
#include "soundlib/xmcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int error = SOUNDSYS_OK;
  openmpt_module* mod = soundsys::open_module(data, size, false, &error);
  if (mod == nullptr) {
    if (error == SOUNDSYS_OK || error >= SOUNDSYS_ERROR_COUNT) __builtin_trap();
    return 0;
  }
  if (soundsys::check_xm(data, size) != SOUNDSYS_OK) __builtin_trap();
  // Half a second in small slices, with the queries the snapshots make.
  int16_t pcm[2 * 441];
  const int channels = openmpt_module_get_num_channels(mod);
  for (int slice = 0; slice < 50; ++slice) {
    openmpt_module_read_interleaved_stereo(mod, 44100, 441, pcm);
    openmpt_module_get_current_order(mod);
    openmpt_module_get_current_row(mod);
    for (int c = 0; c < channels && c < SOUNDSYS_MAX_CHANNELS; ++c) {
      openmpt_module_get_current_channel_vu_left(mod, c);
      openmpt_module_get_current_channel_vu_right(mod, c);
    }
  }
  openmpt_module_destroy(mod);
  return 0;
}
