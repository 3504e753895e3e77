// Helpers of the storage tests: scratch folders on disk and the log lines of one step.
#pragma once

#include "Engine/Log.h"

#include <windows.h>

#include <string>

// A fresh, empty folder under the temporary folder, removed with everything in it.
class CScratchFolder
{
public:
    explicit CScratchFolder(const std::string& name);
    ~CScratchFolder();
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    // The folder's path with a trailing backslash.
    const std::string& Path() const { return m_Path; }
    std::string Write(const std::string& relativePath, const std::string& bytes) const;

private:
    std::string m_Path;
};

std::string ReadWholeFile(const std::string& path);

// Collects what the log received since construction.
class CLogCapture
{
public:
    CLogCapture() : m_Start(g_Log.GetText().size()) {}
    std::string Text() const { return g_Log.GetText().substr(m_Start); }

private:
    std::size_t m_Start;
};
