// The window's picture drawn by the program itself, put on an X11 window through shared
// memory without waiting for the server (see window_screen_draw.h), as video players do.
//
// SDL's window surface (window_screen_surface.cpp) ends every update with a round trip:
// it waits until the server has read the shared memory, so that it can be written again.
// A busy server answers when it is scheduled, and on a loaded machine that wait made
// frames miss their deadline. Here there are two shared-memory images of the window's
// size: a frame is scaled into one the server has finished with, put with
// XShmPutImage asking for a completion event, and sent with XFlush; the server's word
// that it is done comes as that event, read when the next frame needs an image. Only
// when the server is two frames behind does a frame wait for it.
//
// An image is written only where a frame puts it (the changed bands, or everything after
// a resize or an expose), so what the other image missed in between never shows.
//
// The images are put through a connection to the display of our own, beside SDL's: its
// events are the completions alone, and SDL's reading of its own queue never sees them.
// Where the server has no shared memory with us (MIT-SHM missing, or a remote display)
// or the window's visual is not 8 bits a colour in 32-bit pixels, there is no painter.
#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

#include <array>
#include <bit>

#include "platform/window_screen_draw.h"
#include "platform/window_screen_scale.h"

namespace platform {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

// Traps the errors of one connection while an attach is tried (a remote server refuses
// it); the errors of any other connection go on to the handler that was there.
Display* trapped_display = nullptr;
bool trapped_error = false;
int (*previous_handler)(Display*, XErrorEvent*) = nullptr;

int trap(Display* d, XErrorEvent* e) {
  if (d == trapped_display) {
    trapped_error = true;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(d, e) : 0;
}

// Where an 8-bit channel sits in a pixel of a visual, or -1 where it is not 8 bits.
int channel_shift(unsigned long mask) {
  if (mask == 0) return -1;
  const int shift = std::countr_zero(mask);
  return (mask >> shift) == 0xff ? shift : -1;
}

class XShmPainter final : public Painter {
 public:
  XShmPainter(SDL_Window* w, Display* d, ::Window xw, Visual* v, int depth, Pixel32 f)
      : window_(w), display_(d), xwindow_(xw), visual_(v), depth_(depth), format_(f) {
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display_, xwindow_, GCGraphicsExposures, &values);
    completion_ = XShmGetEventBase(display_) + ShmCompletion;
  }

  ~XShmPainter() override {
    release();
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }

  // Makes the images for the window's present size; false where it cannot.
  bool make_images() {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    release();
    for (Image& im : images_) {
      if (!make_image(im, w, h)) {
        release();
        return false;
      }
    }
    scaler_.lay_out(w, h, format_);
    return true;
  }

  void update(const uint8_t* rgba, const Damage& damage) override {
    if (!current()) return redraw(rgba);
    Image& im = free_image();
    auto* pixels = reinterpret_cast<uint8_t*>(im.image->data);
    std::array<PictureRect, std::tuple_size_v<decltype(damage.bands)>> rects;
    int n = 0;
    for (int i = 0; i < damage.count; ++i) {
      const PictureRect r =
          scaler_.draw(pixels, im.image->bytes_per_line, rgba, damage.bands[size_t(i)]);
      if (r.w > 0 && r.h > 0) rects[size_t(n++)] = r;
    }
    put(im, rects.data(), n);
  }

  void redraw(const uint8_t* rgba) override {
    if (!current() && !make_images()) return;
    Image& im = free_image();
    scaler_.draw_whole(reinterpret_cast<uint8_t*>(im.image->data), im.image->bytes_per_line, rgba);
    const PictureRect all{0, 0, im.image->width, im.image->height};
    put(im, &all, 1);
  }

 private:
  struct Image {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool busy = false;  // put, and the server's completion not yet read
  };

  // Whether the images are as large as the window is now.
  bool current() {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return images_[0].image != nullptr && scaler_.laid_out_for(w, h);
  }

  bool make_image(Image& im, int w, int h) {
    im.image = XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, nullptr, &im.shm,
                               unsigned(w), unsigned(h));
    if (im.image == nullptr) return false;
    if (im.image->bits_per_pixel != 32) return false;
    im.shm.shmid =
        shmget(IPC_PRIVATE, size_t(im.image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    if (im.shm.shmid < 0) return false;
    im.shm.shmaddr = static_cast<char*>(shmat(im.shm.shmid, nullptr, 0));
    // Removed now, it goes when both we and the server have let go of it, also after a crash.
    shmctl(im.shm.shmid, IPC_RMID, nullptr);
    if (im.shm.shmaddr == reinterpret_cast<char*>(-1)) {
      im.shm.shmaddr = nullptr;
      return false;
    }
    im.image->data = im.shm.shmaddr;
    im.shm.readOnly = False;
    trapped_display = display_;
    trapped_error = false;
    previous_handler = XSetErrorHandler(trap);
    const bool attached = XShmAttach(display_, &im.shm) != 0;
    XSync(display_, False);
    XSetErrorHandler(previous_handler);
    trapped_display = nullptr;
    if (!attached || trapped_error) {
      shmdt(im.shm.shmaddr);
      im.shm.shmaddr = nullptr;
      return false;
    }
    return true;
  }

  // Lets go of the images, once the server has finished with them.
  void release() {
    XSync(display_, False);
    for (Image& im : images_) {
      if (im.image != nullptr && im.shm.shmaddr != nullptr) XShmDetach(display_, &im.shm);
    }
    XSync(display_, False);
    XEvent e;
    while (XPending(display_) > 0) XNextEvent(display_, &e);  // the completions of the old
    for (Image& im : images_) {
      if (im.image != nullptr) {
        im.image->data = nullptr;  // the segment's, not the image's to free
        XDestroyImage(im.image);
      }
      if (im.shm.shmaddr != nullptr) shmdt(im.shm.shmaddr);
      im = Image{};
    }
  }

  // An image the server has finished with; waits for one only where both are still out.
  Image& free_image() {
    read_completions(false);
    for (;;) {
      for (Image& im : images_)
        if (!im.busy) return im;
      read_completions(true);
    }
  }

  // The completions that came; with wait, at least one event, waited for.
  void read_completions(bool wait) {
    while (wait || XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      wait = false;
      if (e.type != completion_) continue;
      const auto& c = reinterpret_cast<const XShmCompletionEvent&>(e);
      for (Image& im : images_)
        if (im.shm.shmseg == c.shmseg) im.busy = false;
    }
  }

  // Puts the rectangles of im on the window; the last one asks for the completion, which
  // comes after the server has read them all (it handles a connection's requests in order).
  void put(Image& im, const PictureRect* rects, int n) {
    if (n == 0) return;
    for (int i = 0; i < n; ++i) {
      const PictureRect& r = rects[i];
      XShmPutImage(display_, xwindow_, gc_, im.image, r.x, r.y, r.x, r.y, unsigned(r.w),
                   unsigned(r.h), i == n - 1 ? True : False);
    }
    im.busy = true;
    XFlush(display_);
  }

  SDL_Window* window_;
  Display* display_;  // our own connection
  ::Window xwindow_;
  Visual* visual_;
  int depth_;
  Pixel32 format_;
  GC gc_;
  int completion_ = 0;  // the event type of a completion
  std::array<Image, 2> images_;
  Scaler scaler_;
};

}  // namespace

std::unique_ptr<Painter> make_xshm_painter(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    SDL_SetError("not an X11 window");
    return nullptr;
  }
  Display* d = XOpenDisplay(DisplayString(info.info.x11.display));
  if (d == nullptr) {
    SDL_SetError("cannot open a second connection to the display");
    return nullptr;
  }
  // Pixels as they are, as SDL's own surface takes them: TrueColor, or DirectColor with
  // its colormap left as the server made it (Xvfb gives SDL's window one).
  XWindowAttributes a;
  int shift[3] = {-1, -1, -1};
  if (XShmQueryExtension(d) && XGetWindowAttributes(d, info.info.x11.window, &a) != 0 &&
      (a.visual->c_class == TrueColor || a.visual->c_class == DirectColor) &&
      (a.depth == 24 || a.depth == 32)) {
    shift[0] = channel_shift(a.visual->red_mask);
    shift[1] = channel_shift(a.visual->green_mask);
    shift[2] = channel_shift(a.visual->blue_mask);
  }
  if (shift[0] < 0 || shift[1] < 0 || shift[2] < 0) {
    XCloseDisplay(d);
    SDL_SetError("no shared memory with the X server, or not a 24-bit colour window");
    return nullptr;
  }
  const auto rgb = uint32_t(a.visual->red_mask | a.visual->green_mask | a.visual->blue_mask);
  const Pixel32 f{shift[0], shift[1], shift[2], a.depth == 32 ? ~rgb : 0};
  auto p = std::make_unique<XShmPainter>(window, d, info.info.x11.window, a.visual, a.depth, f);
  if (!p->make_images()) {
    SDL_SetError("the X server does not share memory with this program");
    return nullptr;
  }
  return p;
}

#else

std::unique_ptr<Painter> make_xshm_painter(SDL_Window*) {
  SDL_SetError("built without X11");
  return nullptr;
}

#endif

}  // namespace platform
