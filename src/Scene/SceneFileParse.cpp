/*
 * Parses a scene file on a worker thread started by the constructor, while the caller does other
 * work, until Take joins it and hands over the message, which is empty if opening, thread start or
 * parsing failed.
 */
#include "Engine/Scene/SceneFileParse.h"

#include "Engine/SceneFile/SceneFileStream.h"
#include "Engine/Storage/MainStorage.h"

#include "Scene.pb.h"

#include <exception>
#include <system_error>

SceneFileParse::SceneFileParse(const std::string& fileName) : m_FileName(fileName)
{
    m_pFile = Storage::CMainStorage::Instance()->OpenFile(fileName);
    if (!m_pFile)
        return;
    try
    {
        m_Worker = std::thread([this] {
            Scene::ParsedScene message(new ScenePack::Scene());
            try
            {
                // Needs no lock, because Take touches m_Parsed only after the join.
                if (ParseSceneFile(m_pFile, *message))
                    m_Parsed = std::move(message);
            }
            catch (const std::exception&)
            {
                // Left to Scene::ParseFile, which reads the file again and says why.
            }
        });
    }
    catch (const std::system_error&)
    {
        // No worker: the caller's parse reads the file where it is needed.
    }
}

SceneFileParse::~SceneFileParse()
{
    // A std::thread destroyed while still joinable would terminate the program.
    Take();
}

Scene::ParsedScene SceneFileParse::Take()
{
    if (m_Worker.joinable())
        m_Worker.join();
    // Closed only after the join, as the worker reads from it until then.
    if (m_pFile)
    {
        if (Storage::CMainStorage* storage = Storage::CMainStorage::ExistingInstance())
            storage->CloseFile(m_pFile);
        m_pFile = nullptr;
    }
    return std::move(m_Parsed);
}
