/*
 * Appends the lines of a text file found through the main storage to a caller's list.
 */
#include "Engine/Storage/StringsFile.h"

#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/Log.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

void LoadStringsFile(const std::string& fileName, std::vector<std::string>& lines)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    const std::uint32_t size = file ? file->GetSize() : 0;
    // An empty file counts as a failure, and lines is left as it was.
    if (!size)
    {
        storage->CloseFile(file);
        LogPrint(&g_Log, "Error: Failed to open strings file name \"%s\".\n", fileName.c_str());
        return;
    }
    std::string text(size, '\0');
    text.resize(file->Read(&text[0], size));
    storage->CloseFile(file);

    std::vector<std::string> pieces;
    // Each separator splits on its own, so "\r\n" between lines yields an empty piece.
    boost::algorithm::split(pieces, text, boost::algorithm::is_any_of("\r\n"));
    lines.insert(lines.end(), pieces.begin(), pieces.end());
}
