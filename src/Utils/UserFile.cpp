/*
 * Decides whether a path names an ordinary file, and tells devices, folders and missing files
 * apart. ClassifyUserFile first examines the path as text, its prefix and then each component, and
 * asks the file system only when no device name was found. IsRegularUserFile reduces that answer
 * to yes or no and logs the refusals.
 */
#include "Engine/Utils/UserFile.h"

#include "Engine/Utils/Log.h"

#include <windows.h>

#include <cctype>

namespace
{
bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// \\.\ (devices), \\?\ (raw paths that skip every name rule) and \??\ (the native
// object namespace), with either slash.
bool HasDeviceNamespacePrefix(const std::string& path)
{
    if (path.size() < 3)
        return false;
    if (IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?'))
        return path.size() == 3 || IsSeparator(path[3]);
    // A path that ends right after the prefix counts too, and the size test keeps path[3] in
    // range. A network path such as \\server\x has neither '.' nor '?' in third place and passes.
    return IsSeparator(path[0]) && path[1] == '?' && path[2] == '?' &&
           (path.size() == 3 || IsSeparator(path[3]));
}

} // namespace

const char* UserFileKindText(UserFileKind kind)
{
    switch (kind)
    {
    case UserFileKind::Missing:
        return "no such file";
    case UserFileKind::Folder:
        return "a folder, not a file";
    case UserFileKind::Device:
        return "a device name";
    case UserFileKind::DeviceNamespace:
        return "a device path";
    default:
        return "a regular file";
    }
}

// Expects a single path component. The extension goes first, then the stream name, then trailing
// blanks: "com1 .log" becomes "com1 " and then "COM1", which is reserved, while "COM10" has five
// characters and is not.
bool IsReservedDeviceName(const std::string& part)
{
    std::string base = part.substr(0, part.find('.'));
    // An alternate stream ("NUL:x") names the device as well.
    base = base.substr(0, base.find(':'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t'))
        base.pop_back();
    // toupper is undefined for negative values, which a plain char above 127 can have.
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CLOCK$" ||
        base == "CONIN$" || base == "CONOUT$")
        return true;
    if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    // Unsigned, because a signed char would hold 0xB9 as a negative number and never match.
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    // '0'-'9' and the ANSI superscripts one, two and three.
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

UserFileKind ClassifyUserFile(const std::string& path)
{
    if (path.empty())
        return UserFileKind::Missing;
    if (HasDeviceNamespacePrefix(path))
        return UserFileKind::DeviceNamespace;
    size_t start = 0;
    // Every component is tested, so "NUL\x.txt" is refused as well as "x\NUL". A trailing
    // separator gives one empty part with start equal to the size; after the last part start is
    // size + 1 and the loop ends.
    while (start <= path.size())
    {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        std::string part = path.substr(start, end - start);
        // A drive ("C:") is no name of its own; what follows its colon is.
        if (start == 0 && part.size() >= 2 && part[1] == ':')
            part = part.substr(2);
        // With the drive still in front, the cut at the first colon would turn "C:NUL" into "C"
        // and let it pass.
        if (!part.empty() && IsReservedDeviceName(part))
            return UserFileKind::Device;
        start = end + 1;
    }
    // A failed query for whatever reason, denied access included, is reported as Missing.
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes))
        return UserFileKind::Missing;
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return UserFileKind::Folder;
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return UserFileKind::Device;
    return UserFileKind::Regular;
}

// `reader` only labels the log line. A missing file is logged on request, since it may be normal
// for the caller; other refusals are logged every time.
bool IsRegularUserFile(const std::string& path, const char* reader, bool logMissing)
{
    const UserFileKind kind = ClassifyUserFile(path);
    if (kind == UserFileKind::Regular)
        return true;
    if (kind != UserFileKind::Missing || logMissing)
        LogPrint(&g_Log, "%s: %.260s is refused (%s)\n", reader, path.c_str(), UserFileKindText(kind));
    return false;
}
