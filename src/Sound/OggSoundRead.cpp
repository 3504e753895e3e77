/*
 * Decodes Ogg Vorbis into 16-bit PCM, from a program resource in memory or from a file on disk.
 * Open chooses the source and hands the decoder matching callbacks, then ReadStreamInfo checks the
 * stream and fills in the format and size before anything is read. After that Read delivers
 * samples, GetSamplesLeft tells the caller when to stop or Reset, and Close gives everything back.
 * The decoder, the file and the memory source are shared by all of these, and m_bDecoderOpen says
 * whether the decoder may be touched.
 */
#include "Engine/Sound/SoundRead.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

size_t OggMemorySource::ReadCallback(void* destination, size_t itemSize, size_t itemCount, void* source)
{
    auto* self = static_cast<OggMemorySource*>(source);
    // Keeps the product below from wrapping around to a small number. The test for zero avoids a
    // division by zero.
    if (itemSize != 0 && itemCount > std::numeric_limits<size_t>::max() / itemSize)
        itemCount = std::numeric_limits<size_t>::max() / itemSize;
    // Never reads past the block: with 10000 bytes, position 8000 and 4096 asked for, 2000 are
    // copied. At the end the result is 0, which the decoder takes as end of file.
    const size_t n = std::min(self->size - self->position, itemSize * itemCount);
    if (n)
        std::memcpy(destination, self->data + self->position, n);
    self->position += n;
    return n;
}

int OggMemorySource::SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    auto* self = static_cast<OggMemorySource*>(source);
    ogg_int64_t base = 0;
    switch (whence)
    {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<ogg_int64_t>(self->position);
        break;
    case SEEK_END:
        base = static_cast<ogg_int64_t>(self->size);
        break;
    default:
        return -1;
    }
    // A target outside the block is refused and the position stays where it was.
    const ogg_int64_t target = base + offset;
    // A target equal to the size is allowed, because the decoder seeks to the end to learn the
    // stream's length. In a block of 1000 bytes, SEEK_END with offset 0 gives 1000, while offset 1
    // is refused.
    if (target < 0 || target > static_cast<ogg_int64_t>(self->size))
        return -1;
    self->position = static_cast<size_t>(target);
    return 0;
}

int OggMemorySource::CloseCallback(void*)
{
    // The source only points at the block and does not own it, so there is nothing to free.
    return 0;
}

long OggMemorySource::TellCallback(void* source)
{
    return static_cast<long>(static_cast<OggMemorySource*>(source)->position);
}

namespace
{
// The decoder reads files through these instead of ov_open, so that it never hands
// a FILE across two C runtimes.
size_t FileRead(void* destination, size_t itemSize, size_t itemCount, void* file)
{
    return std::fread(destination, itemSize, itemCount, static_cast<std::FILE*>(file));
}
int FileSeek(void* file, ogg_int64_t offset, int whence)
{
    // The offset is 64 bits wide, which plain fseek with its long would cut short.
    return _fseeki64(static_cast<std::FILE*>(file), offset, whence);
}
long FileTell(void* file)
{
    return static_cast<long>(_ftelli64(static_cast<std::FILE*>(file)));
}
} // namespace

COggSoundRead::~COggSoundRead()
{
    Close();
}

HRESULT COggSoundRead::Open(int resourceId, const char* name)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    bool unreadable = false;
    // A resource wins over a file of the same name. OpenMemory closes the previous stream itself,
    // so this path needs no Close here.
    if (FindSoundResource(resourceId, name, &data, &size, &unreadable))
        return OpenMemory(data, size);
    if (unreadable)
    {
        LogPrint(&g_Log, "  CCOggSoundRead::LockResource error: returned NULL\n");
        return E_FAIL;
    }
    Close();
    // An empty or null name and anything but a regular file count as a file that cannot be opened.
    m_pFile = (name && *name && IsRegularUserFile(name, "COggSoundRead")) ? std::fopen(name, "rb") : nullptr;
    if (!m_pFile)
    {
        if (!m_bQuiet)
            LogPrint(&g_Log, "  CCOggSoundRead::Open error: fopen call failed\n");
        return E_FAIL;
    }
    // No close callback: the FILE belongs to this object, and Close shuts it after the decoder is
    // cleared. With a callback here it would be closed twice.
    const ov_callbacks callbacks = {FileRead, FileSeek, nullptr, FileTell};
    const int result = ov_open_callbacks(m_pFile, &m_Decoder, nullptr, 0, callbacks);
    if (result < 0)
    {
        if (!m_bQuiet)
            LogPrint(&g_Log, "  CCOggSoundRead::Open error: ov_open returned %i\n", result);
        // A failed open leaves the file with the caller. The pointer is nulled so that a later
        // Close does not close it again.
        std::fclose(m_pFile);
        m_pFile = nullptr;
        return E_FAIL;
    }
    return ReadStreamInfo();
}

