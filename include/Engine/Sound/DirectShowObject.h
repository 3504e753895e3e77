// One music file of any format the system's DirectShow renders, played through a
// filter graph. A worker thread waits for the graph's events, rewinds it at the end
// and either lets it run again (looping) or stops it. Files only.
//
// Muting also pauses a playing graph (nothing is decoded while muted) and the graph
// still counts as playing; unmuting runs it on from there. A graph that is not heard
// can also give up its output altogether (the graph's audio renderer keeps a sound
// device and its mixing thread for as long as it exists) and be built again where it
// was.
#pragma once

#include "Engine/Sound/SoundThread.h"

#include <windows.h>

#include <dshow.h>

#include <atomic>
#include <string>

enum DirectShowState
{
    DirectShowNone = 0,
    DirectShowStopped = 1,
    DirectShowPlaying = 2,
    DirectShowPaused = 3,
};

class DirectShowObject : public CThreadImpl<DirectShowObject>
{
public:
    DirectShowObject() = default;
    ~DirectShowObject() override;

    bool Init();
    bool Open(const std::string& path);
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool ResumePlay();
    bool Rewind();
    float GetDuration();
    float GetPosition();
    bool SetVolume(int percent);
    int GetVolume();
    void ToggleMute();
    bool IsPlaying() const { return m_State.load() == DirectShowPlaying || m_bHeld.load(); }
    // Muted while playing: paused, and run on by the unmute.
    bool IsHeld() const { return m_bHeld.load(); }
    int GetState() const { return m_State.load(); }
    void Release();
    // Not heard (muted, paused or stopped): the graph and its worker go, its file,
    // place, volume and whether it was held are kept, and it still counts as playing
    // when it did. False, with nothing done, while it is heard.
    bool ReleaseDevice();
    // Builds the graph again from the file and cues it where it was: held or paused
    // as before, muted or at its volume. False (logged) when the file no longer opens;
    // the track has then ended.
    bool RestoreDevice();
    bool IsDeviceReleased() const { return m_bReleased; }

    DWORD Run();

private:
    IGraphBuilder* m_pGraphBuilder = nullptr;
    IMediaControl* m_pMediaControl = nullptr;
    IMediaPosition* m_pMediaPosition = nullptr;
    IMediaEvent* m_pMediaEvent = nullptr;
    IBasicAudio* m_pBasicAudio = nullptr;
    int m_SavedVolume = 0;
    bool m_bMuted = false;
    std::atomic<bool> m_bLoop{false};
    std::atomic<bool> m_bHeld{false};
    std::atomic<int> m_State{DirectShowNone};
    bool m_bComInitialised = false;
    std::string m_strPath;
    // Kept while the graph is released.
    bool m_bReleased = false;
    int m_ReleasedState = DirectShowNone;
    float m_fReleasedPosition = 0.0f;
    float m_fReleasedDuration = 0.0f;
    int m_ReleasedVolume = 0;
};
