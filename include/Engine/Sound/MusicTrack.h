// One music track: whichever player could open its sound (a static sound object,
// an Ogg stream, a DirectShow graph) behind one face, with its volume range.
#pragma once

#include <memory>
#include <string>

class BassLibrary;

enum MusicTrackKind
{
    MusicTrackSound = 0,
    MusicTrackOgg = 1,
    MusicTrackDirectShow = 2,
};

struct MusicTrackInfo
{
    std::string name;
    int resourceId = 0;
    int kind = MusicTrackOgg;
    int minimumVolume = 0;
    int maximumVolume = 100;
};

// What a track asks of the player that holds its sound.
class IMusicTrackPlayer
{
public:
    virtual ~IMusicTrackPlayer() = default;
    virtual void Play(bool loop) = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() = 0;
    virtual void SetVolume(int percent) = 0;
    virtual void ToggleMute() = 0;
    virtual float GetPosition() = 0;
    virtual float GetDuration() = 0;
    // The process's sound device is about to close (false: this player cannot let it
    // go now, as while it is heard) and is open again. Players that hold nothing of
    // it have nothing to do.
    virtual bool ReleaseDevice() { return true; }
    virtual bool RestoreDevice() { return true; }
};

class MusicTrack
{
public:
    explicit MusicTrack(std::unique_ptr<IMusicTrackPlayer> player) : m_pPlayer(std::move(player)) {}
    // Opens the track's sound as a stream of the outside audio library when one is
    // given and usable, else (or when it cannot) with the player of its kind; null
    // when nothing can open it.
    static std::unique_ptr<MusicTrack> Open(const MusicTrackInfo& info, const BassLibrary* bass = nullptr);

    void Play(bool loop);
    void Stop();
    bool IsPlaying();
    // Maps percent into the range, remembers and sends it.
    void SetVolume(int percent);
    int GetVolume() const { return m_Volume; }
    void SetRange(int minimum, int maximum);
    int GetMinimum() const { return m_Minimum; }
    int GetMaximum() const { return m_Maximum; }
    void ToggleMute();
    float GetPosition();
    float GetDuration();
    bool ReleaseDevice() { return !m_pPlayer || m_pPlayer->ReleaseDevice(); }
    bool RestoreDevice() { return !m_pPlayer || m_pPlayer->RestoreDevice(); }
    void Release();
    IMusicTrackPlayer* GetPlayer() const { return m_pPlayer.get(); }
    // The file or resource name it was opened from, for the log.
    const std::string& GetName() const { return m_Name; }

private:
    std::unique_ptr<IMusicTrackPlayer> m_pPlayer;
    std::string m_Name;
    int m_Minimum = 0;
    int m_Maximum = 100;
    int m_Volume = 100;
};
