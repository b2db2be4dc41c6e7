#include <gtest/gtest.h>

#include "platform/frame_encoder.h"
TEST(Encoder, Placeholder) {}
