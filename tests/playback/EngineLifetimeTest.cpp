/*
 * Checks starting and stopping the BASS engine and the messages shown when that fails.
 * RecordingWindow takes the place of the real window and keeps the boxes and reports sent to it.
 * The engine and playback::win are shared by the whole process, so what one test leaves
 * initialised would reach the next.
 */
#include "EngineLifetime.h"
#include "Bass.h"
#include "RecordingWindow.h"

#include <gtest/gtest.h>

namespace {

using playback::MessageIcon;

// Only the upper 16 bits count and must be 0x0204. 0x00000204 has that value in the lower half and
// is refused.
TEST(VersionCheck, AcceptsOnlyVersion2_4WhateverTheLowHalf) {
    const struct {
        std::uint32_t version;
        bool accepted;
    } cases[] = {
        {0x02040000, true},  {0x02040001, true},  {0x0204FFFF, true},  {0x02030000, false},
        {0x0203FFFF, false}, {0x02050000, false}, {0x00000204, false}, {0x00000000, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(playback::VersionAccepted(c.version), c.accepted) << std::hex << c.version;
}

TEST(ErrorText, AddsTheCodeOnANewLine) {
    EXPECT_EQ(playback::ErrorText("Can't initialize device", 23),
              "Can't initialize device\r\n(error code: 23)");
    EXPECT_EQ(playback::ErrorText("x", -1), "x\r\n(error code: -1)");
    EXPECT_EQ(playback::ErrorText("", 0), "\r\n(error code: 0)");
}

TEST(Error, ShowsTheCallingThreadsLastErrorOwnedWithoutIcon) {
    RecordingWindow window;
    playback::win = &window;
    // Freeing handle 0 fails and so sets an error code for Error() to pick up.
    ASSERT_EQ(BASS_StreamFree(0), 0);
    const int code = BASS_ErrorGetCode();
    ASSERT_NE(code, BASS_OK);

    playback::Error("Can't play");

    EXPECT_EQ(window.boxes(), (std::vector<Box>{{true, playback::ErrorText("Can't play", code),
                                                 MessageIcon::None}}));
}

TEST(FormCreate, RefusesToStartWhenTheDeviceCannotBeOpened) {
    // An engine already initialised makes the player's own initialisation fail.
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    RecordingWindow window;

    EXPECT_FALSE(playback::FormCreate(&window));
    playback::FormDestroy();

    EXPECT_EQ(playback::win, &window);
    EXPECT_EQ(window.boxes(),
              (std::vector<Box>{
                  {true, "Can't initialize device\r\n(error code: 14)", MessageIcon::None}}));
    EXPECT_TRUE(window.reports().empty());
    // BASS_Free() fails only because FormDestroy has already released the engine, here the one
    // this test initialised itself.
    EXPECT_FALSE(BASS_Free()) << "FormDestroy releases the engine";
}

TEST(FormDestroy, DoesNoHarmWithoutAnEngine) {
    playback::FormDestroy();
    playback::FormDestroy();
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

} // namespace
