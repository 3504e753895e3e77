// Sound readers: a sound stored as an RT_RCDATA resource of the program (looked up
// by integer id when it is not 0, else by name) or, when there is no such resource,
// as a file, turned into PCM samples with their WAVEFORMATEX. Readers never throw;
// a reader that failed to open returns E_FAIL and may be deleted.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <vorbis/vorbisfile.h>

class CSoundRead
{
public:
    virtual ~CSoundRead() = default;
    virtual HRESULT Open(int resourceId, const char* name) = 0;
    // Back to the first sample.
    virtual HRESULT Reset() = 0;
    // Reads up to `size` bytes; fewer only at the end of the data (0 there).
    virtual HRESULT Read(unsigned size, BYTE* buffer, unsigned* bytesRead) = 0;
    virtual HRESULT Close() = 0;
    virtual unsigned GetSize() = 0;
    // Copies the 18 bytes of WAVEFORMATEX (not the extra format bytes).
    virtual WAVEFORMATEX* GetFormat(WAVEFORMATEX* out) = 0;
    virtual unsigned GetSamplesLeft() = 0;
};

// Finds the bytes of an RT_RCDATA resource of the program; false when there is none,
// and also when one exists but cannot be loaded or locked, which sets `unreadable`.
bool FindSoundResource(int resourceId, const char* name, const BYTE** data, DWORD* size,
                       bool* unreadable = nullptr);

// The ranges every sound's format must meet before anything is sized or timed from
// it (checked for wave files and Ogg streams alike). They hold every real recording:
// 1 to 8 channels, 1 kHz to 384 kHz, samples of up to 64 bits.
namespace SoundFormatLimits
{
constexpr unsigned kMinChannels = 1;
constexpr unsigned kMaxChannels = 8;
constexpr unsigned kMinRate = 1000;
constexpr unsigned kMaxRate = 384000;
constexpr unsigned kMaxBits = 64;
// The most bytes a second any format above can need (8 channels of 64-bit samples).
constexpr unsigned kMaxBytesPerSecond = kMaxChannels * (kMaxBits / 8) * kMaxRate;
} // namespace SoundFormatLimits

// Null when the format is usable, else what is wrong with it (for the log line).
// Only uncompressed samples (PCM, float, extensible) are usable, and they must agree
// with themselves: block align = channels × bytes per sample, bytes per second =
// block align × rate.
const char* CheckSoundFormat(const WAVEFORMATEX& format);
// The same for a wave file's whole format block (WAVEFORMATEX and its extra bytes),
// which for the extensible form also holds the kind of its samples.
const char* CheckSoundFormatBlock(const std::vector<BYTE>& block);

// RIFF/WAVE through the multimedia I/O functions, for callers that keep their own
// handle and chunk records; the wave reader below is built on them. Every failure is
// logged. The format block is the 18 bytes of WAVEFORMATEX plus the fmt chunk's extra
// bytes (cbSize of them).
HRESULT ReadMMIO(HMMIO handle, MMCKINFO* riff, std::vector<BYTE>* format);
// Opens the RT_RCDATA resource (by id when not 0, else by name) or else the file, read
// only, and reads its format; on failure nothing stays open.
HRESULT WaveOpenFile(const char* name, int resourceId, HMMIO* handle, std::vector<BYTE>* format,
                     MMCKINFO* riff);
// Finds the data chunk of the RIFF chunk; its size is cut to what the file really
// holds, so that no caller sizes a buffer from a number the file merely claims.
HRESULT WaveStartDataRead(HMMIO handle, MMCKINFO* data, MMCKINFO* riff);
// Reads up to `size` bytes of the data chunk; `data->cksize` counts down.
HRESULT WaveReadFile(HMMIO handle, unsigned size, BYTE* buffer, MMCKINFO* data, unsigned* bytesRead);

class CWaveSoundRead : public CSoundRead
{
public:
    ~CWaveSoundRead() override;
    HRESULT Open(int resourceId, const char* name) override;
    HRESULT Reset() override;
    HRESULT Read(unsigned size, BYTE* buffer, unsigned* bytesRead) override;
    HRESULT Close() override;
    // Data bytes not yet read (whole blocks); never more than the source really holds.
    unsigned GetSize() override { return m_ckData.cksize; }
    WAVEFORMATEX* GetFormat(WAVEFORMATEX* out) override;
    unsigned GetSamplesLeft() override { return 0; }

private:
    std::vector<BYTE> m_Format; // 18 bytes plus the fmt chunk's extra bytes
    HMMIO m_hmmio = nullptr;
    MMCKINFO m_ckRiff = {};
    MMCKINFO m_ckData = {};
};

// The decoder's view of a sound held in memory: C stdio semantics over the block,
// the position always within 0..size.
struct OggMemorySource
{
    const BYTE* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;

    static size_t ReadCallback(void* destination, size_t itemSize, size_t itemCount, void* source);
    static int SeekCallback(void* source, ogg_int64_t offset, int whence);
    static int CloseCallback(void* source);
    static long TellCallback(void* source);
};

// Ogg Vorbis through vorbisfile, decoded to 16-bit little-endian signed PCM.
class COggSoundRead : public CSoundRead
{
public:
    ~COggSoundRead() override;
    HRESULT Open(int resourceId, const char* name) override;
    // A stream held in memory (the bytes must outlive the reader).
    HRESULT OpenMemory(const BYTE* data, std::size_t size);
    // A quiet reader logs none of its faults: its caller tells them, or has the same
    // sound read again by a reader that does.
    void SetQuiet(bool quiet) { m_bQuiet = quiet; }
    HRESULT Reset() override;
    HRESULT Read(unsigned size, BYTE* buffer, unsigned* bytesRead) override;
    HRESULT Close() override;
    unsigned GetSize() override { return m_PcmSize; }
    WAVEFORMATEX* GetFormat(WAVEFORMATEX* out) override;
    unsigned GetSamplesLeft() override;
    // Seconds, for the music player.
    float GetPosition();
    float GetDuration();

private:
    // The format and length of a stream the decoder has just opened.
    HRESULT ReadStreamInfo();

    std::FILE* m_pFile = nullptr;
    bool m_bQuiet = false;
    OggVorbis_File m_Decoder = {};
    bool m_bDecoderOpen = false;
    bool m_bEnded = false;
    OggMemorySource m_Memory;
    unsigned m_PcmSize = 0;
    ogg_int64_t m_TotalSamples = 0;
    WAVEFORMATEX m_Format = {};
};
