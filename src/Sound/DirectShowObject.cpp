/*
 * Plays a media file through a DirectShow filter graph. Init builds the graph, Open renders a file
 * into it, and Play, Stop, Pause and ResumePlay drive it, in that order of need. A worker thread
 * in Run waits for the graph's events and either loops the track or marks it stopped, so the state
 * is shared between the two threads. ReleaseDevice takes an idle graph apart after noting its
 * position, duration, volume and state, and RestoreDevice rebuilds it from them. Muting pauses a
 * playing graph, and the held flag marks such a track as one to run again when unmuted.
 */
#include "Engine/Sound/DirectShowObject.h"

#include "Engine/Sound/SoundDevice.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFile.h"

namespace
{
template <class T> void ReleaseAndClear(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}
} // namespace

DirectShowObject::~DirectShowObject()
{
    // The interfaces have to be released before CoUninitialize, which ends COM for this thread's
    // initialisation.
    if (IsPlaying())
        Stop();
    Release();
    if (m_bComInitialised)
        CoUninitialize();
}

bool DirectShowObject::Init()
{
    if (m_State != DirectShowNone)
        return true;
    // Each successful CoInitializeEx needs exactly one CoUninitialize. The flag keeps it to one
    // pair however often the graph is rebuilt, and stays false if the call fails, for example
    // because the thread already uses another threading model.
    if (!m_bComInitialised)
        m_bComInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraphBuilder));
    if (FAILED(hr))
    {
        m_pGraphBuilder = nullptr;
        LogPrint(&g_Log, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", unsigned(hr));
        return false;
    }
    struct Query
    {
        REFIID iid;
        void** out;
        const char* message;
    };
    const Query queries[] = {
        {IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl),
         "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n"},
        {IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent),
         "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n"},
        {IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition),
         "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n"},
        {IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio),
         "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n"},
    };
    for (const Query& query : queries)
    {
        hr = m_pGraphBuilder->QueryInterface(query.iid, query.out);
        // A missing interface does not fail Init. Its pointer stays null, and the methods that
        // need it test for that: without IBasicAudio, for instance, SetVolume returns false but
        // the track can still play.
        if (FAILED(hr))
        {
            *query.out = nullptr;
            LogPrint(&g_Log, query.message, unsigned(hr));
        }
    }
    m_State = DirectShowStopped;
    return true;
}

bool DirectShowObject::Open(const std::string& path)
{
    if (!m_pGraphBuilder)
        return false;
    // Files only: the graph would also open a device or a URL, and block on it.
    if (!IsRegularUserFile(path, "DirectShowObject"))
    {
        LogPrint(&g_Log, "m_pGraphBuilder->RenderFile FAILED: %x\n", unsigned(E_INVALIDARG));
        return false;
    }
    wchar_t wide[MAX_PATH + 1] = {};
    // The length -1 converts the terminating zero as well. A path too long for the buffer makes
    // the call return 0, so it is refused and not cut short.
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH + 1) == 0)
    {
        LogPrint(&g_Log, "m_pGraphBuilder->RenderFile FAILED: %x\n",
                 unsigned(HRESULT_FROM_WIN32(GetLastError())));
        return false;
    }
    HRESULT hr = m_pGraphBuilder->RenderFile(wide, nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pGraphBuilder->RenderFile FAILED: %x\n", unsigned(hr));
        return false;
    }
    // Remembered only once the file has rendered; RestoreDevice opens this path again.
    m_strPath = path;
    // A file with a video stream would otherwise show a window of its own when the graph runs. The
    // interface is needed only for this setting and is released at once.
    IVideoWindow* window = nullptr;
    if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window))) &&
        window)
    {
        window->put_AutoShow(OAFALSE);
        window->Release();
    }
    return true;
}

bool DirectShowObject::Play(bool loop)
{
    // The rebuild comes first because the rest of the method works on the graph's interfaces,
    // which are null while the device is released.
    if (m_bReleased)
        RestoreDevice();
    if (!m_pMediaControl)
        return false;
    // Stop also rewinds, so playing a track that is already playing starts it over.
    if (IsPlaying())
        Stop();
    if (m_bMuted)
    {
        // Cued at the start and run by the unmute.
        if (!Pause())
            return false;
        // Set after Pause, which clears it. ToggleMute runs the graph later because of this flag.
        m_bHeld = true;
    }
    else
    {
        HRESULT hr = m_pMediaControl->Run();
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "m_pMediaControl->Run FAILED: %x\n", unsigned(hr));
            return false;
        }
        m_State = DirectShowPlaying;
    }
    // Set before the worker is resumed, since the worker reads it when the track completes.
    m_bLoop = loop;
    Resume();
    return true;
}

