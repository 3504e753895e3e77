#include "Engine/Sound/SoundRead.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstring>

CWaveSoundRead::~CWaveSoundRead()
{
    Close();
}

HRESULT CWaveSoundRead::Open(int resourceId, const char* name)
{
    Close();
    m_Format.clear();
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
        m_hmmio = mmioOpenA(nullptr, &info, MMIO_READ);
        m_SourceSize = size;
    }
    else if (name && *name)
    {
        WIN32_FILE_ATTRIBUTE_DATA attributes = {};
        if (GetFileAttributesExA(name, GetFileExInfoStandard, &attributes))
            m_SourceSize = (std::uint64_t(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
        m_hmmio = mmioOpenA(const_cast<LPSTR>(name), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    }
    if (!m_hmmio)
    {
        LogPrint(&g_Log, "  WaveOpenFile error: mmioOpen returned NULL\n");
        return E_FAIL;
    }
    HRESULT hr = ReadMMIO();
    if (FAILED(hr))
    {
        Close();
        return hr;
    }
    return Reset();
}

HRESULT CWaveSoundRead::ReadMMIO()
{
    MMRESULT result = mmioDescend(m_hmmio, &m_ckRiff, nullptr, 0);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioDescend returned %x\n", unsigned(result));
        return E_FAIL;
    }
    if (m_ckRiff.ckid != FOURCC_RIFF || m_ckRiff.fccType != mmioFOURCC('W', 'A', 'V', 'E'))
    {
        LogPrint(&g_Log, "  ReadMMIO error: not RIFF/WAVE format\n");
        return E_FAIL;
    }
    MMCKINFO ckIn = {};
    ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
    result = mmioDescend(m_hmmio, &ckIn, &m_ckRiff, MMIO_FINDCHUNK);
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
    if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != LONG(sizeof(pcm)))
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    WORD extra = 0;
    if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM)
    {
        if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&extra), sizeof(extra)) != LONG(sizeof(extra)))
        {
            LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of WORD\n");
            return E_FAIL;
        }
    }
    // The extra count is a WORD: at most 64 KB, whatever the file says.
    m_Format.assign(sizeof(WAVEFORMATEX) + extra, 0);
    std::memcpy(m_Format.data(), &pcm, sizeof(pcm));
    reinterpret_cast<WAVEFORMATEX*>(m_Format.data())->cbSize = extra;
    if (extra &&
        mmioRead(m_hmmio, reinterpret_cast<HPSTR>(m_Format.data() + sizeof(WAVEFORMATEX)), extra) != extra)
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
        m_Format.clear();
        return E_FAIL;
    }
    result = mmioAscend(m_hmmio, &ckIn, 0);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  ReadMMIO error: mmioAscend returned %x\n", unsigned(result));
        m_Format.clear();
        return E_FAIL;
    }
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(m_Format.data());
    if (format->nBlockAlign == 0 || format->nAvgBytesPerSec == 0 || format->nChannels == 0)
    {
        LogPrint(&g_Log, "  ReadMMIO error: the format has no block size or byte rate\n");
        m_Format.clear();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CWaveSoundRead::Reset()
{
    if (!m_hmmio)
        return E_FAIL;
    if (mmioSeek(m_hmmio, m_ckRiff.dwDataOffset + sizeof(FOURCC), SEEK_SET) == -1)
    {
        LogPrint(&g_Log, "  WaveStartDataRead error: mmioSeek returned -1\n");
        return E_FAIL;
    }
    m_ckData = {};
    m_ckData.ckid = mmioFOURCC('d', 'a', 't', 'a');
    MMRESULT result = mmioDescend(m_hmmio, &m_ckData, &m_ckRiff, MMIO_FINDCHUNK);
    if (result != MMSYSERR_NOERROR)
    {
        LogPrint(&g_Log, "  WaveStartDataRead error: mmioDescend returned %x\n", unsigned(result));
        return E_FAIL;
    }
    // A data size larger than what follows in the file is cut to what is there, so
    // that no caller sizes a buffer from a number the file merely claims.
    m_DataSize = m_ckData.cksize;
    const std::uint64_t available =
        m_SourceSize > m_ckData.dwDataOffset ? m_SourceSize - m_ckData.dwDataOffset : 0;
    if (m_SourceSize && m_DataSize > available)
    {
        LogPrint(&g_Log, "  WaveStartDataRead warning: the data chunk claims %u bytes, %u are there\n",
                 unsigned(m_DataSize), unsigned(available));
        m_DataSize = static_cast<std::uint32_t>(available);
    }
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(m_Format.data());
    m_DataSize -= m_DataSize % format->nBlockAlign;
    m_Remaining = m_DataSize;
    return S_OK;
}

HRESULT CWaveSoundRead::Read(unsigned size, BYTE* buffer, unsigned* bytesRead)
{
    *bytesRead = 0;
    if (!m_hmmio)
        return E_FAIL;
    const unsigned n = std::min<unsigned>(size, m_Remaining);
    if (n == 0)
        return S_OK;
    const LONG got = mmioRead(m_hmmio, reinterpret_cast<HPSTR>(buffer), static_cast<LONG>(n));
    if (got < 0)
    {
        LogPrint(&g_Log, "  WaveReadFile error: mmioRead returned %x\n", unsigned(got));
        return E_FAIL;
    }
    if (static_cast<unsigned>(got) < n)
    {
        LogPrint(&g_Log, "  WaveReadFile error: the data ends %u bytes early\n", unsigned(m_Remaining - got));
        m_Remaining = 0;
    }
    else
        m_Remaining -= n;
    *bytesRead = static_cast<unsigned>(got);
    return S_OK;
}

HRESULT CWaveSoundRead::Close()
{
    if (m_hmmio)
        mmioClose(m_hmmio, 0);
    m_hmmio = nullptr;
    return S_OK;
}

WAVEFORMATEX* CWaveSoundRead::GetFormat(WAVEFORMATEX* out)
{
    std::memset(out, 0, sizeof(WAVEFORMATEX));
    if (m_Format.size() >= sizeof(WAVEFORMATEX))
        std::memcpy(out, m_Format.data(), sizeof(WAVEFORMATEX));
    return out;
}
