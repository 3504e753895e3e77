// One music file of any format the system's DirectShow renders, played through a
// filter graph. A worker thread waits for the graph's events, rewinds it at the end
// and either lets it run again (looping) or stops it. Files only.
//
// Muting also pauses a playing graph (nothing is decoded while muted) and the graph
// still counts as playing; unmuting runs it on from there.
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
};