HRESULT COggSoundRead::OpenMemory(const BYTE* data, std::size_t size)
{
    Close();
    // Set after Close, which empties m_Memory. The bytes are not copied, so they must stay valid
    // while the stream is open; the decoder also keeps the address of m_Memory, so this object
    // must not move meanwhile.
    m_Memory = OggMemorySource{data, size, 0};
    const ov_callbacks callbacks = {OggMemorySource::ReadCallback, OggMemorySource::SeekCallback,
                                    OggMemorySource::CloseCallback, OggMemorySource::TellCallback};
    const int result = ov_open_callbacks(&m_Memory, &m_Decoder, nullptr, 0, callbacks);
    if (result < 0)
    {
        if (!m_bQuiet)
            LogPrint(&g_Log, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", result);
        return E_FAIL;
    }
    return ReadStreamInfo();
}

HRESULT COggSoundRead::ReadStreamInfo()
{
    // Set before the checks, because the Close on the fault path clears the decoder only when this
    // flag is on.
    m_bDecoderOpen = true;
    m_bEnded = false;
    const vorbis_info* info = ov_info(&m_Decoder, -1);
    const ogg_int64_t total = ov_pcm_total(&m_Decoder, -1);
    // The stream's numbers pass the same ranges as a wave file's format; the first
    // test only keeps them from being cut short on their way into the format.
    m_Format = {};
    const char* fault = "no stream information";
    // A negative total is the decoder's error value, as for a source it cannot seek in.
    if (info && total >= 0 && info->channels >= 1 && info->channels <= int(SoundFormatLimits::kMaxChannels) &&
        info->rate >= 1 && info->rate <= long(SoundFormatLimits::kMaxRate))
    {
        m_Format.wFormatTag = WAVE_FORMAT_PCM;
        m_Format.nChannels = static_cast<WORD>(info->channels);
        m_Format.nSamplesPerSec = static_cast<DWORD>(info->rate);
        // Two bytes a sample: stereo gives blocks of 4 bytes, and at 44100 Hz 176400 bytes a
        // second.
        m_Format.nBlockAlign = static_cast<WORD>(info->channels * 2);
        m_Format.nAvgBytesPerSec = m_Format.nBlockAlign * m_Format.nSamplesPerSec;
        m_Format.wBitsPerSample = 16;
        fault = CheckSoundFormat(m_Format);
    }
    else if (info)
        fault = "channels or sample rate out of range";
    // A chained file holds several streams one after another, and the decoder goes on
    // from one into the next: each must have the first one's channels and rate, or
    // its samples would be played in the wrong format.
    const long links = ov_streams(&m_Decoder);
    // Starts at 1 because stream 0 is the reference, and stops at the first mismatch. With no
    // fault so far, info cannot be null here.
    for (long link = 1; !fault && link < links; ++link)
    {
        const vorbis_info* next = ov_info(&m_Decoder, int(link));
        if (!next || next->channels != info->channels || next->rate != info->rate)
        {
            if (!m_bQuiet)
                LogPrint(&g_Log,
                         "  CCOggSoundRead::Open error: chained stream %ld of %ld has %d channels at %ld Hz, "
                         "the first %d channels at %ld Hz\n",
                         link + 1, links, next ? next->channels : 0, next ? next->rate : 0L, info->channels,
                         info->rate);
            fault = "chained streams of different formats";
        }
    }
    if (fault)
    {
        if (!m_bQuiet)
            LogPrint(&g_Log, "  CCOggSoundRead::Open error: the stream has no usable format (%s)\n", fault);
        Close();
        return E_FAIL;
    }
    m_TotalSamples = total;
    // The size is what the stream's last page claims; it is held in 32 bits, and a
    // claim beyond that is cut (sound objects bound it further).
    const ogg_int64_t bytes = total * m_Format.nBlockAlign;
    // The cut size is rounded down to whole blocks so that it never ends inside a sample. In
    // stereo, totals above 1073741820 samples are cut; m_TotalSamples keeps the full count.
    m_PcmSize = bytes > 0xFFFFFFF0ll ? 0xFFFFFFF0u - 0xFFFFFFF0u % m_Format.nBlockAlign : unsigned(bytes);
    return S_OK;
}

HRESULT COggSoundRead::Reset()
{
    m_Memory.position = 0;
    // Without this a stream that had ended would go on reporting no samples left after the rewind,
    // and a loop would never get going again.
    m_bEnded = false;
    if (m_pFile)
        std::fseek(m_pFile, 0, SEEK_SET);
    if (m_bDecoderOpen)
        ov_pcm_seek(&m_Decoder, 0);
    return S_OK;
}

HRESULT COggSoundRead::Read(unsigned size, BYTE* buffer, unsigned* bytesRead)
{
    *bytesRead = 0;
    if (!m_bDecoderOpen)
        return E_FAIL;
    while (*bytesRead < size)
    {
        // One ov_read may return less than was asked for, hence the loop. Each request is at most
        // 4096 bytes and never more than the room left in the buffer.
        const int want = static_cast<int>(std::min<unsigned>(size - *bytesRead, 4096));
        int section = 0;
        const long got =
            ov_read(&m_Decoder, reinterpret_cast<char*>(buffer + *bytesRead), want, 0, 2, 1, &section);
        // The end is a success with a short count, so callers must go by bytesRead and not by the
        // result alone.
        if (got == 0)
        {
            // A stream cut short ends here, before the sample count its last page claims.
            m_bEnded = true;
            return S_OK;
        }
        // Bytes decoded before the error stay counted in bytesRead, although the call fails.
        if (got < 0)
        {
            if (!m_bQuiet)
                LogPrint(&g_Log, "  COggSoundRead::Read error: error in the stream\n");
            return E_FAIL;
        }
        *bytesRead += static_cast<unsigned>(got);
    }
    return S_OK;
}

HRESULT COggSoundRead::Close()
{
    // The decoder is cleared before the file is closed, since it still refers to it. The flag
    // makes Close harmless when repeated or when nothing was opened.
    if (m_bDecoderOpen)
        ov_clear(&m_Decoder);
    m_bDecoderOpen = false;
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_Memory = OggMemorySource{};
    return S_OK;
}

WAVEFORMATEX* COggSoundRead::GetFormat(WAVEFORMATEX* out)
{
    *out = m_Format;
    return out;
}

unsigned COggSoundRead::GetSamplesLeft()
{
    // The end actually met outranks the claimed total. A truncated file would otherwise report
    // samples left for good, and COggStream would neither rewind nor drain it.
    if (!m_bDecoderOpen || m_bEnded)
        return 0;
    const ogg_int64_t left = m_TotalSamples - ov_pcm_tell(&m_Decoder);
    // Counted in samples per channel: 441000 in total with 400000 decoded leaves 41000. A position
    // past the total gives 0.
    return left > 0 ? static_cast<unsigned>(std::min<ogg_int64_t>(left, 0xFFFFFFFFll)) : 0;
}

float COggSoundRead::GetPosition()
{
    return m_bDecoderOpen ? static_cast<float>(ov_time_tell(&m_Decoder)) : 0.0f;
}

float COggSoundRead::GetDuration()
{
    // The index -1 asks for the whole file, with the lengths of chained streams added up.
    return m_bDecoderOpen ? static_cast<float>(ov_time_total(&m_Decoder, -1)) : 0.0f;
}
