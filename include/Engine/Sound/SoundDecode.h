// Whole sounds decoded to PCM: the one loop every full decode goes through, and
// SoundDecode, which runs it on a worker thread while the scene loads, so that the
// sound step before the first frame only creates and fills the buffers.
#pragma once

#include "Engine/Sound/SoundRead.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Reads an open reader from its start into `out`, resized to `size` bytes, in blocks of
// at most kSoundDecodeBlock bytes. `afterBlock` (may be empty) runs after each block;
// false from it stops the decode (E_ABORT). A reader that delivers nothing before
// `size` is reached has ended early (a cut file): the rest stays silent. A reader's
// failure is returned as it is, with `out` holding what was read.
constexpr unsigned kSoundDecodeBlock = 100000;
HRESULT DecodeSound(CSoundRead& reader, unsigned size, std::vector<BYTE>& out,
                    const std::function<bool()>& afterBlock);

// Ogg sounds decoded in full on one worker thread, in the order given. The worker reads
// only bytes in memory and logs nothing: a sound it could not decode (not a resource,
// a fault in the stream, a size a sound object refuses) is left to the in-place decode
// of SoundObject::Create, which reads it again and logs what it always logged. Without
// a thread to be had nothing runs ahead (logged once) and every sound decodes in place.
class SoundDecode
{
public:
    struct Source
    {
        std::string name;
        const BYTE* data = nullptr;
        std::size_t size = 0;
    };

    // The named sounds among the program's RT_RCDATA resources; names that are none
    // are not decoded here.
    explicit SoundDecode(const std::vector<std::string>& names);
    // Sounds in memory; the bytes must outlive this object.
    explicit SoundDecode(std::vector<Source> sources);
    SoundDecode(const SoundDecode&) = delete;
    SoundDecode& operator=(const SoundDecode&) = delete;
    // Stops the worker after its current block and joins it.
    ~SoundDecode();

    bool HasWorker() const { return m_bHasWorker; }
    // Waits for the decode of `name`, calling `waiting` every kWaitStepMs meanwhile (the
    // loading screen's window stays answered), and hands its samples over, once: the
    // bytes SoundObject's own decode makes of that sound, or empty when it was not
    // decoded here. A worker that failed on it for another reason than its bytes is
    // logged here.
    std::vector<BYTE> Take(const std::string& name, const std::function<void()>& waiting = {});

    static constexpr unsigned kWaitStepMs = 20;

private:
    struct Entry
    {
        Source source;
        std::vector<BYTE> samples;
        std::string fault;
        bool done = false;
        bool taken = false;
    };

    void Start();
    void Run();
    static void Decode(Entry& entry, const std::atomic<bool>& stop);

    std::vector<Entry> m_Entries;
    std::mutex m_Lock;
    std::condition_variable m_Decoded;
    std::atomic<bool> m_bStop{false};
    bool m_bHasWorker = false;
    std::thread m_Worker;
};
