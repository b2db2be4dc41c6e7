// The web page's screen: each call forwards to the page's script (Module.page, set up by
// web/page.js before the program starts).
#include "platform/web_screen.h"

#include <emscripten.h>

#include <algorithm>

// clang-format off
EM_JS(void, page_clear_console, (), { Module.page.clearConsole(); });
EM_JS(void, page_write_line, (const char* text), { Module.page.writeLine(UTF8ToString(text)); });
EM_JS(void, page_open_screen, (const char* title), { Module.page.openScreen(UTF8ToString(title)); });
// The picture at rgba, of which pixel rows [y, y + h) changed (h 0: none did).
EM_JS(void, page_show_frame, (const uint8_t* rgba, int y, int h), {
  Module.page.showFrame(rgba, y, h);
});
EM_JS(int, page_key_waiting, (), { return Module.page.keyWaiting() ? 1 : 0; });
EM_JS(int, page_take_key, (), { return Module.page.takeKey() ? 1 : 0; });
EM_JS(void, page_close, (), { Module.page.closeScreen(); });
// The page has the thread until tick `until` or a key (until a key, for page_wait_key);
// the program's stack is unwound meanwhile (Asyncify).
EM_JS(void, page_sleep, (uint32_t until), {
  Asyncify.handleSleep(function(wakeUp) { Module.page.sleep(until >>> 0, wakeUp); });
});
EM_JS(void, page_wait_key, (), {
  Asyncify.handleSleep(function(wakeUp) { Module.page.sleep(-1, wakeUp); });
});
// clang-format on

namespace platform {

void WebScreen::clear_console() {
  page_clear_console();
}

void WebScreen::write_line(const char* text) {
  page_write_line(text);
}

void WebScreen::open_screen(const char* title) {
  painted_ = false;  // the canvas is painted whole again
  page_open_screen(title);
}

void WebScreen::write_frame(const Cell* cells) {
  RowBand band{0, ROWS};
  if (painted_) {
    band = repaint_rgba(shown_, cells, rgba_, 8);
  } else {
    rasterise_rgba(cells, rgba_, 8);
    painted_ = true;
  }
  std::copy(cells, cells + CELLS, shown_);
  page_show_frame(rgba_, band.first * 8, band.count * 8);
  ++frames_;
}

bool WebScreen::key_waiting() {
  return page_key_waiting() != 0;
}

void WebScreen::wait_key() {
  while (page_take_key() == 0) page_wait_key();
}

uint32_t WebScreen::ticks() {
  return static_cast<uint32_t>(static_cast<int64_t>(emscripten_get_now()));
}

void WebScreen::spin() {
  page_sleep(ticks() + 1);
}

void WebScreen::spin_until(uint32_t deadline) {
  page_sleep(deadline);
}

void WebScreen::close() {
  page_close();
}

}  // namespace platform
