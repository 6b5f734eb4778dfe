/*
 * Tests the keyboard lock setters against the flag byte in the BIOS data area, and the screen
 * switch against video memory. The first test writes a start value straight into the byte, calls
 * one setter and reads the byte back. The second feeds text before and during the dark spell.
 */
#include <gtest/gtest.h>

#include "kit/console/ansi.h"
#include "kit/input/lights.h"
#include "local_screen.h"
#include "pc/memory.h"
#include "pc/video.h"

namespace screentest {
namespace {

TEST(Lights, EachSetterChangesOnlyItsBit) {
  pc::Machine machine;
  const struct {
    const char* name;
    void (*set)(bool);
    uint8_t bit;
  } lights[] = {{"caps", SetCapsLock, 0x40}, {"num", SetNumLock, 0x20}, {"scroll", SetScrollLock, 0x10}};
  // Insert (80h), the shift keys (0Fh) and the other locks must survive.
  const uint8_t starts[] = {0x00, 0xFF, 0xA5, 0x5A, 0x8F};
  for (const auto& light : lights) {
    for (uint8_t start : starts) {
      for (bool on : {true, false}) {
        SCOPED_TRACE(std::string(light.name) + (on ? " on" : " off") + " from " + std::to_string(start));
        pc::MemWrite(pc::kBiosDataSeg, pc::kBdaKeyboardFlags, start);
        light.set(on);
        // The whole byte is compared, so a stray change shows: caps off from FFh must give BFh,
        // num on from 8Fh must give AFh.
        const uint8_t want = on ? static_cast<uint8_t>(start | light.bit) : static_cast<uint8_t>(start & ~light.bit);
        EXPECT_EQ(pc::MemRead(pc::kBiosDataSeg, pc::kBdaKeyboardFlags), want);
      }
    }
  }
}

TEST_F(LocalScreen, ScreenOffKeepsMemoryAndOnShowsWhatWasWrittenMeanwhile) {
  Feed("before");
  const std::string shown = Snapshot();
  LocalScreenOff();
  EXPECT_FALSE(pc::CurrentVideoState().refreshOn);
  EXPECT_EQ(Snapshot(), shown) << "a dark screen keeps its contents";
  Feed(" dark");
  LocalScreenOn();
  EXPECT_TRUE(pc::CurrentVideoState().refreshOn);
  // Both pieces join up because the cursor also moved on while the screen was dark.
  EXPECT_EQ(Row(1, 1, 11), "before dark");
}

}  // namespace
}  // namespace screentest
