// Hostile sound input: wave files whose format fields are absurd or disagree or whose
// samples are compressed, Ogg files that chain streams of other formats, long
// playlists, and user-named files that are devices. Each gives its log line and no sound, never a
// crash or a hang; real formats at the edges of the ranges still open.
#include "Engine/Sound/DirectShowObject.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/Playlist.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Sound/SoundRead.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

namespace
{
// These tests check formats, sizes and log lines, not sample values, so zeros are enough to fill a
// data chunk.
std::vector<unsigned char> Silence(size_t bytes)
{
    return std::vector<unsigned char>(bytes, 0);
}

// Derives the block size and the byte rate from the arguments, so those fields agree as they leave
// here: Pcm(2, 44100, 16) gives 2 * 16 / 8 = 4 bytes a block and 4 * 44100 = 176400 bytes a
// second. A case that needs a disagreement makes it afterwards through With().
WaveFields Pcm(unsigned channels, unsigned rate, unsigned bits)
{
    WaveFields f;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    f.blockAlign = channels * bits / 8;
    f.bytesPerSecond = f.blockAlign * rate;
    return f;
}

// The extra bytes of the extensible form: 16 valid bits, front left and right, and
// the sub-format whose first number is `kind` (1 integer, 3 float, 2 MS ADPCM).
WaveFields Extensible(unsigned kind, size_t extraBytes = 22)
{
    WaveFields f = Pcm(2, 44100, 16);
    // The tag 0xFFFE says that the real sample format stands in the extra bytes. The log prints it
    // in decimal, hence the 65534 in one expected line.
    f.tag = 0xFFFE;
    // Little-endian layout: 2 bytes of valid bits, 4 bytes of speaker mask (1 + 2 = 3 for front
    // left and right), then the 16-byte sub-format GUID that begins with `kind`, 22 bytes
    // together.
    f.extra = {16,   0,    3,    0,    0,    0,    static_cast<unsigned char>(kind),
               0,    0,    0,    0x00, 0x00, 0x10, 0x00,
               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
               0x71};
    // Cuts or pads the finished block: 0 leaves no sub-format at all, 21 loses the last byte of
    // the GUID, and 40 puts 18 zero bytes behind a complete one, which must still open.
    f.extra.resize(extraBytes);
    return f;
}

// Changes its own copy, so many cases can start from the same `mono`. Nothing is recomputed after
// the change: with bits set to 12 the block size stays 2 and the byte rate 88200, as for 16 bits.
template <typename Change> WaveFields With(WaveFields f, Change change)
{
    change(f);
    return f;
}
} // namespace

