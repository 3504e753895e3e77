/*
 * Decodes Ogg sounds on one worker thread ahead of their loading, so that a load can take finished
 * samples instead of waiting for its own decode. The constructor builds the whole entry list and
 * then starts the thread, which walks the entries in order and marks them done under the lock.
 * Take waits for that mark and moves the samples out; an empty result leaves the caller to decode
 * in place. DecodeSound is the block loop that the worker shares with SoundObject's first fill.
 */
#include "Engine/Sound/SoundDecode.h"

#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

HRESULT DecodeSound(CSoundRead& reader, unsigned size, std::vector<BYTE>& out,
                    const std::function<bool()>& afterBlock)
{
    // A stream that ends early succeeds all the same: the rest of the block stays zero.
    out.assign(size, 0);
    unsigned done = 0;
    while (done < size)
    {
        unsigned got = 0;
        const HRESULT hr = reader.Read(std::min(kSoundDecodeBlock, size - done), out.data() + done, &got);
        if (FAILED(hr))
            return hr;
        // Also runs after the read that returns nothing; false gives up and leaves the partial
        // samples in out.
        if (afterBlock && !afterBlock())
            return E_ABORT;
        if (got == 0)
            break;
        done += got;
    }
    return S_OK;
}

namespace
{
std::vector<SoundDecode::Source> ResourceSources(const std::vector<std::string>& names)
{
    std::vector<SoundDecode::Source> sources;
    for (const std::string& name : names)
    {
        const BYTE* data = nullptr;
        DWORD size = 0;
        SoundDecode::Source source;
        source.name = name;
        if (FindSoundResource(0, name.c_str(), &data, &size))
        {
            source.data = data;
            source.size = size;
        }
        sources.push_back(source);
    }
    return sources;
}
} // namespace

SoundDecode::SoundDecode(const std::vector<std::string>& names) : SoundDecode(ResourceSources(names)) {}

SoundDecode::SoundDecode(std::vector<Source> sources)
{
    for (Source& source : sources)
    {
        Entry entry;
        entry.source = std::move(source);
        m_Entries.push_back(std::move(entry));
    }
    // Started last because the worker holds references into m_Entries, which must not grow from
    // here on.
    Start();
}

SoundDecode::~SoundDecode()
{
    // The worker sees the flag between blocks as well as between entries, so the join waits for
    // about one block at most.
    m_bStop = true;
    if (m_Worker.joinable())
        m_Worker.join();
}

void SoundDecode::Start()
{
    try
    {
        m_Worker = std::thread([this] { Run(); });
        m_bHasWorker = true;
    }
    catch (const std::system_error& e)
    {
        LogPrint(&g_Log, "Sounds: no thread to decode them ahead (%s); each decodes as it loads\n", e.what());
        // With no worker to set these marks, Take would wait forever.
        for (Entry& entry : m_Entries)
            entry.done = true;
    }
}

void SoundDecode::Run()
{
    for (Entry& entry : m_Entries)
    {
        if (!m_bStop)
        {
            try
            {
                Decode(entry, m_bStop);
            }
            catch (const std::exception& e)
            {
                entry.samples = std::vector<BYTE>();
                entry.fault = e.what();
            }
        }
        {
            // Entries skipped after a stop or failure are marked too. The lock publishes the
            // samples and fault written before it to Take.
            std::lock_guard<std::mutex> lock(m_Lock);
            entry.done = true;
        }
        m_Decoded.notify_all();
    }
}

// The same steps as SoundObject::Create's own: the reader's size, the sound object's
// bounds, the decode loop. What fails here is left empty for the in-place decode.
void SoundDecode::Decode(Entry& entry, const std::atomic<bool>& stop)
{
    if (!entry.source.data)
        return;
    const std::string& name = entry.source.name;
    const std::string tail = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
    if (tail == ".wav" || tail == ".WAV")
        return; // a wave's samples are copied, not decoded: nothing to gain here
    COggSoundRead reader;
    reader.SetQuiet(true);
    if (FAILED(reader.OpenMemory(entry.source.data, entry.source.size)))
        return;
    const unsigned size = reader.GetSize();
    if (size == 0 || size > SoundObject::kMaxSoundBytes)
        return;
    // Decoded aside, so a stop or a failure halfway leaves the entry empty.
    std::vector<BYTE> samples;
    if (FAILED(DecodeSound(reader, size, samples, [&stop] { return !stop; })))
        return;
    entry.samples.swap(samples);
}

std::vector<BYTE> SoundDecode::Take(const std::string& name, const std::function<void()>& waiting)
{
    // A name listed twice has two entries, and each call takes the next one.
    auto entry = std::find_if(m_Entries.begin(), m_Entries.end(),
                              [&name](const Entry& e) { return !e.taken && e.source.name == name; });
    if (entry == m_Entries.end())
        return std::vector<BYTE>();
    std::unique_lock<std::mutex> lock(m_Lock);
    while (
        !m_Decoded.wait_for(lock, std::chrono::milliseconds(kWaitStepMs), [&entry] { return entry->done; }))
    {
        // Unlocked so that the worker can mark entries while the callback runs.
        lock.unlock();
        if (waiting)
            waiting();
        lock.lock();
    }
    entry->taken = true;
    if (!entry->fault.empty())
        LogPrint(&g_Log, "Sound %.200s: decoding ahead failed (%.200s); it decodes as it loads\n",
                 name.c_str(), entry->fault.c_str());
    return std::move(entry->samples);
}