bool DirectShowObject::Stop()
{
    if (m_bReleased)
    {
        // Built again at its start when it is next played.
        m_bHeld = false;
        // With no graph to stop, only the notes change: RestoreDevice will then build the graph at
        // position 0 and leave it stopped.
        m_ReleasedState = DirectShowStopped;
        m_fReleasedPosition = 0.0f;
        return true;
    }
    if (!m_pMediaControl)
        return false;
    // Cleared even when the track is already stopped, so that a later unmute cannot start it.
    m_bHeld = false;
    if (m_State == DirectShowStopped)
        return true;
    HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
        return false;
    }
    // Stopping a graph leaves its position where it was; without the rewind the next Run would go
    // on from there.
    Rewind();
    m_State = DirectShowStopped;
    return true;
}

bool DirectShowObject::Pause()
{
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pMediaControl->Pause FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_State = DirectShowPaused;
    // A pause asked for by the caller overrides the one made by muting, so unmuting leaves the
    // track paused. Code that pauses for the mute sets the flag again afterwards.
    m_bHeld = false;
    return true;
}

bool DirectShowObject::ResumePlay()
{
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pMediaControl->Run FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_State = DirectShowPlaying;
    m_bHeld = false;
    return true;
}

bool DirectShowObject::Rewind()
{
    if (!m_pMediaPosition)
        return false;
    HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(hr));
    return true;
}

float DirectShowObject::GetDuration()
{
    // No graph exists while the device is released, so the value noted by ReleaseDevice answers.
    if (m_bReleased)
        return m_fReleasedDuration;
    REFTIME seconds = 0.0;
    if (!m_pMediaPosition)
        return 0.0f;
    HRESULT hr = m_pMediaPosition->get_Duration(&seconds);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pMediaPosition->get_Duration FAILED: %x\n", unsigned(hr));
        return 0.0f;
    }
    return static_cast<float>(seconds);
}

float DirectShowObject::GetPosition()
{
    if (m_bReleased)
        return m_fReleasedPosition;
    REFTIME seconds = 0.0;
    if (!m_pMediaPosition)
        return 0.0f;
    HRESULT hr = m_pMediaPosition->get_CurrentPosition(&seconds);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", unsigned(hr));
        return 0.0f;
    }
    return static_cast<float>(seconds);
}

bool DirectShowObject::SetVolume(int percent)
{
    // While muted, the new volume goes where ToggleMute will look for it; otherwise it goes
    // straight to the value RestoreDevice applies.
    if (m_bReleased)
    {
        (m_bMuted ? m_SavedVolume : m_ReleasedVolume) = percent;
        return true;
    }
    if (!m_pBasicAudio)
        return false;
    // The graph stays silent, and only the volume that unmuting will bring back changes.
    if (m_bMuted)
    {
        m_SavedVolume = percent;
        return true;
    }
    HRESULT hr = m_pBasicAudio->put_Volume(VolumeToDecibels(percent));
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

int DirectShowObject::GetVolume()
{
    if (!m_pBasicAudio)
        return 0;
    long db = 0;
    HRESULT hr = m_pBasicAudio->get_Volume(&db);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pBasicAudio->get_Volume FAILED: %x\n", unsigned(hr));
        // A failed read counts as 0 dB, which is full volume, whereas a missing audio interface
        // gives 0 percent.
        db = 0;
    }
    return DecibelsToVolume(static_cast<int>(db));
}

// Muting saves the volume, silences the graph and pauses it if it was playing. The track is held
// only if that pause succeeded, so one the caller had already paused stays paused after unmuting.
void DirectShowObject::ToggleMute()
{
    if (m_bReleased)
    {
        // Only the switch moves; the graph takes it when it is built again.
        if (m_bMuted)
            m_ReleasedVolume = m_SavedVolume;
        else
            m_SavedVolume = m_ReleasedVolume;
        m_bMuted = !m_bMuted;
        return;
    }
    HRESULT hr = S_OK;
    if (m_bMuted)
    {
        m_bMuted = false;
        if (m_pBasicAudio)
            hr = m_pBasicAudio->put_Volume(VolumeToDecibels(m_SavedVolume));
    }
    else
    {
        // Read before the graph is silenced, or the silence itself would be saved as the volume to
        // return to.
        m_SavedVolume = GetVolume();
        if (m_pBasicAudio)
            hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
        m_bMuted = true;
    }
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
    // A muted graph does not decode: it pauses where it is and runs on when unmuted.
    if (m_bMuted && m_State == DirectShowPlaying)
        m_bHeld = Pause();
    else if (!m_bMuted && m_bHeld)
        ResumePlay();
}

void DirectShowObject::Release()
{
    // The worker waits on the graph's event and calls its interfaces, so it has to end before they
    // are released.
    StopThread();
    ReleaseAndClear(m_pBasicAudio);
    ReleaseAndClear(m_pMediaPosition);
    ReleaseAndClear(m_pMediaEvent);
    ReleaseAndClear(m_pMediaControl);
    ReleaseAndClear(m_pGraphBuilder);
    // This state is what lets Init build a new graph.
    m_State = DirectShowNone;
}

