// The user's music as a list of file paths (ANSI code page), in the two text forms
// it lives in: a list file (one entry a line, "#" lines are comments, so M3U lists
// read as list files) and the registry's "PlayList" text (entries each followed by
// "\n"). Entries that name no existing file (a folder is none) are dropped with a log
// line; past the first 20, one line counts the rest.
#pragma once

#include <string>
#include <vector>

class Playlist
{
public:
    // Reads a list file; relative entries are looked up in its folder first. Lines
    // may be of any length. False when the playlist holds no entry afterwards.
    bool Load(const std::string& listFilePath);
    // Splits `text` at every "\n" and appends each existing entry (folder + piece
    // first, then the piece as written). The playlist is not cleared first.
    bool Build(const std::string& folder, const std::string& text);
    void JoinEntries(std::string& out) const;
    // Writes one entry a line (CR LF); an unopenable file writes nothing.
    void Save(const std::string& listFilePath) const;
    void Add(const std::string& entry) { m_Entries.push_back(entry); }
    void Remove(int index);
    int GetCount() const { return static_cast<int>(m_Entries.size()); }
    std::string GetEntry(int index) const;

private:
    std::vector<std::string> m_Entries;
};
