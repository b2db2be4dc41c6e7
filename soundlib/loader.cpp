#include "soundlib/loader.h"

#include <fcntl.h>
#include <libopenmpt/libopenmpt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "soundlib/soundsys.h"
#include "soundlib/xmcheck.h"

namespace soundsys {

namespace {

int open_error(int e) {
  switch (e) {
    case ENOENT:
      return SOUNDSYS_ERR_FILE_NOT_FOUND;
    case ENOTDIR:
      return SOUNDSYS_ERR_NOT_A_FOLDER;
    case ENAMETOOLONG:
      return SOUNDSYS_ERR_NAME_TOO_LONG;
    case ELOOP:
      return SOUNDSYS_ERR_LINK_LOOP;
    case EACCES:
    case EPERM:
      return SOUNDSYS_ERR_FILE_ACCESS;
    case EISDIR:
      return SOUNDSYS_ERR_NOT_A_FILE;
    case ENOMEM:
      return SOUNDSYS_ERR_MEMORY;
    default:
      return SOUNDSYS_ERR_FILE_READ;
  }
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int read_module_file(const char* name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (name == nullptr) return SOUNDSYS_ERR_ARGUMENT;
  if (name[0] == '\0') return SOUNDSYS_ERR_FILE_NOT_FOUND;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the file type is checked next.
  const Fd f{::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (f.fd < 0) return open_error(errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return SOUNDSYS_ERR_FILE_READ;
  if (!S_ISREG(st.st_mode)) return SOUNDSYS_ERR_NOT_A_FILE;
  if (st.st_size == 0) return SOUNDSYS_ERR_FILE_EMPTY;
  if (static_cast<uint64_t>(st.st_size) > SOUNDSYS_MAX_FILE_BYTES)
    return SOUNDSYS_ERR_FILE_TOO_LARGE;
  try {
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return SOUNDSYS_ERR_MEMORY;
  }
  // Read what the size promised; a file that shrinks meanwhile is read as far as it goes,
  // one that grows is cut at the size seen (and then usually fails the layout check).
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      bytes.clear();
      return e == EISDIR ? SOUNDSYS_ERR_NOT_A_FILE : SOUNDSYS_ERR_FILE_READ;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (got == 0) return SOUNDSYS_ERR_FILE_EMPTY;
  return SOUNDSYS_OK;
}

openmpt_module* open_module(const uint8_t* data, size_t size, bool dither, int* error) {
  *error = SOUNDSYS_OK;
  if (size == 0) {
    *error = SOUNDSYS_ERR_FILE_EMPTY;
    return nullptr;
  }
  const int layout = check_xm(data, size);
  if (layout != SOUNDSYS_OK) {
    *error = layout;
    return nullptr;
  }
  int mpt_error = OPENMPT_ERROR_OK;
  openmpt_module* mod = openmpt_module_create_from_memory2(data, size, openmpt_log_func_silent,
                                                           nullptr, openmpt_error_func_store,
                                                           nullptr, &mpt_error, nullptr, nullptr);
  if (mod == nullptr) {
    *error = mpt_error == OPENMPT_ERROR_OUT_OF_MEMORY ? SOUNDSYS_ERR_MEMORY : SOUNDSYS_ERR_DECODE;
    return nullptr;
  }
  openmpt_module_set_error_func(mod, openmpt_error_func_ignore, nullptr);
  openmpt_module_set_repeat_count(mod, -1);
  if (!dither) openmpt_module_ctl_set_integer(mod, "dither", 0);
  // Cubic interpolation, not libopenmpt's default 8-tap filter: that filter changed between
  // 0.6 (Debian's, for the program) and 0.7 (the web page's), the cubic one did not, so the
  // page and the program play the same samples.
  openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 4);
  return mod;
}

}  // namespace soundsys
