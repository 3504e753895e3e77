// The renderer's log: every component reports through LogPrint into g_Log, which
// keeps the run's text in memory and writes each message to the log file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

// Lets the compiler check printf-style arguments against literal formats.
#if defined(__GNUC__) && defined(__MINGW_PRINTF_FORMAT)
#define VERDALMONT_PRINTF(formatIndex, firstArg)                                                             \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArg)))
#elif defined(__GNUC__)
#define VERDALMONT_PRINTF(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#else
#define VERDALMONT_PRINTF(formatIndex, firstArg)
#endif

class CLog
{
public:
    CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;
    virtual ~CLog() = default;

    virtual bool Write(const std::string& text) = 0;
    virtual bool Close() { return true; }
    virtual std::string GetText() { return std::string(); }
    virtual std::string GetFileName() { return m_FileName; }

    // Whether the next text LogPrint sends here starts a new line (and gets a stamp).
    bool IsLineStart() const { return m_bLineStart; }
    void SetLineStart(bool lineStart) { m_bLineStart = lineStart; }
    bool IsFileOpen() const { return m_bFileOpen; }

protected:
    bool m_bLineStart = true;
    bool m_bFileOpen = false;
    std::string m_FileName;
};

// Log with a memory copy of everything written and an optional file. Thread-safe:
// writes, the memory copy and the kept messages are guarded by one lock.
class CLogFile : public CLog
{
public:
    // The memory copy keeps the most recent text: when it grows past the limit the
    // oldest lines are dropped down to three quarters of it, so that a run of weeks
    // cannot exhaust memory and trimming happens rarely.
    static constexpr std::size_t kDefaultMemoryLimit = 4u * 1024u * 1024u;
    // Room past the limit for the message that is added before the oldest are dropped.
    static constexpr std::size_t kMessageHeadroom = 16u * 1024u;
    // How many files beside a log that another run writes are tried ("name (2).log" on).
    static constexpr int kMaxSideFiles = 8;

    CLogFile() = default;
    ~CLogFile() override;

    // Opens (creates or empties) the log file; false leaves the log working in memory only.
    // One process writes a log file at a time, and no run's lines are lost to another:
    // a run that replaces another passes `handOverWait` (milliseconds) and waits that
    // long for the other to let the file go, keeping the other's lines as
    // "name (previous).log"; while another run still writes the file, this one writes
    // beside it, to "name (2).log" and on.
    bool Open(const std::string& path, unsigned long handOverWait = 0);

    bool Write(const std::string& text) override;
    bool Close() override;
    std::string GetText() override;
    std::string GetFileName() override;

    // -1: unlimited, and the kept messages are written out; 0: suspended at once;
    // n > 0: n more messages, then suspended with a warning line.
    virtual void SetLinesLimit(std::int32_t limit);

    // Largest size of the memory copy in bytes (at least 1024).
    void SetMemoryLimit(std::size_t maxBytes);

private:
    void WriteThrough(const std::string& text);
    void TrimMemoryText();

    std::mutex m_Lock;
    std::FILE* m_pFile = nullptr;
    std::string m_Text;
    std::int32_t m_LinesLimit = -1;
    std::int32_t m_KeptCapacity = 10;
    std::deque<std::string> m_Kept;
    std::size_t m_MemoryLimit = kDefaultMemoryLimit;
};

// A log that only points at another one; Forward is the entry for callers that hand
// over finished texts with a few arguments of their own.
class CExternLog : public CLogFile
{
public:
    explicit CExternLog(CLog* pTarget) : m_pTarget(pTarget) {}

    // Logs `text` to the target as a plain text (never as a format).
    void Forward(int, int, int, const char* text);

private:
    CLog* m_pTarget;
};

extern CExternLog g_ExternLog;
extern CLogFile g_Log;

// Formats one message (at most 14997 characters, longer output is cut), puts the time
// stamp "hh:mm:ss:mmmm - " at the start of every line it begins, and writes it to `log`.
// Safe to call from several threads; a log's Write must not call LogPrint.
void LogPrint(CLog* log, const char* format, ...) VERDALMONT_PRINTF(2, 3);

// printf-style formatting into a new text of at most 4090 characters; longer output
// gives an empty text.
std::string FormatString(const char* format, ...) VERDALMONT_PRINTF(1, 2);

// printf-style formatting into the next of 10 rotating scratch buffers (at most 14997
// characters); the buffer is reused after 10 further calls.
const char* FormatTemp(const char* format, ...) VERDALMONT_PRINTF(1, 2);
