// Sounds decoded ahead on a worker: a sound object filled from them holds the bytes its
// own decode makes, and a sound the worker cannot decode loads and logs as before.
#include "Engine/Sound/ScreensaverSound.h"
#include "Engine/Sound/SoundDecode.h"
#include "Engine/Sound/SoundObject.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The device comes from the program's test environment (SoundReaderTests.cpp).

// Counts the loading-progress calls, one per block a sound object decodes itself.
class CountingProgress : public SoundObject::CLoadingProgressHandler
{
public:
    bool OnLoadingProgress(int, int) override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

// What a sound's buffer holds; empty without a buffer.
std::vector<BYTE> BufferBytes(const SoundObject& sound)
{
    IDirectSoundBuffer* buffer = sound.GetBuffer();
    if (!buffer)
        return {};
    DSBCAPS caps = {};
    caps.dwSize = sizeof(caps);
    if (FAILED(buffer->GetCaps(&caps)))
        return {};
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(buffer->Lock(0, caps.dwBufferBytes, &p1, &n1, &p2, &n2, 0)))
        return {};
    std::vector<BYTE> bytes(static_cast<BYTE*>(p1), static_cast<BYTE*>(p1) + n1);
    if (p2)
        bytes.insert(bytes.end(), static_cast<BYTE*>(p2), static_cast<BYTE*>(p2) + n2);
    buffer->Unlock(p1, n1, p2, n2);
    return bytes;
}

// The log text without the time stamps, so that two loads' lines compare.
std::string WithoutStamps(const std::string& text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size())
    {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::size_t dash = text.find(" - ", at);
        out += text.substr(dash != std::string::npos && dash < end ? dash + 3 : at,
                           end - (dash != std::string::npos && dash < end ? dash + 3 : at));
        at = end;
    }
    return out;
}

std::vector<unsigned char> Head(const std::vector<unsigned char>& bytes, std::size_t n)
{
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

struct Load
{
    std::vector<BYTE> buffer;
    std::string log;
    int progressCalls = 0;
    HRESULT hr = E_FAIL;
};

// One sound object made from `name` (a resource or a file), with the samples decoded
// ahead when `ahead` is given.
Load LoadSound(const std::string& name, SoundDecode* ahead)
{
    CountingProgress progress;
    SoundObject::SetLoadingProgressHandler(&progress);
    const std::size_t mark = LogMark();
    SoundObject sound;
    if (ahead)
        sound.UseDecodedSamples(ahead->Take(name));
    Load load;
    load.hr = sound.Create(0, name.c_str(), SoundFormatOgg, false, false);
    load.log = WithoutStamps(LogSince(mark));
    load.buffer = BufferBytes(sound);
    load.progressCalls = progress.calls;
    SoundObject::SetLoadingProgressHandler(nullptr);
    return load;
}
} // namespace

TEST(SoundDecode, AheadFillsTheSameBytesAsTheSoundsOwnDecode)
{
    const std::vector<std::string> names = {"ambient.ogg", "wavesound01.ogg", "wavesound05.ogg",
                                            "tone440.ogg"};
    SoundDecode ahead(names);
    ASSERT_TRUE(ahead.HasWorker());
    for (const std::string& name : names)
    {
        const Load own = LoadSound(name, nullptr);
        const Load taken = LoadSound(name, &ahead);
        ASSERT_EQ(own.hr, S_OK) << name;
        EXPECT_EQ(taken.hr, S_OK) << name;
        EXPECT_GT(own.progressCalls, 0) << name << " decoded in place";
        EXPECT_EQ(taken.progressCalls, 0) << name << " took the samples decoded ahead";
        EXPECT_FALSE(own.buffer.empty()) << name;
        EXPECT_TRUE(own.buffer == taken.buffer) << name << ": the buffers differ";
        EXPECT_EQ(own.log, taken.log) << name;
        EXPECT_TRUE(ahead.Take(name).empty()) << name << " is handed over once";
    }
}

