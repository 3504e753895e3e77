// Clocks of the renderer. All animation runs on one global clock (GetGlobalTimer),
// advanced once per presented frame and paused while nothing is shown; objects read it
// through local timers that may run faster, slower or backwards.
//
// Times are seconds in double precision, and raw tick counts are 64-bit, so that a
// wallpaper running for weeks keeps millisecond resolution and never wraps. Speeds
// are single precision.
#pragma once

#include <atomic>
#include <cstdint>

class CTimer
{
public:
    virtual ~CTimer() = default;

    virtual void SetSpeed(float) {}
    virtual double GetSpeed() { return 0.0; }
    // Called once per frame on the global clock.
    virtual void Update() {}
    virtual double GetTime() = 0;
    virtual void SetTime(double) {}
    // Length of the last frame.
    virtual double GetElapsedTime() { return 0.0; }
    virtual double GetAverageFrameTime() { return 0.0; }
    virtual void SetElapsedTime(double) {}
    virtual void Pause() {}
    virtual void Resume() {}
};

// Raw clock on the multimedia timer (timeGetTime at the smallest period).
class CMultimediaTimer : public CTimer
{
public:
    CMultimediaTimer();

    void SetSpeed(float speed) override;
    double GetTime() override;
    void SetTime(double time) override;

    // Extends a 32-bit millisecond reading to 64 bits, given the previous extended
    // reading; correct across wraps as long as readings are less than 49.7 days apart.
    static std::int64_t ExtendTicks(std::int64_t previous, std::uint32_t raw);

private:
    std::int64_t ReadTicks();

    std::int64_t m_StartTick = 0;
    unsigned m_Period = 1;
    double m_BaseTime = 0.0;
    float m_Speed = 1.0f;
    std::int64_t m_LastTick = 0;
};

// Raw clock on the high-resolution performance counter.
class CQueryPerformanceTimer : public CTimer
{
public:
    CQueryPerformanceTimer();

    double GetTime() override;
    void SetTime(double time) override;

private:
    static std::int64_t ReadCounter();

    std::int64_t m_StartCount = 0;
    std::int64_t m_Frequency = 1;
    double m_SecondsPerCount = 1.0;
    double m_BaseTime = 0.0;
};

// Deterministic global clock of the testing mode: each Update adds one fixed step,
// set through SetSpeed.
class CGlobalDebugTimer : public CTimer
{
public:
    void SetSpeed(float step) override { m_Step = step; }
    void Update() override
    {
        m_Time.store(m_Time.load(std::memory_order_relaxed) + m_Step, std::memory_order_relaxed);
    }
    double GetTime() override { return m_Time.load(std::memory_order_relaxed); }
    void SetTime(double time) override { m_Time.store(time, std::memory_order_relaxed); }
    double GetElapsedTime() override { return m_Step; }

private:
    double m_Step = static_cast<double>(0.01f);
    // Read from other threads (through their local timers) while the main thread updates.
    std::atomic<double> m_Time{0.0};
};

// Real global clock over a raw clock held by value. While paused, Update does nothing
// and the paused interval never enters the time.
template <class InnerClock> class CGlobalRealTimer : public CTimer
{
public:
    CGlobalRealTimer() { m_LastInnerTime = m_Inner.GetTime(); }

    void SetSpeed(float speed) override { m_Speed = speed; }
    double GetSpeed() override { return m_Speed; }

    void Update() override
    {
        if (m_bPaused)
            return;
        double reading = m_Inner.GetTime();
        ++m_FrameCount;
        m_Elapsed = (reading - m_LastInnerTime) * m_Speed;
        m_LastInnerTime = reading;
        m_Time.store(m_Time.load(std::memory_order_relaxed) + m_Elapsed, std::memory_order_relaxed);
    }

    double GetTime() override { return m_Time.load(std::memory_order_relaxed); }

    void SetTime(double time) override
    {
        m_Time.store(time, std::memory_order_relaxed);
        m_AverageBase = time;
        m_Elapsed = 0.0;
        m_LastInnerTime = m_Inner.GetTime();
        m_FrameCount = 0;
    }

    double GetElapsedTime() override { return m_Elapsed; }
    void SetElapsedTime(double elapsed) override { m_Elapsed = elapsed; }

    // The time only advances in Updates outside pauses, and frames are only counted
    // there, so the average needs no correction for pauses.
    double GetAverageFrameTime() override
    {
        if (m_FrameCount == 0)
            return 0.0;
        return (m_Time.load(std::memory_order_relaxed) - m_AverageBase) / m_FrameCount;
    }

    void Pause() override
    {
        m_bPaused = true;
        m_Elapsed = 0.0;
    }

    // Also skips anything since the last Update when called without Pause.
    void Resume() override
    {
        m_bPaused = false;
        m_LastInnerTime = m_Inner.GetTime();
    }

private:
    double m_Speed = 1.0;
    std::atomic<double> m_Time{0.0};
    double m_LastInnerTime = 0.0;
    double m_Elapsed = 0.0;
    InnerClock m_Inner;
    bool m_bPaused = false;
    std::uint32_t m_FrameCount = 0;
    double m_AverageBase = 0.0;
};

// Per-object clock over a source clock (usually the global one). Every read advances
// it by the source's progress times its speed; it stops when the source stops.
class CLocalTimer : public CTimer
{
public:
    CLocalTimer(float speed, double startTime, CTimer* pSource);

    // Counts the interval so far with the old speed before changing it.
    void SetSpeed(float speed) override;
    double GetSpeed() override { return m_Speed; }
    double GetTime() override;
    void SetTime(double time) override;
    double GetElapsedTime() override;
    double GetAverageFrameTime() override;

protected:
    float m_Speed;
    double m_Time;
    double m_LastSourceTime = 0.0;
    CTimer* m_pSource;
};

// Local clock whose speed change applies to the whole interval since its last read.
class CAdjustableLocalTimer : public CLocalTimer
{
public:
    explicit CAdjustableLocalTimer(CTimer* pSource) : CLocalTimer(1.0f, 0.0, pSource) {}

    void SetSpeed(float speed) override { m_Speed = speed; }
    double GetAverageFrameTime() override { return 0.0; }

    void AddTime(double seconds) { m_Time += seconds; }
};

// 1 once the testing mode asked for the deterministic clock; set before the first
// GetGlobalTimer call, never cleared.
extern int g_DebugTimerEnabled;

void EnableDebugTimer();
bool IsDebugTimerEnabled();

// The global clock, created on first use and kept to the end of the process.
CTimer* GetGlobalTimer();
