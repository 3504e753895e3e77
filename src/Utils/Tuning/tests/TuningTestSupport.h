// Helpers of the tuning tests: the log lines of one step, scratch folders and files.
#pragma once

#include "Engine/Log.h"

#include <string>
#include <vector>

// What the log received since construction, one message line per entry with the time
// stamp taken off.
class CLogCapture
{
public:
    CLogCapture() : m_Start(g_Log.GetText().size()) {}
    std::string Text() const { return g_Log.GetText().substr(m_Start); }
    std::vector<std::string> Lines() const;

private:
    std::size_t m_Start;
};

// A fresh folder under the temporary folder, removed with its files.
class CScratchFolder
{
public:
    explicit CScratchFolder(const std::string& name);
    ~CScratchFolder();
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_Path;
};

// The file's bytes, or "<missing>".
std::string ReadWholeFile(const std::string& path);
void RemoveTree(const std::string& folderWithBackslash);
