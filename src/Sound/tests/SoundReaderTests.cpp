// Readers and sound objects on the authored sounds and on broken files: a broken
// sound gives its log line and silence for that sound, never a hang or a crash.
#include "Engine/Sound/SoundObject.h"
#include "Engine/Sound/SoundRead.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
// The device for every test of this program that needs one.
class SoundDeviceEnvironment : public ::testing::Environment
{
public:
    // A fatal failure here makes GoogleTest skip the tests, so they do not each fail for want of a
    // device.
    void SetUp() override { ASSERT_EQ(InitDirectSound(SoundTestWindow()), S_OK) << "no sound device"; }
    void TearDown() override { ReleaseDirectSound(); }
};
// The variable exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object and deletes it, so nothing here may.
const auto* const g_Device = ::testing::AddGlobalTestEnvironment(new SoundDeviceEnvironment);

// Reads until the reader stops delivering; returns the bytes read.
unsigned ReadAll(CSoundRead& reader)
{
    // A failed read and a read of zero bytes both end the loop. The guard bounds a reader that
    // would deliver without end: 100000 blocks of 40960 bytes are 4096000000, which still fits the
    // 32-bit total.
    std::vector<BYTE> block(40960);
    unsigned total = 0;
    for (int guard = 0; guard < 100000; ++guard)
    {
        unsigned got = 0;
        if (FAILED(reader.Read(unsigned(block.size()), block.data(), &got)) || got == 0)
            break;
        total += got;
    }
    return total;
}

// Works on its own copy and changes only the size field of the first "data" chunk, leaving the
// sound bytes and the RIFF size as they were. The search starts at 12, behind the RIFF header, and
// the bound keeps both the id and its size inside the buffer. Without a match the bytes come back
// unchanged.
std::vector<unsigned char> WithDataSize(std::vector<unsigned char> wav, uint32_t size)
{
    for (size_t i = 12; i + 8 <= wav.size(); ++i)
        if (std::memcmp(&wav[i], "data", 4) == 0)
        {
            std::memcpy(&wav[i + 4], &size, 4);
            break;
        }
    return wav;
}

// Asking for more than there is gives the whole input.
std::vector<unsigned char> Head(const std::vector<unsigned char>& bytes, size_t n)
{
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}
} // namespace

TEST(SoundReaders, OggResourceDecodesInChunks)
{
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, "tone440.ogg"), S_OK);
    WAVEFORMATEX format = {};
    reader.GetFormat(&format);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
    // Six seconds of 16-bit stereo: 6 x 176400 = 1058400 bytes.
    EXPECT_EQ(reader.GetSize(), 6u * 176400u);
    std::vector<BYTE> chunk(40960);
    unsigned got = 0;
    ASSERT_EQ(reader.Read(40960, chunk.data(), &got), S_OK);
    EXPECT_EQ(got, 40960u);
    // The first chunk has moved the reader on, so 1058400 - 40960 = 1017440 bytes remain.
    EXPECT_EQ(ReadAll(reader), 6u * 176400u - 40960u);
    EXPECT_EQ(reader.GetSamplesLeft(), 0u);
    EXPECT_EQ(reader.GetSize(), 6u * 176400u) << "the Ogg size does not shrink";
    EXPECT_NEAR(reader.GetDuration(), 6.0f, 0.01f);
    reader.Reset();
    // Counted in frames of both channels, not in bytes: 6 x 44100 = 264600.
    EXPECT_EQ(reader.GetSamplesLeft(), 6u * 44100u);
}

TEST(SoundReaders, WaveResourceCountsDown)
{
    CWaveSoundRead reader;
    ASSERT_EQ(reader.Open(0, "tone660.wav"), S_OK);
    // 441000 bytes. Unlike the Ogg reader's, this reader's GetSize is what is left to read: it
    // reaches 0 at the end, and Reset brings it back.
    const unsigned size = unsigned(2.5 * 176400);
    EXPECT_EQ(reader.GetSize(), size);
    EXPECT_EQ(ReadAll(reader), size);
    EXPECT_EQ(reader.GetSize(), 0u);
    EXPECT_EQ(reader.Reset(), S_OK);
    EXPECT_EQ(reader.GetSize(), size);
}