TEST(SoundDecode, WhatTheWorkerCannotDecodeLoadsAndLogsAsBefore)
{
    const auto ogg = ResourceBytes("TONE440.OGG");
    ASSERT_FALSE(ogg.empty());
    struct Case
    {
        const char* file;
        std::vector<unsigned char> bytes;
        bool decodedAhead; // whether the worker hands samples over
    };
    const Case cases[] = {
        {"ahead_empty.ogg", {}, false},
        {"ahead_garbage.ogg", std::vector<unsigned char>(5000, 0x5a), false},
        // A stream cut in a packet: the worker gives up, and the load reads it again and
        // logs the fault.
        {"ahead_truncated.ogg", Head(ogg, 6000), false},
        {"ahead_whole.ogg", ogg, true},
    };
    for (const Case& c : cases)
    {
        const std::string path = WriteTestFile(c.file, c.bytes);
        const Load own = LoadSound(path, nullptr);

        const std::size_t mark = LogMark();
        SoundDecode ahead(std::vector<SoundDecode::Source>{{path, c.bytes.data(), c.bytes.size()}});
        std::vector<BYTE> samples = ahead.Take(path);
        EXPECT_EQ(LogSince(mark), "") << c.file << ": the worker logs nothing";
        EXPECT_EQ(!samples.empty(), c.decodedAhead) << c.file << ": " << own.log;

        SoundObject sound;
        const std::size_t loadMark = LogMark();
        sound.UseDecodedSamples(std::move(samples));
        const HRESULT hr = sound.Create(0, path.c_str(), SoundFormatOgg, false, false);
        EXPECT_EQ(hr, own.hr) << c.file;
        EXPECT_EQ(WithoutStamps(LogSince(loadMark)), own.log) << c.file;
        EXPECT_TRUE(BufferBytes(sound) == own.buffer) << c.file;
    }
}

TEST(SoundDecode, NamesThatAreNoResourceOrNoOggDecodeInPlace)
{
    const std::string path = WriteTestFile("ahead_file.ogg", ResourceBytes("TONE330.OGG"));
    const std::string names[] = {
        "nosuchsound.ogg", // neither resource nor file: refused where it loads, with its log line
        path,              // a file is read where it loads, not on the worker
        "tone660.wav",     // a wave is copied, not decoded: left in place
    };
    for (const std::string& name : names)
    {
        SoundDecode ahead(std::vector<std::string>{name});
        EXPECT_TRUE(ahead.Take(name).empty()) << name;
    }
    const Load missing = LoadSound("nosuchsound.ogg", nullptr);
    EXPECT_NE(missing.log.find("CCOggSoundRead::Open error: fopen call failed"), std::string::npos)
        << missing.log;
}

TEST(SoundDecode, AnAbandonedDecodeIsJoined)
{
    // Dropped before anything is taken (a load cancelled by the user): the worker stops
    // after its current block and the destructor returns.
    for (int i = 0; i < 3; ++i)
    {
        SoundDecode ahead(std::vector<std::string>{"ambient.ogg", "ambient.ogg", "ambient.ogg"});
        EXPECT_TRUE(ahead.HasWorker());
    }
    // A name never given, or given twice, is taken as often as it was given.
    SoundDecode ahead(std::vector<std::string>{"tone440.ogg", "tone440.ogg"});
    EXPECT_TRUE(ahead.Take("tone330.ogg").empty());
    EXPECT_FALSE(ahead.Take("tone440.ogg").empty());
    EXPECT_FALSE(ahead.Take("tone440.ogg").empty());
    EXPECT_TRUE(ahead.Take("tone440.ogg").empty());
}

TEST(SoundDecode, TheShoresSoundsDecodedAheadAreTheSame)
{
    std::vector<BYTE> own, ahead;
    std::string ownLog, aheadLog;
    for (bool decodeAhead : {false, true})
    {
        ScreensaverSound sound;
        SoundSettings settings;
        settings.disableMusic = 1;
        if (decodeAhead)
            sound.DecodeShoreSoundsAhead();
        const std::size_t mark = LogMark();
        sound.InitSounds(SoundTestWindow(), settings, 0.0f);
        sound.InitShoreSounds();
        ASSERT_TRUE(sound.AreSoundsReady());
        ASSERT_NE(sound.GetAmbient(), nullptr);
        (decodeAhead ? ahead : own) = BufferBytes(*sound.GetAmbient());
        (decodeAhead ? aheadLog : ownLog) = WithoutStamps(LogSince(mark));
    }
    EXPECT_FALSE(own.empty());
    EXPECT_TRUE(own == ahead) << "the ambient's buffers differ";
    EXPECT_EQ(ownLog, aheadLog);
}
