// Loading the values file from the resources, a file or the storage, and saving the
// tree back with numbered backups.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Storage/StringsFile.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

#include <windows.h>

#include <cmath>

namespace
{

// The bytes of a CONTROLFILE resource of the program, or false when there is none.
bool GetControlFileResource(std::uint16_t id, std::string& text)
{
    // The null module handle makes this search the executable of the process, so a resource that
    // sits only in a DLL is not found.
    HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(id), TuningControl::kControlFileType);
    if (!info)
        return false;
    HGLOBAL resource = LoadResource(nullptr, info);
    const char* data = resource ? static_cast<const char*>(LockResource(resource)) : nullptr;
    if (!data)
        return false;
    // Resource data has no terminating zero, so its length has to come from SizeofResource. The
    // output string is touched only here, after the last step that can fail.
    text.assign(data, SizeofResource(nullptr, info));
    return true;
}

// Cut at every LF; the CR of a CR LF stays at the end of its line.
std::vector<std::string> SplitAtLineFeeds(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            // The rest after the last LF is a line too, even when empty: "a\nb\n" gives "a", "b"
            // and "". ParseLine accepts an empty line, so the extra one does no harm.
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string BackupName(const std::string& path, int number)
{
    return path + ".bak" + std::to_string(number);
}

// Number 1 is the newest backup and this number the oldest.
constexpr int kBackupCount = 5;

// Empties the oldest backup slot that can be emptied and returns its number (0 when
// none can). A slot that cannot (a folder, a read-only or locked file) is kept and
// passed over: were the rotation to stop there, every later save would fail and the
// text each one leaves in ".tmp" would be overwritten by the next.
int FreeOldestBackup(const std::string& path)
{
    for (int number = kBackupCount; number >= 1; --number)
    {
        const std::string name = BackupName(path, number);
        // A missing slot counts as free and nothing is deleted for it. With ".bak5" locked and
        // ".bak4" present, ".bak4" is deleted and 4 is returned, so the rotation leaves ".bak5"
        // alone.
        if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES || DeleteFileA(name.c_str()))
            return number;
        LogPrint(&g_Log, "Tuning values: the backup \"%s\" cannot be removed (error %lu); it is kept.\n",
                 name.c_str(), GetLastError());
    }
    return 0;
}

} // namespace

// Runs after the last line has been read, also when reading failed, so the part of the tree that
// did load is opened. The loader only notes the selected path while reading, and it is applied
// here.
void TuningControl::FinishLoading()
{
    m_Root.SetExpanded(true);
    SelectPath(m_Loader.GetSelection(), -1);
}

// The first refused line ends the reading. Values from the lines before it stay in the tree, so
// false means partly loaded, not unchanged.
bool TuningControl::ParseLinesUntilFailure(const std::vector<std::string>& lines, int mode)
{
    bool result = true;
    for (const std::string& line : lines)
    {
        if (!m_Loader.ParseLine(line, mode))
        {
            result = false;
            break;
        }
    }
    FinishLoading();
    return result;
}

bool TuningControl::Load()
{
    std::string text;
    if (!GetControlFileResource(kControlFileId, text))
        return false;
    // In this mode a value commented out with "#" still becomes a leaf, marked as excluded, so
    // that a later save can write it back with its "#".
    return ParseLinesUntilFailure(SplitAtLineFeeds(text), CStructLoader::kExcludeCommented);
}

// Takes over the stream and closes it, so a caller must not use it afterwards. Unlike
// ParseLinesUntilFailure, it reports a refused line and goes on with the next one; a single bad
// line still makes the result false.
bool TuningControl::LoadStream(std::FILE* stream, int mode)
{
    bool result = true;
    char buffer[1024];
    int lineNumber = 0;
    // fgets leaves the LF in the buffer. The grammar skips it as white space, and ParseLine
    // accepts a line that starts with CR or LF as blank.
    while (std::fgets(buffer, sizeof(buffer), stream))
    {
        ++lineNumber;
        if (!m_Loader.ParseLine(buffer, mode))
        {
            LogPrint(&g_Log, "ошибка описания параметра в строке %i '%s'\n", lineNumber, buffer);
            result = false;
        }
    }
    std::fclose(stream);
    FinishLoading();
    return result;
}

bool TuningControl::LoadFile(const std::string& path, int mode)
{
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
    {
        LogPrint(&g_Log, "ERROR: File '%s' not found\n", path.c_str());
        return false;
    }
    return LoadStream(stream, mode);
}

