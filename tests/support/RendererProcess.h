// Starting the real renderer from a test and talking to it as Windows and the settings
// program do: its window, its log, its settings in the registry, its pictures.
#pragma once

#include "EntryLimit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace RendererProcess
{
// The renderer the build made, as a Windows path.
std::string RendererPath();

// One started renderer; the handle is closed (and the process ended when still
// running) when the object goes away. A screensaver run ended so cannot give back the
// system's "a screensaver is running" flag, which would rest every wallpaper the
// session starts later: the run gives it back for it.
class CRun
{
public:
    // Starts the renderer with `arguments` in `folder` (the current folder of the run).
    // With `loadingShots` the loading screen is kept as pictures in that folder. A
    // `program` names a copy of the renderer to start instead (its Windows path).
    CRun(const std::string& arguments, const std::string& folder, bool loadingShots = false,
         const std::string& program = std::string());
    ~CRun();
    CRun(const CRun&) = delete;
    CRun& operator=(const CRun&) = delete;

    bool Started() const { return m_Info.hProcess != nullptr; }
    DWORD Id() const { return m_Info.dwProcessId; }
    HANDLE Handle() const { return m_Info.hProcess; }
    bool IsRunning() const;
    // The exit code after waiting up to `milliseconds`; STILL_ACTIVE when still running.
    // The waits below take the time the entry has left unless given less.
    DWORD WaitExit(DWORD milliseconds = EntryLimit::Remaining()) const;
    // The device window of this process (waits up to `milliseconds` for it).
    HWND Window(DWORD milliseconds = EntryLimit::Remaining()) const;
    // A window of this process of the class `className` (with `visibleOnly`, a visible
    // one), waiting up to `milliseconds` while the run lasts; null when none came.
    HWND WindowOfClass(const char* className, bool visibleOnly,
                       DWORD milliseconds = EntryLimit::Remaining()) const;
    // Posts a key press to the window.
    void PressKey(WPARAM key) const;
    // Presses `key` every half second until the run ends; the exit code.
    DWORD PressUntilExit(WPARAM key, DWORD milliseconds = EntryLimit::Remaining()) const;
    // Posts a message to the device window; a failure says what was found instead.
    testing::AssertionResult Post(UINT message, WPARAM wParam, LPARAM lParam) const;
    // Waits until the run has drawn its first frame (the log says so).
    bool WaitFirstFrame(DWORD milliseconds = EntryLimit::Remaining()) const;
    // Waits for a long run to end while it shows that it still draws: the next of
    // `pictures` (files in `folder`, in the order the run saves them) appearing, its log
    // growing, or its drawing thread working. The exit code; STILL_ACTIVE when the run
    // showed none of these for a while (kStallSeconds in the source) or the entry's
    // limit came, with `*pWhy` saying what the wait waited for.
    DWORD WaitExitWhileDrawing(const std::string& folder, const std::vector<std::string>& pictures,
                               std::string* pWhy) const;
    // Tells the run that the monitor went off (false) or came on (true) as the system
    // does: a PBT_POWERSETTINGCHANGE whose setting record lies in the run's memory.
    // Fails, saying which step did, when there is no window, the record could not be
    // placed there or the window did not answer.
    testing::AssertionResult SendMonitorPower(bool on) const;
    // The window's class, process and thread, for a failure's message.
    std::string DescribeWindow(HWND window) const;
    // What the run has instead of its device window: whether it runs, and the classes
    // of its top-level windows.
    std::string DescribeMissingWindow() const;

private:
    bool m_bScreensaver = false;
    PROCESS_INFORMATION m_Info = {};
};

// Takes the resource `name` out of a copy of a program: the copy no longer finds it by
// that name; false (with the reason in `error`) when it is missing or cannot be removed.
bool RemoveDataResource(const std::string& program, const char* name, std::string* error);

// The log every renderer run writes, and its text.
std::string LogPath();
std::string ReadLog();
void DeleteLog();
// Waits until the log holds `text`; false after `milliseconds`.
bool WaitForLog(const std::string& text, DWORD milliseconds = EntryLimit::Remaining());
// How often the log holds `text`, and a wait until it holds it at least `count` times.
// Counts, not positions: a closing run may still write at the end of the log a new run
// has started again from the beginning.
int CountInLog(const std::string& text);
bool WaitForLogCount(const std::string& text, int count, DWORD milliseconds = EntryLimit::Remaining());
// The positions of `lines` in the log, in order; fails (returns false) when one is
// missing or comes before the one listed ahead of it.
bool LogHasInOrder(const std::string& log, const std::vector<std::string>& lines, std::string* pMissing);

// Renderer processes running now (any started by anyone).
int CountRenderers();
// The ids of the processes running now from a program file named `file`; false when
// the process list cannot be read.
bool ProcessesNamed(const char* file, std::vector<DWORD>* ids);
// A top-level window of class `className` of the process `process` (a visible one
// when `visibleOnly`), or null.
HWND TopWindowOf(DWORD process, const char* className, bool visibleOnly);

// The settings key of the renderer and the maker's key.
extern const char* const kSettingsKey;
extern const char* const kMakerKey;
// Also removes the values a test (or a tuning editor's Escape) saved for the renderer, so
// that no run reads what an earlier test left in the session's per-user folder.
void ClearSettings();
// The renderer reads the values the tuning editor saved in the per-user folder over its
// shipped ones: lines of that file's form. An empty text removes the file.
void WriteSavedValues(const std::string& text);
void WriteSetting(const char* key, const char* name, const std::string& text);
std::string ReadSetting(const char* key, const char* name);
void DeleteSetting(const char* key, const char* name);

// My Pictures and the screenshots the P key leaves there.
std::string PicturesFolder();
void DeleteScreenshots();

// A JPEG's pixels as 0xFFRRGGBB, read through the shared test device.
struct Image
{
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint32_t> data;
    std::uint32_t At(UINT x, UINT y) const { return data[y * width + x]; }
};
// With `keepAs`, the picture is also kept as that PNG file in the current folder (the
// test's build output), for a person to look at.
Image LoadImage(const std::string& path, const std::string& keepAs = std::string());
// Brightest channel sum of the rectangle, and the count of its pixels brighter than
// `threshold` (per channel sum).
int CountBright(const Image& image, int left, int top, int right, int bottom, int threshold);
// The left- and rightmost columns in the band whose pixels exceed `threshold`.
bool BrightExtent(const Image& image, int left, int top, int right, int bottom, int threshold, int* pFirst,
                  int* pLast);
} // namespace RendererProcess
