/*
 * Adds a scene's folder of loose images to the main storage for as long as the object lives, or
 * does nothing if there is no such folder.
 */
#include "SceneImageFolder.h"

#include "Engine/Storage/MainStorage.h"
#include "Engine/Text/PackedFont.h"

#include <windows.h>

std::string SceneImageFolder::PathFor(const std::string& sceneFileName)
{
    // Cuts four characters whatever they are: "hall.scn" gives "hall.textures".
    const std::string base =
        sceneFileName.size() >= 4 ? sceneFileName.substr(0, sceneFileName.size() - 4) : sceneFileName;
    return InProgramFolder(base + ".textures");
}

SceneImageFolder::SceneImageFolder(const std::string& sceneFileName)
{
    const std::string path = PathFor(sceneFileName);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    m_pStorage = std::make_shared<Storage::CDiskStorage>();
    m_pStorage->SetRootPath(path);
    // At the back: the program's own resources win over loose files of the same name.
    Storage::CMainStorage::Instance()->AddStorage(m_pStorage.get(), false);
}

SceneImageFolder::~SceneImageFolder()
{
    // The main storage was handed a raw pointer, so it is removed before m_pStorage lets go.
    if (m_pStorage)
        Storage::CMainStorage::Instance()->RemoveStorage(m_pStorage.get());
}