bool TuningControl::LoadFileOrResource(const std::string& path, std::uint16_t resourceId, int mode)
{
    // The resource is used only when the file cannot be opened. A file that opens but holds bad
    // lines gives false without falling back.
    if (std::FILE* stream = std::fopen(path.c_str(), "rb"))
        return LoadStream(stream, mode);

    std::string text;
    if (!GetControlFileResource(resourceId, text))
        return false;
    std::vector<std::string> lines = SplitAtLineFeeds(text);
    // Lines longer than the reader's line buffer end the reading.
    constexpr std::size_t kLongestLine = 1022;
    // Lengths are checked before anything is parsed. The limit of 1022 is the 1024-byte buffer of
    // LoadStream less the LF and the terminating zero. If the fourth line is too long, i is 3: the
    // first three lines are loaded and the result is false.
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].size() > kLongestLine)
        {
            LogPrint(&g_Log,
                     "Error: Values resource %u: line %u is longer than %u characters; reading stopped.\n",
                     static_cast<unsigned>(resourceId), static_cast<unsigned>(i + 1),
                     static_cast<unsigned>(kLongestLine));
            lines.resize(i);
            ParseLinesUntilFailure(lines, mode);
            return false;
        }
    }
    return ParseLinesUntilFailure(lines, mode);
}

bool TuningControl::LoadFromStorage(const std::string& fileName, int mode)
{
    std::vector<std::string> lines;
    LoadStringsFile(fileName, lines);
    return ParseLinesUntilFailure(lines, mode);
}

// The tree must already hold the program's values, because names it lacks are logged and ignored.
// The switch is set back whether or not the file could be read, so that later loads can add leaves
// again.
bool TuningControl::LoadOverKnownValues(const std::string& path)
{
    m_Loader.SetKnownOnly(true);
    const bool read = LoadFile(path, CStructLoader::kExcludeCommented);
    m_Loader.SetKnownOnly(false);
    return read;
}

std::string TuningControl::ResolveSavePath(const std::string& fileName)
{
    // Any separator or drive colon marks a path of the caller's own, used unchanged. A bare name
    // such as "values.txt" is joined directly to the user folder, which therefore has to bring its
    // own trailing separator.
    if (fileName.find_first_of("\\/:") != std::string::npos)
        return fileName;
    return GetUserDataFolder() + fileName;
}

void TuningControl::SaveSelection(std::FILE* file) const
{
    // Without a name no line is written, as the grammar needs at least one word between the
    // parentheses.
    if (!m_Selection.name.empty())
        std::fprintf(file, "(%s) \n", m_Selection.name.c_str());
}

