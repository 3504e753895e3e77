/*
 * Reads WAVE sound from a resource or a file through Windows mmio. Opening runs WaveOpenFile,
 * which has ReadMMIO check the header and extract the format, then Reset, which puts the stream at
 * the start of the sample data. After that Read hands out the data piece by piece, and Reset
 * rewinds it. The steps share the mmio handle, the RIFF chunk record that bounds every chunk
 * search, and the data chunk's cksize, which serves as the count of bytes still to be read.
 */
#include "Engine/Sound/SoundRead.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFile.h"

#include <algorithm>
#include <cstring>

// Fills `format` only on success, by swapping in a finished block; after any failure it is empty.
// `riff` must outlive the call, since WaveStartDataRead uses it to find its way back to the
// chunks.
HRESULT ReadMMIO(HMMIO handle, MMCKINFO* riff, std::vector<BYTE>* format)
{
    format->clear();
    MMRESULT result = mmioDescend(handle, riff, nullptr, 0);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioDescend returned %x\n", unsigned(result));
        return E_FAIL;
    }
    if (riff->ckid != FOURCC_RIFF || riff->fccType != mmioFOURCC('W', 'A', 'V', 'E'))
    {
        LogPrint(&g_Log, "  ReadMMIO error: not RIFF/WAVE format\n");
        return E_FAIL;
    }
    MMCKINFO ckIn = {};
    ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // Searching inside the RIFF chunk skips any other chunks that stand before the format.
    result = mmioDescend(handle, &ckIn, riff, MMIO_FINDCHUNK);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", unsigned(result));
        return E_FAIL;
    }
    PCMWAVEFORMAT pcm = {};
    if (ckIn.cksize < sizeof(PCMWAVEFORMAT))
    {
        LogPrint(&g_Log, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    if (mmioRead(handle, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != LONG(sizeof(pcm)))
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    // PCM headers may end right after the 16 bytes just read, so no extra count is read for them
    // and it stays 0. The block is then 18 bytes, a plain WAVEFORMATEX; a format with 32 extra
    // bytes gives 50.
    WORD extra = 0;
    if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM)
    {
        if (mmioRead(handle, reinterpret_cast<HPSTR>(&extra), sizeof(extra)) != LONG(sizeof(extra)))
        {
            LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of WORD\n");
            return E_FAIL;
        }
    }
    // The extra count is a WORD: at most 64 KB, whatever the file says.
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + extra, 0);
    std::memcpy(block.data(), &pcm, sizeof(pcm));
    reinterpret_cast<WAVEFORMATEX*>(block.data())->cbSize = extra;
    if (extra &&
        mmioRead(handle, reinterpret_cast<HPSTR>(block.data() + sizeof(WAVEFORMATEX)), extra) != extra)
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
        return E_FAIL;
    }
    result = mmioAscend(handle, &ckIn, 0);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioAscend returned %x\n", unsigned(result));
        return E_FAIL;
    }
    // Every later step (buffer size, duration, play position) divides by or
    // multiplies with these numbers: a format outside the stated ranges goes no further.
    if (const char* fault = CheckSoundFormatBlock(block))
    {
        const WAVEFORMATEX& f = *reinterpret_cast<const WAVEFORMATEX*>(block.data());
        LogPrint(&g_Log,
                 "  ReadMMIO error: unusable format, %s (tag %u, %u channels, %u Hz, %u bits, block %u, "
                 "%u bytes/s)\n",
                 fault, unsigned(f.wFormatTag), unsigned(f.nChannels), unsigned(f.nSamplesPerSec),
                 unsigned(f.wBitsPerSample), unsigned(f.nBlockAlign), unsigned(f.nAvgBytesPerSec));
        return E_FAIL;
    }
    format->swap(block);
    return S_OK;
}

// A resource wins over a file of the same name, and a resource number that isn't found falls back
// to the file. On failure `*handle` is null and nothing is left open.
HRESULT WaveOpenFile(const char* name, int resourceId, HMMIO* handle, std::vector<BYTE>* format,
                     MMCKINFO* riff)
{
    *handle = nullptr;
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (FindSoundResource(resourceId, name, &data, &size))
    {
        // Opened for reading only: the resource's pages are read-only, and mmio
        // never has a reason to write into them.
        MMIOINFO info = {};
        info.fccIOProc = FOURCC_MEM;
        info.pchBuffer = reinterpret_cast<HPSTR>(const_cast<BYTE*>(data));
        info.cchBuffer = static_cast<LONG>(size);
        *handle = mmioOpenA(nullptr, &info, MMIO_READ);
    }
    else if (name && *name && IsRegularUserFile(name, "WaveOpenFile"))
        *handle = mmioOpenA(const_cast<LPSTR>(name), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    if (!*handle)
    {
        LogPrint(&g_Log, "  WaveOpenFile error: mmioOpen returned NULL\n");
        return E_FAIL;
    }
    const HRESULT hr = ReadMMIO(*handle, riff, format);
    if (FAILED(hr))
    {
        mmioClose(*handle, 0);
        *handle = nullptr;
    }
    return hr;
}

HRESULT WaveStartDataRead(HMMIO handle, MMCKINFO* data, MMCKINFO* riff)
{
    // The RIFF data begins with the form type, so the first chunk lies four bytes further on. With
    // RIFF at offset 0, dwDataOffset is 8 and the search starts at 12. Seeking from the start of
    // the stream makes this work after any amount of reading.
    if (mmioSeek(handle, riff->dwDataOffset + sizeof(FOURCC), SEEK_SET) == -1)
    {
        LogPrint(&g_Log, "  WaveStartDataRead error: mmioSeek returned -1\n");
        return E_FAIL;
    }
    *data = {};
    data->ckid = mmioFOURCC('d', 'a', 't', 'a');
    const MMRESULT result = mmioDescend(handle, data, riff, MMIO_FINDCHUNK);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  WaveStartDataRead error: mmioDescend returned %x\n", unsigned(result));
        return E_FAIL;
    }
    // The end of the file or memory block, found by seeking there and back.
    const LONG start = mmioSeek(handle, 0, SEEK_CUR);
    const LONG end = mmioSeek(handle, 0, SEEK_END);
    if (start == -1 || end == -1 || mmioSeek(handle, start, SEEK_SET) == -1)
    {
        LogPrint(&g_Log, "  WaveStartDataRead error: mmioSeek returned -1\n");
        return E_FAIL;
    }
    // A cut file may promise more than it holds: with 1000 bytes claimed and 600 left, cksize
    // becomes 600, and reading stops there instead of failing midway.
    const DWORD available = end > start ? DWORD(end - start) : 0;
    if (data->cksize > available)
    {
        LogPrint(&g_Log, "  WaveStartDataRead warning: the data chunk claims %u bytes, %u are there\n",
                 unsigned(data->cksize), unsigned(available));
        data->cksize = available;
    }
    return S_OK;
}

