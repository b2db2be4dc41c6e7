/*
 * Steps through an XM image with one running position, reading just the fields that hold sizes and
 * counts. The file header supplies the pattern and instrument counts that drive the two loops, and
 * the lengths each block declares move the position to the next. Bytes are read only after a check
 * that they lie inside the buffer, so any new field needs such a check ahead of it.
 */
#include "soundlib/xmcheck.h"

#include <cstring>

#include "soundlib/soundsys.h"

namespace soundsys {

namespace {

uint32_t u16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
// The top byte is cast before its shift because 0x80 or more, moved up 24 bits as a signed int,
// would reach the sign bit.
uint32_t u32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr char MAGIC[] = "Extended Module: ";
constexpr size_t MAGIC_LEN = sizeof(MAGIC) - 1;
constexpr size_t FILE_HEADER = 80;        // up to the order table
constexpr size_t PATTERN_HEADER = 9;      // length, packing, rows, packed size
constexpr size_t INSTRUMENT_HEADER = 29;  // size, name, type, sample count
constexpr size_t INSTRUMENT_EXTRA = 33;   // ... and the sample header size
constexpr size_t SAMPLE_HEADER = 40;
constexpr uint8_t ADPCM_MARK = 0xAD;  // ModPlug's 4-bit packing of 8-bit samples

}  // namespace

int check_xm(const uint8_t* data, size_t size) {
  if (size < MAGIC_LEN || std::memcmp(data, MAGIC, MAGIC_LEN) != 0) return SOUNDSYS_ERR_FORMAT;
  if (size < FILE_HEADER) return SOUNDSYS_ERR_TRUNCATED;
  if (u16(data + 58) != 0x0104) return SOUNDSYS_ERR_FORMAT;

  const uint64_t header = u32(data + 60);  // counted from offset 60
  const uint32_t song_length = u16(data + 64);
  const uint32_t channels = u16(data + 68);
  const uint32_t patterns = u16(data + 70);
  const uint32_t instruments = u16(data + 72);
  // The order table starts at 80, 20 bytes past offset 60, and takes one byte per order: 5 orders
  // need a header of at least 25, ending at 85.
  if (header < 20 + song_length || song_length < 1 || song_length > 256) return SOUNDSYS_ERR_FORMAT;
  if (channels < 1 || channels > SOUNDSYS_MAX_CHANNELS) return SOUNDSYS_ERR_FORMAT;
  if (patterns > 256 || instruments > 128) return SOUNDSYS_ERR_FORMAT;

  // Positions are 64-bit so that no sum of 32-bit fields can wrap.
  uint64_t pos = 60 + header;
  if (pos > size) return SOUNDSYS_ERR_TRUNCATED;

  for (uint32_t p = 0; p < patterns; ++p) {
    if (pos + PATTERN_HEADER > size) return SOUNDSYS_ERR_TRUNCATED;
    const uint64_t length = u32(data + pos);
    const uint32_t rows = u16(data + pos + 5);
    const uint64_t packed = u16(data + pos + 7);
    if (length < PATTERN_HEADER || rows > 256) return SOUNDSYS_ERR_FORMAT;
    pos += length + packed;
    if (pos > size) return SOUNDSYS_ERR_TRUNCATED;
  }

  for (uint32_t i = 0; i < instruments; ++i) {
    if (pos + INSTRUMENT_HEADER > size) return SOUNDSYS_ERR_TRUNCATED;
    const uint64_t length = u32(data + pos);
    const uint32_t samples = u16(data + pos + 27);
    if (length < INSTRUMENT_HEADER || samples > 32) return SOUNDSYS_ERR_FORMAT;
    // Without samples the size field at offset 29 is not needed, so such an instrument may be just
    // 29 bytes long.
    if (samples == 0) {
      pos += length;
      if (pos > size) return SOUNDSYS_ERR_TRUNCATED;
      continue;
    }
    if (length < INSTRUMENT_EXTRA) return SOUNDSYS_ERR_FORMAT;
    if (pos + INSTRUMENT_EXTRA > size) return SOUNDSYS_ERR_TRUNCATED;
    const uint64_t sample_header = u32(data + pos + 29);
    if (sample_header < SAMPLE_HEADER || sample_header > 4096) return SOUNDSYS_ERR_FORMAT;
    pos += length;
    const uint64_t headers_end = pos + samples * sample_header;
    if (headers_end > size) return SOUNDSYS_ERR_TRUNCATED;
    uint64_t data_bytes = 0;
    for (uint32_t s = 0; s < samples; ++s) {
      const uint8_t* h = data + pos + s * sample_header;
      const uint64_t bytes = u32(h);
      const bool sixteen = (h[14] & 0x10) != 0;
      // An odd length rounds up: 1001 marked 8-bit samples take 16 + 501 = 517 bytes. With the
      // 16-bit flag set, the mark is ignored and the length counts as it stands.
      data_bytes += (h[17] == ADPCM_MARK && !sixteen) ? 16 + (bytes + 1) / 2 : bytes;
    }
    pos = headers_end + data_bytes;
    if (pos > size) return SOUNDSYS_ERR_TRUNCATED;
  }
  return SOUNDSYS_OK;
}

}  // namespace soundsys
