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

// Finds the bytes of an RT_RCDATA resource of the program; false when there is none.
bool FindSoundResource(int resourceId, const char* name, const BYTE** data, DWORD* size);

// RIFF/WAVE through the multimedia I/O functions, opened for reading only.
class CWaveSoundRead : public CSoundRead
{
public:
    ~CWaveSoundRead() override;
    HRESULT Open(int resourceId, const char* name) override;
    HRESULT Reset() override;
    HRESULT Read(unsigned size, BYTE* buffer, unsigned* bytesRead) override;
    HRESULT Close() override;
    // Data bytes not yet read; never more than the file or resource really holds.
    unsigned GetSize() override { return m_Remaining; }
    WAVEFORMATEX* GetFormat(WAVEFORMATEX* out) override;
    unsigned GetSamplesLeft() override { return 0; }

private:
    HRESULT ReadMMIO();
    std::vector<BYTE> m_Format; // 18 bytes plus the fmt chunk's extra bytes
    HMMIO m_hmmio = nullptr;
    MMCKINFO m_ckRiff = {};
    MMCKINFO m_ckData = {};
    std::uint32_t m_DataSize = 0;
    std::uint32_t m_Remaining = 0;
    std::uint64_t m_SourceSize = 0;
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
    std::FILE* m_pFile = nullptr;
    OggVorbis_File m_Decoder = {};
    bool m_bDecoderOpen = false;
    bool m_bEnded = false;
    OggMemorySource m_Memory;
    unsigned m_PcmSize = 0;
    ogg_int64_t m_TotalSamples = 0;
    WAVEFORMATEX m_Format = {};
};
