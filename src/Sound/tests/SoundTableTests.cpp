// Volume scale, speaker sentences, range mapping, ring arithmetic and playlist kinds.
#include "Engine/Sound/DirectSoundStream.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundDevice.h"
#include "Engine/Sound/SoundObject.h"

#include <gtest/gtest.h>

// The table's values fit 5000 * log10(percent / 100): 50 % gives -1505 and 10 % gives -5000. The
// curve reaches the floor of -10000 already at 1 %, and percentages below zero stay on that floor.
TEST(SoundVolume, PercentToDecibelsAndBack)
{
    struct Case
    {
        int percent, decibels;
    };
    const Case cases[] = {{0, -10000}, {1, -10000}, {10, -5000}, {50, -1505}, {100, 0}, {-5, -10000}};
    for (const Case& c : cases)
        EXPECT_EQ(VolumeToDecibels(c.percent), c.decibels) << c.percent << " %";
    // The fields keep their order, so each row reads as the percentage expected from the decibels.
    // Values below the floor, such as -20000, still give 0 %.
    const Case back[] = {{0, -10000}, {10, -5000}, {50, -1505}, {100, 0}, {0, -20000}};
    for (const Case& c : back)
        EXPECT_EQ(DecibelsToVolume(c.decibels), c.percent) << c.decibels << " hundredths of dB";
    // Starts at 2 because 0 % and 1 % share -10000, which converts back to 0, so 1 % cannot
    // survive the round trip.
    for (int p = 2; p <= 100; ++p)
        EXPECT_EQ(DecibelsToVolume(VolumeToDecibels(p)), p) << "round trip of " << p;
}

// The percentage is spread linearly between the two limits: 50 % of 20..60 is 20 + 20 = 40.
// Fractions are cut, not rounded: 33 % of 0..35 is 11.55 and must give 11.
TEST(SoundVolume, RangeMapping)
{
    struct Case
    {
        int percent, minimum, maximum, expected;
    };
    const Case cases[] = {
        {50, 0, 100, 50}, {50, 20, 60, 40}, {100, 0, 20, 20},
        {0, 0, 20, 0},    {33, 0, 35, 11},  {100, 0, 35, 35},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapVolumeToRange(c.percent, c.minimum, c.maximum), c.expected)
            << c.percent << " in " << c.minimum << ".." << c.maximum;
}

// DSSPEAKER_COMBINED packs the speaker angle into the same DWORD as the arrangement, so both must
// be separated before the lookup. An angle without a sentence of its own, such as 7, leaves the
// first sentence with its line break.
TEST(SoundDevice, SpeakerSentences)
{
    struct Case
    {
        DWORD config;
        const char* sentence;
    };
    const Case cases[] = {
        {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 20), "The audio is played through stereo speakers.\nThe "
                                                   "speakers are directed over an arc of 20 degrees."},
        {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 7), "The audio is played through stereo speakers.\n"},
        {DSSPEAKER_5POINT1,
         "The audio is played through a speaker arrangement of five surround speakers with a subwoofer."},
        {8, "unknown speaker config"},
        {9, "unknown speaker config"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeakerConfigSentence(c.config), c.sentence) << c.config;
}

TEST(SoundRing, FillCountTellsFullFromEmpty)
{
    // 44100 Hz stereo 16-bit: three seconds are 529200 bytes.
    const unsigned size = 529200;
    struct Step
    {
        const char* what;
        unsigned add;  // bytes written (0: none)
        unsigned play; // play cursor read afterwards
        unsigned free; // free bytes then
        unsigned write;
    };
    // The steps share one ring, so their order matters. In the fourth, 81920 + 488240 = 570160
    // wraps to 40960, where the play cursor stands: only a separate count of the bytes held tells
    // this full ring from the fresh one.
    const Step steps[] = {
        {"fresh ring: equal cursors, all free", 0, 0, size, 0},
        {"two chunks before playing", 81920, 0, size - 81920, 81920},
        {"playing passed one chunk", 0, 40960, size - 40960, 81920},
        {"filled to the brim: cursors equal again, nothing free", size - 40960, 40960, 0, 40960},
        {"play cursor wrapped round the end", 0, 100, size - 40860, 40960},
        {"data wraps round the end and fills the ring", size - 40860, 100, 0, 100},
        {"play moves on", 0, 50100, 50000, 100},
    };
    RingCursor ring;
    ring.size = size;
    for (const Step& s : steps)
    {
        if (s.add)
            ring.Add(s.add);
        ring.Consume(s.play);
        EXPECT_EQ(ring.Free(), s.free) << s.what;
        EXPECT_EQ(ring.write, s.write) << s.what;
    }
    ring.Reset();
    EXPECT_EQ(ring.Free(), size);
}

// The cursor moves 900 bytes although only 300 were written. The count held must stop at zero, or
// the free space would exceed the ring's size.
TEST(SoundRing, PlayCursorNeverFreesMoreThanWasWritten)
{
    RingCursor ring;
    ring.size = 1000;
    ring.Add(300);
    ring.Consume(900); // ran dry and kept going: nothing is owed any more
    EXPECT_EQ(ring.Free(), 1000u);
}

// Only the last three characters decide, without a dot: a bare "ogg" counts, while a trailing
// blank spoils the match. Entries shorter than three characters must be handled too.
TEST(MusicTrackKinds, ExtensionsInAnyCase)
{
    struct Case
    {
        const char* entry;
        bool ogg;
    };
    const Case cases[] = {{"a.ogg", true},   {"B.OGG", true}, {"c.Ogg", true},  {"d.mp3", false},
                          {"og", false},     {"", false},     {"e.wav", false}, {"ogg", true},
                          {"f.ogg ", false}, {"g.oga", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsOggEntry(c.entry), c.ogg) << '"' << c.entry << '"';
}