// Each file is tried twice, first by a bare reader and then by a sound object, because the object
// must cope with a failed read on its own.
TEST(SoundReaders, BrokenFilesGiveALogLine)
{
    const auto ogg = ResourceBytes("TONE440.OGG");
    const auto wav = ResourceBytes("TONE660.WAV");
    ASSERT_FALSE(ogg.empty());
    ASSERT_FALSE(wav.empty());
    std::vector<unsigned char> notWave = Head(wav, 64);
    // Offset 8 holds the form type of a RIFF file, so this is still valid RIFF but no longer a
    // wave.
    std::memcpy(&notWave[8], "AVI ", 4);
    std::vector<unsigned char> shortFormat = Head(wav, 64);
    // Offset 16 is the low byte of the format chunk's size. A PCMWAVEFORMAT takes 16 bytes, so 12
    // is too short.
    shortFormat[16] = 12; // fmt chunk of 12 bytes
    struct Case
    {
        const char* file;
        std::vector<unsigned char> bytes;
        bool ogg;
        bool opens;
        unsigned maxBytes; // most PCM a reader that opens may deliver
        const char* logLine;
    };
    // The two wave files with a wrong data size still open, and the reader must stop at what is
    // there. Cut to 1000 bytes, the file has 1000 - 44 = 956 bytes of sound behind its header. The
    // claim of 0x7ffffff0 is 2147483632 bytes, but only 441000 may be delivered.
    const Case cases[] = {
        {"empty.ogg", {}, true, false, 0, "CCOggSoundRead::Open error: ov_open returned"},
        {"garbage.ogg", std::vector<unsigned char>(5000, 0x5a), true, false, 0, "ov_open returned"},
        {"truncated.ogg", Head(ogg, 6000), true, true, 6u * 176400u, ""},
        {"truncated.wav", Head(wav, 1000), false, true, 956,
         "the data chunk claims 441000 bytes, 956 are there"},
        {"huge.wav", WithDataSize(wav, 0x7ffffff0u), false, true, 441000,
         "the data chunk claims 2147483632 bytes"},
        {"notwave.wav", notWave, false, false, 0, "ReadMMIO error: not RIFF/WAVE format"},
        {"shortformat.wav", shortFormat, false, false, 0, "ckIn.cksize < size of PCMWAVEFORMAT"},
        {"empty.wav", {}, false, false, 0, "ReadMMIO error: mmioDescend returned"},
    };
    for (const Case& c : cases)
    {
        const std::string path = WriteTestFile(c.file, c.bytes);
        const size_t mark = LogMark();
        std::unique_ptr<CSoundRead> reader;
        if (c.ogg)
            reader = std::make_unique<COggSoundRead>();
        else
            reader = std::make_unique<CWaveSoundRead>();
        const HRESULT hr = reader->Open(0, path.c_str());
        EXPECT_EQ(SUCCEEDED(hr), c.opens) << c.file;
        if (SUCCEEDED(hr))
        {
            EXPECT_LE(ReadAll(*reader), c.maxBytes) << c.file;
        }
        EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << c.file << ": " << LogSince(mark);

        // The same file as a sound object: silence for that sound, no crash.
        SoundObject sound;
        // The result is not checked here; for a file no reader opens, the missing buffer and the
        // refused play below tell the same.
        sound.Create(0, path.c_str(), c.ogg ? SoundFormatOgg : SoundFormatWave, false, false);
        if (!c.opens)
        {
            EXPECT_FALSE(sound.HasBuffer()) << c.file;
            EXPECT_EQ(sound.PlayBuffer(false), E_FAIL) << c.file;
        }
    }
}

