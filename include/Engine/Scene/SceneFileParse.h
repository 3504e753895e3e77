// A scene file read and parsed on a worker thread, so that the parse, which needs
// nothing of the device, runs while the window and the device are made. The file is
// opened and closed through the main storage on the thread that makes and takes the
// parse (the storage is not shared between threads); only reading and parsing run on
// the worker, and they log nothing for a sound file.
#pragma once

#include "Engine/Scene/Scene.h"

#include <string>
#include <thread>

namespace Storage
{
class IStorageFile;
}

class SceneFileParse
{
public:
    // Opens the file and starts the worker; when the file does not open or no thread
    // is to be had, nothing runs and Take returns null.
    explicit SceneFileParse(const std::string& fileName);
    SceneFileParse(const SceneFileParse&) = delete;
    SceneFileParse& operator=(const SceneFileParse&) = delete;
    ~SceneFileParse();

    const std::string& GetFileName() const { return m_FileName; }
    // Waits for the worker and closes the file; the parsed file, or null when it did
    // not open or parse (Scene::ParseFile then reads it again and logs why). Once.
    Scene::ParsedScene Take();

private:
    std::string m_FileName;
    Storage::IStorageFile* m_pFile = nullptr;
    // Written by the worker only, read after it was joined.
    Scene::ParsedScene m_Parsed;
    std::thread m_Worker;
};
