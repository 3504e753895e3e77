// Helpers shared by the test programs: scratch folders on disk, whole-file reads
// and the log lines of one step.
#pragma once

#include "Engine/Utils/Log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    // Writes a file (one level of subfolder allowed) and returns its full path.
    std::string Write(const std::string& relativePath, const std::string& bytes) const;

private:
    std::string m_Path;
};

// The file's bytes, or "<missing>" when it cannot be opened.
std::string ReadWholeFile(const std::string& path);

// A grey baseline JPEG whose header claims width x height pixels and whose data holds
// one 8 x 8 block: a whole picture at 8 x 8, and beyond that the shape of a file built
// to make its decoder allocate and work for the size it claims.
std::string TinyJpeg(unsigned width, unsigned height);

// `size` bytes of noise, the same for the same seed: damaged files that every run
// tries alike.
std::string SeededNoise(std::size_t size, std::uint32_t seed);

// Deletes a folder (given with its trailing backslash) and everything in it.
void RemoveTree(const std::string& folderWithBackslash);

// A mark in the log (its length so far) and the text the log gained since a mark.
std::size_t LogMark();
std::string LogSince(std::size_t mark);

// What the log received since construction.
class CLogCapture
{
public:
    CLogCapture() : m_Start(g_Log.GetText().size()) {}
    std::string Text() const { return g_Log.GetText().substr(m_Start); }
    // One entry per line, with the time stamp taken off.
    std::vector<std::string> Lines() const;

private:
    std::size_t m_Start;
};
