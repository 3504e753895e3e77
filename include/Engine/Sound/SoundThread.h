// Worker threads of the sound players. A worker is parked on an event and woken by
// its owner; it is ended by a stop event and joined, never suspended or terminated
// from outside, so that it cannot be stopped while it holds a lock or the heap.
#pragma once

#include <windows.h>

template <int N> class CThreadT
{
public:
    virtual HANDLE GetHandle() { return m_hThread; }
    virtual ~CThreadT()
    {
        if (m_hThread)
            CloseHandle(m_hThread);
    }

protected:
    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
};

// T provides `DWORD Run()`. The thread starts at the first Resume (never during
// construction, when T is not complete yet). T's destructor must call StopThread
// before its own members go.
template <class T, class Base = CThreadT<1>> class CThreadImpl : public Base
{
public:
    CThreadImpl()
    {
        m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~CThreadImpl() override
    {
        StopThread();
        CloseHandle(m_hWake);
        CloseHandle(m_hStop);
    }
    CThreadImpl(const CThreadImpl&) = delete;
    CThreadImpl& operator=(const CThreadImpl&) = delete;

    // Starts the thread the first time, wakes a parked one afterwards.
    void Resume()
    {
        if (!this->m_hThread && !m_bStopped)
            this->m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, &this->m_dwThreadId);
        else
            SetEvent(m_hWake);
    }
    // Asks the thread to end and waits for it. Idempotent.
    void StopThread()
    {
        m_bStopped = true;
        SetEvent(m_hStop);
        if (this->m_hThread && GetCurrentThreadId() != this->m_dwThreadId)
            WaitForSingleObject(this->m_hThread, INFINITE);
    }
    // After StopThread: the next Resume starts a new thread.
    void RearmThread()
    {
        StopThread();
        if (this->m_hThread)
            CloseHandle(this->m_hThread);
        this->m_hThread = nullptr;
        this->m_dwThreadId = 0;
        ResetEvent(m_hStop);
        ResetEvent(m_hWake);
        m_bStopped = false;
    }
    bool IsThreadRunning() const
    {
        return this->m_hThread && WaitForSingleObject(this->m_hThread, 0) == WAIT_TIMEOUT;
    }

protected:
    // Called by the thread itself: waits until woken (true) or asked to stop (false).
    bool Park()
    {
        HANDLE handles[2] = {m_hStop, m_hWake};
        return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    }
    // Sleeps `ms`; false when asked to stop meanwhile.
    bool SleepUnlessStopped(DWORD ms) { return WaitForSingleObject(m_hStop, ms) == WAIT_TIMEOUT; }
    bool StopRequested() const { return WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0; }
    HANDLE GetStopEvent() const { return m_hStop; }

private:
    static DWORD WINAPI ThreadProc(LPVOID self)
    {
        return static_cast<T*>(static_cast<CThreadImpl*>(self))->Run();
    }
    HANDLE m_hWake = nullptr;
    HANDLE m_hStop = nullptr;
    bool m_bStopped = false;
};