// Each case is written to disk and opened twice, first by the wave reader alone and then by a
// sound object, because a format the reader refuses must also leave the sound object without a
// buffer.
TEST(HostileWaves, EveryFormatFieldIsCheckedAgainstItsRange)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        bool opens;
        // Counts the whole blocks that are really in the file: 402 bytes of 16-bit stereo hold 100
        // blocks of 4, so 400, and a claim of 0xFFFFFFF0 bytes over 400 real ones gives 400 too.
        unsigned size;       // the reader's data size when it opens
        // An empty string means that no line is asked for: searching for it matches at position 0
        // of any log, so the check in the loop passes.
        const char* logLine; // in the log of the open
    };
    const WaveFields mono = Pcm(1, 44100, 16);
    // The range limits are pinned from both sides: 999 Hz is refused and 1000 opens, 384001 Hz is
    // refused and 384000 opens, 9 channels are refused and 8 open. Where a change breaks two
    // rules, the expected line settles which one the log must name: with rate 0 the 88200 bytes a
    // second no longer fit either, yet the rate is to be named.
    const Case cases[] = {
        {"absurd rate",
         MakeWave(With(mono,
                       [](WaveFields& f) {
                           f.rate = 0xFFFFFFFFu;
                           // This is the 32-bit product of the rate and the block size of 2: 2 *
                           // 0xFFFFFFFF wraps to 0xFFFFFFFE. The two fields therefore agree in
                           // 32-bit arithmetic, and it takes the range check on the rate to refuse
                           // the file.
                           f.bytesPerSecond = 0xFFFFFFFEu;
                       }),
                  Silence(400)),
         false, 0, "sample rate out of range"},
        {"rate 0", MakeWave(With(mono, [](WaveFields& f) { f.rate = 0; }), Silence(400)), false, 0,
         "sample rate out of range"},
        {"rate 999", MakeWave(Pcm(1, 999, 16), Silence(400)), false, 0, "sample rate out of range"},
        {"rate 384001", MakeWave(Pcm(2, 384001, 16), Silence(400)), false, 0, "sample rate out of range"},
        {"no channels", MakeWave(With(mono, [](WaveFields& f) { f.channels = 0; }), Silence(400)), false, 0,
         "channels out of range"},
        {"9 channels", MakeWave(Pcm(9, 44100, 16), Silence(450)), false, 0, "channels out of range"},
        {"65535 channels", MakeWave(With(mono, [](WaveFields& f) { f.channels = 65535; }), Silence(400)),
         false, 0, "channels out of range"},
        {"0 bits", MakeWave(With(mono, [](WaveFields& f) { f.bits = 0; }), Silence(400)), false, 0,
         "bits per sample not whole bytes"},
        {"12 bits", MakeWave(With(mono, [](WaveFields& f) { f.bits = 12; }), Silence(400)), false, 0,
         "bits per sample not whole bytes"},
        {"65535 bits", MakeWave(With(mono, [](WaveFields& f) { f.bits = 65535; }), Silence(400)), false, 0,
         "bits per sample out of range"},
        {"no block size", MakeWave(With(mono, [](WaveFields& f) { f.blockAlign = 0; }), Silence(400)), false,
         0, "no block size"},
        {"block size 3 for 16-bit mono",
         MakeWave(With(mono, [](WaveFields& f) { f.blockAlign = 3; }), Silence(400)), false, 0,
         "block size disagrees"},
        {"huge block size", MakeWave(With(mono, [](WaveFields& f) { f.blockAlign = 65535; }), Silence(400)),
         false, 0, "block size disagrees"},
        {"no bytes per second",
         MakeWave(With(mono, [](WaveFields& f) { f.bytesPerSecond = 0; }), Silence(400)), false, 0,
         "bytes per second out of range"},
        {"absurd bytes per second",
         MakeWave(With(mono, [](WaveFields& f) { f.bytesPerSecond = 0xFFFFFFFFu; }), Silence(400)), false, 0,
         "bytes per second out of range"},
        {"bytes per second off by one",
         MakeWave(With(mono, [](WaveFields& f) { f.bytesPerSecond = 88201; }), Silence(400)), false, 0,
         "bytes per second disagree"},
        {"24-bit float", MakeWave(With(Pcm(1, 44100, 24), [](WaveFields& f) { f.tag = 3; }), Silence(300)),
         false, 0, "float samples of neither 32 nor 64 bits"},
        {"compressed with absurd rate",
         MakeWave(WaveFields{2, 1, 0x7FFFFFFFu, 4, 256, 22000, 32}, Silence(1024)), false, 0,
         "sample rate out of range"},
        // Data sizes: cut to the file and to whole blocks, never taken on trust.
        {"data claims 4 GB", MakeWave(mono, Silence(400), 0xFFFFFFF0u), true, 400,
         "the data chunk claims 4294967280 bytes, 400 are there"},
        {"half a sample at the end", MakeWave(Pcm(2, 44100, 16), Silence(402)), true, 400, ""},
        {"no data", MakeWave(mono, {}), true, 0, ""},
        // The edges of the ranges, and formats that real recordings use.
        {"8 kHz 8-bit mono", MakeWave(Pcm(1, 8000, 8), Silence(800)), true, 800, ""},
        {"384 kHz 8 channels 32-bit", MakeWave(Pcm(8, 384000, 32), Silence(3200)), true, 3200, ""},
        {"1 kHz", MakeWave(Pcm(1, 1000, 16), Silence(400)), true, 400, ""},
        {"64-bit float stereo",
         MakeWave(With(Pcm(2, 48000, 64), [](WaveFields& f) { f.tag = 3; }), Silence(1600)), true, 1600, ""},
        {"extensible 16-bit integer", MakeWave(Extensible(1), Silence(1600)), true, 1600, ""},
        {"extensible 16-bit with a long sub-format block", MakeWave(Extensible(1, 40), Silence(1600)), true,
         1600, ""},
        // Compressed samples would reach the buffer as they stand.
        {"MS ADPCM", MakeWave(WaveFields{2, 1, 22050, 4, 512, 11155, 32}, Silence(1024)), false, 0,
         "compressed samples, not PCM (tag 2"},
        {"IMA ADPCM", MakeWave(WaveFields{0x11, 2, 44100, 4, 2048, 89422, 2}, Silence(2048)), false, 0,
         "compressed samples, not PCM (tag 17"},
        {"MP3 in a wave file", MakeWave(WaveFields{0x55, 2, 44100, 0, 1, 16000, 12}, Silence(2048)), false, 0,
         "compressed samples, not PCM (tag 85"},
        {"extensible with an ADPCM sub-format", MakeWave(Extensible(2), Silence(1600)), false, 0,
         "compressed samples, not PCM (tag 65534"},
        {"extensible without its sub-format", MakeWave(Extensible(1, 0), Silence(1600)), false, 0,
         "extensible format without its sub-format"},
        {"extensible with a cut sub-format", MakeWave(Extensible(1, 21), Silence(1600)), false, 0,
         "extensible format without its sub-format"},
    };
    for (const Case& c : cases)
    {
        const std::string path = WriteTestFile(std::string("hostile-") + c.what + ".wav", c.bytes);
        // Taken before the open, so that the searches below see this case's lines and not those of
        // earlier cases.
        const size_t mark = LogMark();
        CWaveSoundRead reader;
        const HRESULT hr = reader.Open(0, path.c_str());
        EXPECT_EQ(SUCCEEDED(hr), c.opens) << c.what << ": " << LogSince(mark);
        if (SUCCEEDED(hr))
        {
            EXPECT_EQ(reader.GetSize(), c.size) << c.what;
        }
        EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << c.what << ": " << LogSince(mark);
        if (!c.opens)
        {
            // A refusal leaves two traces: the line that names the bad field, checked above, and
            // this general one from the reader.
            EXPECT_NE(LogSince(mark).find("ReadMMIO error: unusable format"), std::string::npos) << c.what;
        }

        // As a sound object (what the renderer does with a sound): refused formats
        // give no buffer and no crash; playing it does nothing.
        SoundObject sound;
        const HRESULT created = sound.Create(0, path.c_str(), SoundFormatWave, false, true);
        // Asserted for refused formats alone. For a format that opens, the result of Create is
        // left unchecked and the calls below simply have to return.
        if (!c.opens)
        {
            EXPECT_TRUE(FAILED(created)) << c.what;
            EXPECT_FALSE(sound.HasBuffer()) << c.what;
        }
        // These calls run whether or not Create succeeded. After a failure there is no buffer
        // behind them, so each must cope with that; the frequency is the largest 32-bit value, to
        // test the call with an extreme argument as well.
        sound.PlayBuffer(false);
        sound.SetFrequency(0xFFFFFFFFu);
        sound.Update();
        sound.Stop();
    }
}

