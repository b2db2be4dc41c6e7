// The window's picture through SDL's accelerated renderer (see window_screen_draw.h): a
// streaming texture of 640x400 RGBA pixels (a format the renderers take as it is; RGB24
// costs a conversion on every upload), of which only the changed bands are uploaded, drawn
// with nearest-neighbour scaling where picture_rect puts it in the renderer's output size
// (the drawable's pixels, also on a HiDPI desktop), black around it. A present never
// waits for vertical sync (SDL_HINT_RENDER_VSYNC 0, set by the window screen).
#include <SDL.h>

#include "platform/raster.h"
#include "platform/window_screen_draw.h"

namespace platform {

namespace {

class GpuPainter final : public Painter {
 public:
  GpuPainter(SDL_Renderer* r, SDL_Texture* t) : renderer_(r), texture_(t) {}
  ~GpuPainter() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
  }

  void update(const uint8_t* rgba, const Damage& damage) override {
    for (int i = 0; i < damage.count; ++i) {
      const CellRect& b = damage.bands[size_t(i)];
      const SDL_Rect r{b.col * GLYPH_W, b.row * GLYPH_H, b.cols * GLYPH_W, b.rows * GLYPH_H};
      SDL_UpdateTexture(texture_, &r, rgba + (size_t(r.y) * RASTER_W + size_t(r.x)) * 4,
                        RASTER_W * 4);
    }
    present();
  }

  void redraw(const uint8_t*) override { present(); }

 private:
  void present() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    const PictureRect p = picture_rect(w, h);
    const SDL_Rect dst{p.x, p.y, p.w, p.h};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
  }

  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
};

}  // namespace

std::unique_ptr<Painter> make_gpu_painter(SDL_Window* window) {
  SDL_Renderer* r = SDL_CreateRenderer(window, -1, 0);
  SDL_Texture* t = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                         RASTER_W, PICTURE_H)
                     : nullptr;
  if (t == nullptr) {
    if (r) SDL_DestroyRenderer(r);
    return nullptr;
  }
  SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
  return std::make_unique<GpuPainter>(r, t);
}

}  // namespace platform
