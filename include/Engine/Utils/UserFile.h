// The one check before a file whose name came from the user (a playlist and its
// entries, music and sound files, loose files named by content) is opened: only a
// regular file passes. A device (CON, COM1, NUL, LPT1.mp3 ...), a path into the
// device or raw namespaces (\\.\..., \\?\..., \??\...), a folder or a missing file is
// refused before anything opens it: opening a device can block the reader for good.
#pragma once

#include <string>

enum class UserFileKind
{
    Regular,
    Missing,
    Folder,
    Device,          // a reserved device name in some part of the path
    DeviceNamespace, // \\.\, \\?\ or \??\ in front
};

// CON, PRN, AUX, NUL, CLOCK$, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the
// superscript digits 1-3), with or without an extension and trailing blanks: names
// that open a device wherever they stand in a path.
bool IsReservedDeviceName(const std::string& part);

// What the path names, judged by its text first (no system call for a device name)
// and then by its attributes.
UserFileKind ClassifyUserFile(const std::string& path);

// "no such file", "a device name" ... for log lines.
const char* UserFileKindText(UserFileKind kind);

// True for a regular file. Anything else is logged as "<reader>: <path> is refused
// (<reason>)" unless it is merely missing and `logMissing` is false.
bool IsRegularUserFile(const std::string& path, const char* reader, bool logMissing = true);