// The caller owns the handle, the format bytes and both chunk records and hands them to every
// call. The reading position lives in the handle and in `data`, which is why the same records must
// be passed from the open to the last read.
TEST(WaveFunctions, OpenFindTheDataAndReadWithTheCallersRecords)
{
    HMMIO handle = nullptr;
    std::vector<BYTE> format;
    MMCKINFO riff = {}, data = {};
    ASSERT_EQ(WaveOpenFile("tone660.wav", 0, &handle, &format, &riff), S_OK);
    ASSERT_NE(handle, nullptr);
    // A plain PCM format comes back as exactly one WAVEFORMATEX, which also makes the cast on the
    // next line valid.
    ASSERT_EQ(format.size(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(format.data())->nSamplesPerSec, 44100u);
    ASSERT_EQ(WaveStartDataRead(handle, &data, &riff), S_OK);
    EXPECT_EQ(data.cksize, 441000u);
    std::vector<BYTE> block(100000);
    unsigned total = 0, got = 0;
    // The end of the data is a successful read of 0 bytes, not an error. With 100000-byte requests
    // that are filled, 441000 bytes take four full reads, one of 41000 and a last one of 0.
    do
    {
        ASSERT_EQ(WaveReadFile(handle, unsigned(block.size()), block.data(), &data, &got), S_OK);
        total += got;
    } while (got != 0);
    EXPECT_EQ(total, 441000u);
    // Reading counts the chunk record down, so cksize is what remains and not the chunk's size.
    // Starting the data read again restores it to 441000.
    EXPECT_EQ(data.cksize, 0u);
    ASSERT_EQ(WaveStartDataRead(handle, &data, &riff), S_OK) << "back to the start";
    EXPECT_EQ(data.cksize, 441000u);
    mmioClose(handle, 0);

    // A file whose data chunk claims more than it holds, and one that is no wave.
    const std::string cut =
        WriteTestFile("functions-cut.wav", MakeWave(Pcm(1, 22050, 16), Silence(1000), 50000));
    ASSERT_EQ(WaveOpenFile(cut.c_str(), 0, &handle, &format, &riff), S_OK);
    const size_t mark = LogMark();
    // The size is corrected here, before any read: the header claims 50000 bytes, the file holds
    // 1000, and cksize must come back as 1000 so that later reads are bounded by what exists.
    ASSERT_EQ(WaveStartDataRead(handle, &data, &riff), S_OK);
    EXPECT_EQ(data.cksize, 1000u);
    EXPECT_NE(LogSince(mark).find("the data chunk claims 50000 bytes, 1000 are there"), std::string::npos);
    // Asks for more than is left; the call still succeeds and reports the 1000 bytes it could
    // deliver.
    ASSERT_EQ(WaveReadFile(handle, 5000, block.data(), &data, &got), S_OK);
    EXPECT_EQ(got, 1000u);
    mmioClose(handle, 0);

    const std::string junk = WriteTestFile("functions-junk.wav", std::vector<unsigned char>(64, 'j'));
    const size_t junkMark = LogMark();
    EXPECT_EQ(WaveOpenFile(junk.c_str(), 0, &handle, &format, &riff), E_FAIL);
    // The variable still holds the value of the handle closed above, so this passes only if the
    // failed open itself writes null into it.
    EXPECT_EQ(handle, nullptr) << "nothing stays open";
    EXPECT_EQ(WaveOpenFile("C:\\no\\such.wav", 0, &handle, &format, &riff), E_FAIL);
    // The mark was taken before both failed opens, so the log since then covers the junk file and
    // the missing one; this line is about a file that mmioOpen could not open.
    EXPECT_NE(LogSince(junkMark).find("WaveOpenFile error: mmioOpen returned NULL"), std::string::npos);
}

// The same name is tried at every entrance: as a playlist entry, as the list file itself, in both
// readers, in the DirectShow object and as a track of the player.
TEST(UserNamedFiles, DevicesNeverReachAReaderOrThePlayer)
{
    const std::string song = WriteTestFile("device-test-song.ogg", ResourceBytes("TONE330.OGG"));
    // The spellings vary on purpose: bare names, lower case, names with a music extension, and
    // device or namespace prefixes with backslashes or forward slashes. Windows traditionally
    // treats a name such as nul.wav as the device in spite of its extension.
    const char* const devices[] = {
        "COM1",
        "CON",
        "NUL",
        "PRN",
        "AUX",
        "LPT1.mp3",
        "com2.ogg",
        "CONIN$",
        "nul.wav",
        "\\\\.\\COM1",
        "\\\\.\\pipe\\verdalmont-music",
        "\\\\?\\C:\\music\\a.mp3",
        "\\??\\NUL",
        "//./CON",
    };
    for (const char* device : devices)
    {
        const size_t mark = LogMark();
        Playlist playlist;
        // The device comes first and a real song second, so a count of 1 with the song in front
        // shows that the bad entry was dropped without ending the list.
        EXPECT_TRUE(playlist.Build("", std::string(device) + "\n" + song + "\n")) << device;
        ASSERT_EQ(playlist.GetCount(), 1) << device;
        EXPECT_EQ(playlist.GetEntry(0), song) << device;
        EXPECT_NE(LogSince(mark).find("entry skipped"), std::string::npos)
            << device << ": " << LogSince(mark);

        Playlist list;
        EXPECT_FALSE(list.Load(device)) << "a list file that is a device: " << device;
        // The mark is not taken again after the Build above, so the log holds lines of both steps.
        // Searching for the full text with the device's name keeps them apart.
        EXPECT_NE(LogSince(mark).find(std::string("Playlist: ") + device + " is refused"), std::string::npos)
            << device << ": " << LogSince(mark);

        CWaveSoundRead wave;
        EXPECT_EQ(wave.Open(0, device), E_FAIL) << device;
        COggSoundRead ogg;
        EXPECT_EQ(ogg.Open(0, device), E_FAIL) << device;
        DirectShowObject graph;
        ASSERT_TRUE(graph.Init());
        EXPECT_FALSE(graph.Open(device)) << device;
        EXPECT_NE(LogSince(mark).find(std::string("DirectShowObject: ") + device + " is refused"),
                  std::string::npos)
            << device;

        CMusicPlayer music;
        // The kind is set by hand instead of being derived from the name, so the refusal has to
        // hold for each of the three ways to play a track.
        for (int kind : {MusicTrackSound, MusicTrackOgg, MusicTrackDirectShow})
        {
            MusicTrackInfo info;
            info.name = device;
            info.kind = kind;
            EXPECT_FALSE(music.AddTrack(info)) << device << " as kind " << kind;
        }
    }
}

namespace
{
// The checksum of an Ogg page: CRC-32 with polynomial 0x04C11DB7, starting at 0, highest bit first
// and with no final inversion. The reflected CRC-32 known from zip files gives other values, and a
// decoder would discard pages that carry them.
uint32_t OggCrc(const unsigned char* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The Ogg file with another stream serial number and, in its identification header,
// another sample rate (the samples themselves decode as before); every page's
// checksum is made again.
std::vector<unsigned char> WithSerialAndRate(std::vector<unsigned char> ogg, uint32_t serial, uint32_t rate)
{
    // Walks page by page. A page is a 27-byte header, a table of segment sizes and the body, whose
    // length is the sum of the table: with entries 255, 255 and 10 the body has 520 bytes, starts
    // at page + 30 and the next page is at page + 550.
    for (size_t page = 0; page + 27 <= ogg.size();)
    {
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value, which a function
        // with a result cannot do.
        EXPECT_EQ(std::memcmp(&ogg[page], "OggS", 4), 0) << "page at " << page;
        const size_t segments = ogg[page + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += ogg[page + 27 + i];
        const size_t start = page + 27 + segments;
        // The serial number is at offset 14 of every page header and must change on all pages, as
        // it ties them to one stream. Copying the integer's bytes suits Ogg's little-endian fields
        // because Windows machines are little-endian too.
        std::memcpy(&ogg[page + 14], &serial, 4);
        if (page == 0)
        {
            EXPECT_EQ(std::memcmp(&ogg[start], "\x01vorbis", 7), 0) << "the identification header";
            // The rate follows 7 bytes of packet type and name, 4 of version and 1 of channel
            // count, so it sits at offset 12 of the packet.
            std::memcpy(&ogg[start + 12], &rate, 4);
        }
        // The checksum is defined over the page with its own field set to zero, so this must come
        // after the other changes and before OggCrc.
        std::memset(&ogg[page + 22], 0, 4);
        const uint32_t crc = OggCrc(&ogg[page], start + body - page);
        std::memcpy(&ogg[page + 22], &crc, 4);
        page = start + body;
    }
    return ogg;
}

// Chaining in Ogg is plain concatenation of complete streams, so joining the bytes is enough as
// long as their serial numbers differ.
std::vector<unsigned char> Joined(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}
} // namespace

TEST(HostileOgg, ChainedStreamsMustShareTheFirstOnesFormat)
{
    const std::vector<unsigned char> a = ResourceBytes("TONE440.OGG"); // 6 s, stereo, 44.1 kHz
    const std::vector<unsigned char> b = ResourceBytes("TONE330.OGG"); // 2.5 s, the same format
    ASSERT_GT(a.size(), 1000u);
    ASSERT_GT(b.size(), 1000u);
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        bool opens;
        unsigned size;       // bytes of samples when it opens
        const char* logLine; // in the log of the open
    };
    // 16-bit stereo at 44100 Hz takes 176400 bytes a second: 6 s make 1058400 bytes and 2.5 s make
    // 441000. Three streams are then expected to give 1058400 + 2 * 441000 = 1940400.
    const unsigned bytesA = 6u * 176400u, bytesB = 441000u;
    // The first stream sets the rule, whatever its rate: an ordinary 44100 Hz stream is refused
    // behind one at 22050 Hz. A difference of 1 Hz is already too much, and a third stream is
    // compared as well as the second.
    const Case cases[] = {
        {"two streams of one format", Joined({a, WithSerialAndRate(b, 77, 44100)}), true, bytesA + bytesB,
         ""},
        {"three streams of one format",
         Joined({a, WithSerialAndRate(b, 77, 44100), WithSerialAndRate(b, 78, 44100)}), true,
         bytesA + 2 * bytesB, ""},
        {"second stream at 22050 Hz", Joined({a, WithSerialAndRate(b, 77, 22050)}), false, 0,
         "chained stream 2 of 2 has 2 channels at 22050 Hz, the first 2 channels at 44100 Hz"},
        {"second stream at 44101 Hz", Joined({a, WithSerialAndRate(b, 77, 44101)}), false, 0,
         "chained stream 2 of 2 has 2 channels at 44101 Hz"},
        {"third stream at 384000 Hz",
         Joined({a, WithSerialAndRate(b, 77, 44100), WithSerialAndRate(b, 78, 384000)}), false, 0,
         "chained stream 3 of 3 has 2 channels at 384000 Hz"},
        {"first stream at 22050 Hz, second at 44100 Hz", Joined({WithSerialAndRate(a, 76, 22050), b}), false,
         0, "chained stream 2 of 2 has 2 channels at 44100 Hz, the first 2 channels at 22050 Hz"},
    };
    for (const Case& c : cases)
    {
        const std::string path = WriteTestFile(std::string("chained-") + c.what + ".ogg", c.bytes);
        // Opening from a file and from memory must give the same verdict, size and log line.
        for (bool fromMemory : {false, true})
        {
            const size_t mark = LogMark();
            COggSoundRead reader;
            const HRESULT hr =
                fromMemory ? reader.OpenMemory(c.bytes.data(), c.bytes.size()) : reader.Open(0, path.c_str());
            EXPECT_EQ(SUCCEEDED(hr), c.opens) << c.what << ": " << LogSince(mark);
            if (SUCCEEDED(hr))
            {
                EXPECT_EQ(reader.GetSize(), c.size) << c.what;
            }
            EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << c.what << ": " << LogSince(mark);
        }

        // As the renderer's sound: refused, no buffer, and the calls after it do nothing.
        SoundObject sound;
        const HRESULT created = sound.Create(0, path.c_str(), SoundFormatOgg, false, true);
        EXPECT_EQ(SUCCEEDED(created), c.opens) << c.what;
        EXPECT_EQ(sound.HasBuffer(), c.opens) << c.what;
        sound.PlayBuffer(false);
        sound.Update();
        sound.Stop();
    }
}

TEST(HostilePlaylists, ThePlayerHoldsAtMostItsTracksAndTheRestAreCounted)
{
    const std::string song = WriteTestFile("long-list-song.ogg", ResourceBytes("TONE330.OGG"));
    struct Case
    {
        int entries;
        size_t tracks;
        const char* logLine; // empty: no line about left-out entries
    };
    // The limit is met exactly, passed by one and passed by far: of 2000 entries 128 are kept and
    // 2000 - 128 = 1872 are left out.
    const Case cases[] = {
        {1, 1, ""},
        {int(CMusicPlayer::kMaxTracks), CMusicPlayer::kMaxTracks, ""},
        {int(CMusicPlayer::kMaxTracks) + 1, CMusicPlayer::kMaxTracks,
         "the playlist's last 1 entries are left out"},
        {2000, CMusicPlayer::kMaxTracks, "the playlist's last 1872 entries are left out"},
    };
    for (const Case& c : cases)
    {
        std::string text;
        // The entries are all the same file; repeats are not merged, so each counts as a track of
        // its own.
        for (int i = 0; i < c.entries; ++i)
            text += song + "\n";
        const std::string list =
            WriteTestFile("long-list.m3u", std::vector<unsigned char>(text.begin(), text.end()));
        const size_t mark = LogMark();
        CMusicPlayer music;
        // Leaving entries out is not a failure: the call returns true for the overlong lists too.
        EXPECT_TRUE(music.AddPlaylist(list, 0, 100)) << c.entries;
        EXPECT_EQ(music.GetTrackCount(), c.tracks) << c.entries;
        const std::string log = LogSince(mark);
        EXPECT_EQ(log.find("fopen call failed"), std::string::npos)
            << c.entries << ": " << log.substr(0, 2000);
        if (*c.logLine)
            EXPECT_NE(log.find(c.logLine), std::string::npos) << c.entries << ": " << log.substr(0, 2000);
        else
            EXPECT_EQ(log.find("left out"), std::string::npos) << c.entries << ": " << log.substr(0, 2000);

        // The program can still open files while the player holds its tracks.
        const std::string other = WriteTestFile("long-list-other.ogg", ResourceBytes("TONE440.OGG"));
        MusicTrackInfo info;
        info.name = other;
        info.kind = MusicTrackOgg;
        // Opened without going through the player, so the limit on tracks plays no part and the
        // result depends on whether another file can still be opened.
        auto track = MusicTrack::Open(info, nullptr);
        EXPECT_NE(track, nullptr) << c.entries;
        // With one track there is room for this one; with 128 the player must refuse the very file
        // that has just opened.
        EXPECT_EQ(music.AddTrack(info), c.tracks < CMusicPlayer::kMaxTracks) << c.entries;
        if (c.tracks == CMusicPlayer::kMaxTracks)
            EXPECT_NE(LogSince(mark).find("not added, the player holds its most tracks (128)"),
                      std::string::npos)
                << c.entries;
        music.Start(false, false);
        music.Update();
        music.StopNow();
    }
}