// The new text is completed in ".tmp" before the existing file is moved, so a failed write leaves
// the old values in place. True means that the new file stands under its final name.
bool TuningControl::Save(const std::string& fileName)
{
    const std::string path = ResolveSavePath(fileName);
    const std::string temporary = path + ".tmp";
    // A ".tmp" still there is the text of a save that could not be put in place, which
    // the log pointed the user to: it is kept, not overwritten.
    if (GetFileAttributesA(temporary.c_str()) != INVALID_FILE_ATTRIBUTES)
    {
        const std::string kept = temporary + ".old";
        if (MoveFileExA(temporary.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING))
            LogPrint(&g_Log, "Tuning values: the text of an earlier failed save is kept as \"%s\".\n",
                     kept.c_str());
    }
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
    {
        LogPrint(&g_Log, "Error: Can't save the tuning values: \"%s\" cannot be created.\n",
                 temporary.c_str());
        return false;
    }
    // Values go first because the loader looks up the node of a "%" line at once: read before its
    // values, such a line would find nothing and be ignored.
    m_Root.SaveValues(file, std::string());
    m_Root.SaveExpandedState(file, std::string());
    SaveSelection(file);
    bool written = !std::ferror(file);
    // Buffered text may reach the disk only on closing, so a full disk can show up here although
    // ferror reported nothing.
    if (std::fclose(file) != 0)
        written = false;
    if (!written)
    {
        // An incomplete text must go, or the next save would keep it as the result of an earlier
        // one.
        DeleteFileA(temporary.c_str());
        LogPrint(&g_Log, "Error: Can't save the tuning values: writing \"%s\" failed.\n", temporary.c_str());
        return false;
    }

    // Missing backups are normal; a rotation step that fails is skipped.
    const int freed = FreeOldestBackup(path);
    // Works downwards because MoveFileA does not replace an existing file. With freed = 5 the
    // moves are 4 to 5, 3 to 4, 2 to 3 and 1 to 2, which leaves slot 1 empty. With freed = 0 or 1
    // nothing is shifted.
    for (int number = freed - 1; number >= 1; --number)
        MoveFileA(BackupName(path, number).c_str(), BackupName(path, number + 1).c_str());
    // Clears the final name for the move below. On a first save there is no such file and this
    // move simply fails.
    MoveFileA(path.c_str(), BackupName(path, 1).c_str());
    if (!MoveFileA(temporary.c_str(), path.c_str()))
    {
        LogPrint(&g_Log,
                 "Error: Can't save the tuning values: \"%s\" cannot be replaced (error %lu); they are in "
                 "\"%s\".\n",
                 path.c_str(), GetLastError(), temporary.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------

std::string TuningControl::CBranch::ChildPrefix(const std::string& prefix, const std::string& name)
{
    // The root has an empty prefix, so its children are written as "a" and not ".a"; deeper ones
    // become "a.b".
    return prefix.empty() ? name : prefix + "." + name;
}

void TuningControl::CBranch::SaveValues(std::FILE* file, const std::string& prefix) const
{
    for (const auto& child : m_Branches)
        child.second.SaveValues(file, ChildPrefix(prefix, child.first));
    for (const auto& child : m_Leaves)
        child.second.SaveValues(file, ChildPrefix(prefix, child.first));
}

void TuningControl::CBranch::SaveExpandedState(std::FILE* file, const std::string& prefix) const
{
    // Tests the branch's own flag, not IsExpanded, so branches held open only by force are not
    // saved. The root needs no line, since FinishLoading expands it.
    if (m_bExpanded && !prefix.empty())
        std::fprintf(file, "%%%s \n", prefix.c_str());
    for (const auto& child : m_Branches)
        child.second.SaveExpandedState(file, ChildPrefix(prefix, child.first));
    for (const auto& child : m_Leaves)
        child.second.SaveExpandedState(file, ChildPrefix(prefix, child.first));
}

// The parts must come in the order the grammar reads them: name, "[]", values, step, range, type
// or precision, labels. With the numbers shortened, a line can look like "a.b[] 1; 2 0.1 <0, >
// (-3)".
void TuningControl::CLeaf::SaveValues(std::FILE* file, const std::string& name) const
{
    const CAttributes& a = m_Attributes;
    // A leaf whose first value is not marked as used is written commented out as well, not only an
    // excluded one.
    if (a.m_bExcluded || !m_Values.front().IsUsed())
        std::fputs("#", file);
    std::fputs(name.c_str(), file);
    // Needed for reading several values back: without the mark the loader keeps only the last of
    // them.
    if (a.m_bArray)
        std::fputs("[]", file);
    std::fprintf(file, " %.10f", m_Values.front().GetValue());
    for (std::size_t i = 1; i < m_Values.size(); ++i)
        std::fprintf(file, "; %.10f", m_Values[i].GetValue());
    // Turns the exponent back into the step that SetStep expects: 2 is written as 100.
    if (a.m_StepExponent != 0)
        std::fprintf(file, " %.10f", std::pow(10.0f, static_cast<float>(a.m_StepExponent)));
    if (a.m_bHasMinimum || a.m_bHasMaximum)
    {
        std::fputs(" <", file);
        if (a.m_bHasMinimum)
            std::fprintf(file, "%.10f", a.m_Minimum);
        // The comma is written even when one bound is missing, since it tells which one is there:
        // "<, 5>" has only a maximum.
        std::fputs(", ", file);
        if (a.m_bHasMaximum)
            std::fprintf(file, "%.10f", a.m_Maximum);
        std::fputs(">", file);
    }
    // The parentheses hold either a precision or a type name, so a precision is saved for float
    // leaves only, and only when it differs from -5.
    if (a.m_ValueType == kTypeFloat)
    {
        if (a.m_PrecisionExponent != -5)
            std::fprintf(file, " (%i)", a.m_PrecisionExponent);
    }
    else if (a.m_ValueType == kTypeInt)
        std::fputs(" (int)", file);
    else if (a.m_ValueType == kTypeBool)
        std::fputs(" (bool)", file);
    for (const CLabel& label : a.m_Labels)
        std::fprintf(file, " {%s = %f}", label.name.c_str(), label.value);
    std::fputs("\n", file);
}

void TuningControl::CLeaf::SaveExpandedState(std::FILE* file, const std::string& name) const
{
    // The "[]" tells the loader to look for a leaf; without it the path would be looked up as a
    // branch.
    if (m_Attributes.m_bArray && m_bExpanded)
        std::fprintf(file, "%%%s[] \n", name.c_str());
}