HRESULT WaveReadFile(HMMIO handle, unsigned size, BYTE* buffer, MMCKINFO* data, unsigned* bytesRead)
{
    *bytesRead = 0;
    // Copies straight from mmio's own buffer: mmioGetInfo lends its pointers, mmioAdvance refills
    // it, and mmioSetInfo gives the moved position back.
    MMIOINFO info = {};
    MMRESULT result = mmioGetInfo(handle, &info, 0);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  WaveReadFile error: mmioGetInfo returned %x\n", unsigned(result));
        return E_FAIL;
    }
    // A request beyond the end is shortened: asking for 4096 with 1000 left reads 1000 and leaves
    // cksize at 0.
    const unsigned n = std::min<unsigned>(size, data->cksize);
    data->cksize -= n;
    for (unsigned done = 0; done < n;)
    {
        if (info.pchNext == info.pchEndRead)
        {
            result = mmioAdvance(handle, &info, MMIO_READ);
            if (result != MMSYSERR_NOERROR)
            {
                LogPrint(&g_Log, "  WaveReadFile error: mmioAdvance returned %x\n", unsigned(result));
                return E_FAIL;
            }
            // An advance can succeed without bringing in any bytes at the end of the file. Without
            // this check `piece` would be 0 and the loop would never finish.
            if (info.pchNext == info.pchEndRead)
            {
                LogPrint(&g_Log, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
                return E_FAIL;
            }
        }
        // What mmio's buffer holds at once, not byte by byte.
        const unsigned piece = std::min<unsigned>(n - done, unsigned(info.pchEndRead - info.pchNext));
        std::memcpy(buffer + done, info.pchNext, piece);
        info.pchNext += piece;
        done += piece;
    }
    // Until this call mmio doesn't know how far pchNext has moved, and the next read would start
    // from the old place.
    result = mmioSetInfo(handle, &info, 0);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  WaveReadFile error: mmioSetInfo returned %x\n", unsigned(result));
        return E_FAIL;
    }
    *bytesRead = n;
    return S_OK;
}

CWaveSoundRead::~CWaveSoundRead()
{
    Close();
}

HRESULT CWaveSoundRead::Open(int resourceId, const char* name)
{
    Close();
    m_Format.clear();
    const HRESULT hr = WaveOpenFile(name, resourceId, &m_hmmio, &m_Format, &m_ckRiff);
    if (FAILED(hr))
        return hr;
    // If this fails the handle stays open until the next Open, Close or the destructor.
    return Reset();
}

HRESULT CWaveSoundRead::Reset()
{
    if (!m_hmmio)
        return E_FAIL;
    const HRESULT hr = WaveStartDataRead(m_hmmio, &m_ckData, &m_ckRiff);
    if (FAILED(hr))
    {
        // With nothing left to read, Read then reports zero bytes rather than reading from an
        // unknown position.
        m_ckData.cksize = 0;
        return hr;
    }
    // Whole blocks only: a buffer never ends in half a sample.
    const WORD block = reinterpret_cast<const WAVEFORMATEX*>(m_Format.data())->nBlockAlign;
    m_ckData.cksize -= m_ckData.cksize % block;
    return S_OK;
}

// The end of the data is not an error: the result is S_OK with `*bytesRead` 0. A failure also
// leaves it 0.
HRESULT CWaveSoundRead::Read(unsigned size, BYTE* buffer, unsigned* bytesRead)
{
    *bytesRead = 0;
    if (!m_hmmio)
        return E_FAIL;
    if (m_ckData.cksize == 0)
        return S_OK;
    return WaveReadFile(m_hmmio, size, buffer, &m_ckData, bytesRead);
}

HRESULT CWaveSoundRead::Close()
{
    if (m_hmmio)
        mmioClose(m_hmmio, 0);
    // Clearing the handle lets Close run repeatedly, as Open and the destructor both call it.
    // m_Format is kept, so GetFormat still answers afterwards.
    m_hmmio = nullptr;
    return S_OK;
}

// Gives all zeros when no format has been read. Only the fixed header is copied: cbSize may be
// non-zero, but the extra bytes it counts do not follow in `out`.
WAVEFORMATEX* CWaveSoundRead::GetFormat(WAVEFORMATEX* out)
{
    std::memset(out, 0, sizeof(WAVEFORMATEX));
    if (m_Format.size() >= sizeof(WAVEFORMATEX))
        std::memcpy(out, m_Format.data(), sizeof(WAVEFORMATEX));
    return out;
}