bool DirectShowObject::ReleaseDevice()
{
    if (m_bReleased || m_State == DirectShowNone)
        return true;
    // A playing track keeps its device. One held by muting is in the paused state, so it can be
    // released, and its held flag survives for RestoreDevice.
    if (m_State == DirectShowPlaying)
        return false;
    // These are read while the interfaces still exist and before the released flag is set, after
    // which the getters would return the old notes.
    m_fReleasedPosition = GetPosition();
    m_fReleasedDuration = GetDuration();
    // A muted graph reports its silenced volume, so the saved one is noted instead.
    m_ReleasedVolume = m_bMuted ? m_SavedVolume : GetVolume();
    // Copied now because Release resets the state.
    m_ReleasedState = m_State;
    // The graph is stopped before it goes, so that its renderer lets the device go at once.
    if (m_pMediaControl)
        m_pMediaControl->Stop();
    Release();
    // Release has stopped the worker; it is made ready here for the next Resume, from Play or
    // RestoreDevice.
    RearmThread();
    m_bReleased = true;
    return true;
}

bool DirectShowObject::RestoreDevice()
{
    if (!m_bReleased)
        return true;
    // Cleared first so that the other methods address the new graph. It stays cleared if the
    // rebuild fails, so the rebuild is not tried again.
    m_bReleased = false;
    // Kept in a local because Pause clears the flag; it is put back once the new graph is cued.
    const bool held = m_bHeld.load();
    m_bHeld = false;
    if (!Init() || !Open(m_strPath))
    {
        LogPrint(&g_Log, "DirectShowObject: %.200s could not be opened again; the track has ended\n",
                 m_strPath.c_str());
        return false;
    }
    // A new graph already starts at 0, so only a later position needs a seek.
    if (m_pMediaPosition && m_fReleasedPosition > 0.0f)
    {
        const HRESULT hr = m_pMediaPosition->put_CurrentPosition(m_fReleasedPosition);
        if (FAILED(hr))
            LogPrint(&g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(hr));
    }
    if (m_pBasicAudio)
        m_pBasicAudio->put_Volume(m_bMuted ? DSBVOLUME_MIN : VolumeToDecibels(m_ReleasedVolume));
    // A paused or held track is cued again at its old position, while a stopped one waits for Play
    // in the stopped state that Init set.
    if (held || m_ReleasedState == DirectShowPaused)
    {
        if (!Pause())
            return false;
        m_bHeld = held;
        // The worker waits for the new graph's end.
        Resume();
    }
    return true;
}

DWORD DirectShowObject::Run()
{
    if (!m_pMediaEvent)
        return 1;
    OAEVENT eventHandle = 0;
    if (FAILED(m_pMediaEvent->GetEventHandle(&eventHandle)))
        return 1;
    // The graph's event and our stop event: the worker is ended by the owner's stop
    // request, never from outside while it is inside the graph.
    HANDLE handles[2] = {GetStopEvent(), reinterpret_cast<HANDLE>(eventHandle)};
    for (;;)
    {
        // If both events are signalled, the wait reports the lower index, so a stop request in
        // slot 0 wins over the graph. A failed wait ends the worker too.
        DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0 + 1)
            return 0;
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // One signal can stand for several queued events, so the queue is drained. The timeout of
        // 0 makes GetEvent fail as soon as it is empty, which ends the loop.
        while (SUCCEEDED(m_pMediaEvent->GetEvent(&code, &p1, &p2, 0)))
        {
            // The parameters may own memory and are not used below, so they are freed for every
            // event, whatever its code.
            m_pMediaEvent->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE)
            {
                // A graph that completes stays in its running state, so seeking to 0 is enough to
                // make a looping track play on without another Run.
                if (m_pMediaPosition)
                {
                    HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
                    if (FAILED(hr))
                        LogPrint(&g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(hr));
                }
                // Without looping the graph is stopped here, unless the state already says
                // stopped.
                if (!m_bLoop && m_pMediaControl && m_State != DirectShowStopped)
                {
                    HRESULT hr = m_pMediaControl->Stop();
                    if (FAILED(hr))
                        LogPrint(&g_Log, "m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
                    else
                    {
                        Rewind();
                        m_State = DirectShowStopped;
                    }
                }
            }
            else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_ERRORABORTEX)
            {
                // An aborted graph plays no more: say so instead of claiming to play.
                LogPrint(&g_Log, "DirectShowObject: the graph aborted with event %x\n", unsigned(code));
                // Only the state changes: the worker keeps waiting until its stop event is set.
                m_State = DirectShowStopped;
            }
        }
    }
}