TEST(SoundReaders, EmptyNameWithoutResourceNeverOpensAFile)
{
    const size_t mark = LogMark();
    COggSoundRead reader;
    EXPECT_EQ(reader.Open(0, ""), E_FAIL);
    EXPECT_NE(LogSince(mark).find("CCOggSoundRead::Open error: fopen call failed"), std::string::npos);
}

TEST(SoundObjects, VolumeRangeMuteAndNames)
{
    SoundObject sound;
    ASSERT_EQ(sound.Create(0, "tone330.ogg", SoundFormatOgg, false, false), S_OK);
    EXPECT_EQ(sound.GetName(), "tone330.ogg");
    EXPECT_NEAR(sound.GetDuration(), 2.5f, 0.01f);
    struct Case
    {
        int minimum, maximum, percent, heard;
    };
    // The percent is mapped into the range: 50 in 20..60 is 20 + 0.5 x 40 = 40, and 100 in 0..35
    // is 35.
    const Case cases[] = {{0, 100, 50, 50}, {20, 60, 50, 40}, {0, 35, 100, 35}, {0, 100, 0, 0}};
    for (const Case& c : cases)
    {
        sound.SetVolumeRange(c.minimum, c.maximum);
        EXPECT_EQ(sound.SetVolume(c.percent), S_OK);
        EXPECT_EQ(sound.GetVolume(), c.heard) << c.percent << " in " << c.minimum << ".." << c.maximum;
    }
    // Back to the full range, so that percent and heard volume are the same number again.
    sound.SetVolumeRange(0, 100);
    sound.SetVolume(80);
    sound.ToggleMute();
    EXPECT_EQ(sound.GetVolume(), 0);
    sound.SetVolume(30); // only remembered while muted
    EXPECT_EQ(sound.GetVolume(), 0);
    // Unmuting brings the 30 asked for meanwhile, not the 80 from before the mute.
    sound.ToggleMute();
    EXPECT_EQ(sound.GetVolume(), 30);

    SoundObject unnamed;
    unnamed.Create(7, "", SoundFormatOgg, false, false);
    EXPECT_EQ(unnamed.GetName(), "Sound id 7");
    // Without a buffer the call fails, but the wanted volume is still kept.
    EXPECT_EQ(unnamed.SetVolume(50), E_FAIL);
    EXPECT_EQ(unnamed.GetRequestedVolume(), 50);
}

TEST(SoundObjects, ReplayStartsOverAndStopRewinds)
{
    SoundObject sound;
    ASSERT_EQ(sound.Create(0, "tone440.ogg", SoundFormatOgg, false, false), S_OK);
    ASSERT_EQ(sound.PlayBuffer(false), S_OK);
    EXPECT_TRUE(sound.IsPlaying());
    Sleep(300); // some of the sound played, in real time
    EXPECT_GT(sound.GetPlayPosition(), 0.05f);
    ASSERT_EQ(sound.PlayBuffer(false), S_OK);
    // Had play gone on from the old position, it would now be near 0.3 s.
    EXPECT_LT(sound.GetPlayPosition(), 0.2f) << "a replay without 3D starts over as well";
    EXPECT_EQ(sound.Stop(), S_OK);
    EXPECT_FALSE(sound.IsPlaying());
    EXPECT_LT(sound.GetPlayPosition(), 0.05f);
}

TEST(SoundObjects, NoDeviceNoSound)
{
    IDirectSound8* device = g_pDS;
    // The global device is hidden only for the one Create and put back before the log is checked.
    // The check in between is an EXPECT, because an ASSERT would return with the pointer still
    // null and take the device from later tests.
    g_pDS = nullptr;
    const size_t mark = LogMark();
    SoundObject sound;
    EXPECT_EQ(sound.Create(0, "tone440.ogg", SoundFormatOgg, false, false), E_FAIL);
    g_pDS = device;
    EXPECT_NE(LogSince(mark).find("SoundObject error: No DirectSound interface"), std::string::npos);
    // The device is back, but the object never got a buffer, so both calls still fail.
    EXPECT_EQ(sound.PlayBuffer(true), E_FAIL);
    EXPECT_EQ(sound.Stop(), E_FAIL);
}
