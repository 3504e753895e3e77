/*
 * Writes a text to a file in the CompiledMetaEffects folder under the user data folder, after
 * checking that the name is a plain file name.
 */
#include "Engine/Effects/MetaEffectDump.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

#include <windows.h>

#include <cstdio>

bool IsSafeDumpName(const std::string& name)
{
    return !name.empty() && PlainFileName(name) == name;
}

bool DumpCompiledMetaEffect(const std::string& name, const std::string& text)
{
    if (!IsSafeDumpName(name))
    {
        LogPrint(&g_Log, "Error: compiled meta effect name \"%s\" is not a plain file name; not dumped\n",
                 name.c_str());
        return false;
    }
    const std::string userFolder = GetUserDataFolder();
    if (userFolder.empty())
        return false;
    const std::string folder = userFolder + "CompiledMetaEffects\\";
    // The result is not checked because the folder usually exists already; any other failure shows
    // when the file is opened.
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = folder + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        LogPrint(&g_Log, "Error: can't write compiled meta effect \"%s\"\n", path.c_str());
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write, and because buffered
    // data may fail only at that point.
    return std::fclose(file) == 0 && written;
}
