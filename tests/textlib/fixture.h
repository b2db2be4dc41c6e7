// A clean display module over an in-memory screen: every test starts from the state
// before INITSCREEN (all zero) with a clock that moves 1 ms per spin.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory_screen.h"
#include "textlib/textlib.h"

class Textlib : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_screen(&scr);
    std::memset(textlib::SCRBUFF, 0, sizeof textlib::SCRBUFF);
    textlib::CI = nullptr;
    textlib::STARTTICKS = textlib::OLDTICKS = 0;
    textlib::COUNTER = textlib::COUNTER2 = textlib::COUNTER3 = textlib::COUNTER4 = 0;
    textlib::I = 0;
    textlib::X = textlib::Y = 0;
  }
  void TearDown() override { platform::set_screen(nullptr); }

  // Opens the screen at a chosen tick count.
  void open_at(uint32_t t) {
    scr.now = t;
    textlib::INITSCREEN();
  }

  platform::MemoryScreen scr;
};
