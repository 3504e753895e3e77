// The loose image folder beside a scene file ("verdalmont.SSS" has
// "verdalmont.textures"), searched behind the program's resources while the scene
// loads. A relative scene name is taken from the program's folder, never the current
// one, so that starting the program elsewhere cannot slip other images in.
#pragma once

#include "Engine/Storage/DiskStorage.h"

#include <memory>
#include <string>

class SceneImageFolder
{
public:
    explicit SceneImageFolder(const std::string& sceneFileName);
    ~SceneImageFolder();
    SceneImageFolder(const SceneImageFolder&) = delete;
    SceneImageFolder& operator=(const SceneImageFolder&) = delete;

    // The folder's full path, whether or not it exists.
    static std::string PathFor(const std::string& sceneFileName);
    bool IsAdded() const { return m_pStorage != nullptr; }

private:
    std::shared_ptr<Storage::CDiskStorage> m_pStorage;
};
