// The grass controller's life cycle: finding surfaces and samples in the scene,
// making the enabled areas, the walkable-surface cache and the quality change.
#include "Engine/Vegetation/Grass.h"

#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Log.h"

#include <cstdio>

namespace
{

// Surfaces and samples are numbered from 1 without gaps; this many at most.
constexpr int kMaxNumbered = 99;

// Text beyond 63 characters is cut off. A format that takes one number leaves b unused, and 3 and
// 2 in "Grass_Surface%02i_%02i.jpg" give "Grass_Surface03_02.jpg".
std::string Format(const char* format, int a, int b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Opens the file just to learn whether it is there, so a successful open must be paired with the
// CloseFile below.
bool FileExists(const std::string& name)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(name);
    if (!file)
        return false;
    storage->CloseFile(file);
    return true;
}

} // namespace

GrassController::GrassController(Scene* scene, const D3DCAPS9* caps, TuningControl* tuning,
                                 const std::string& prefix, int quality, const std::string& ambientName)
    : m_pTuning(tuning), m_Quality(quality), m_Prefix(prefix), m_AmbientName(ambientName), m_pScene(scene),
      m_pCaps(caps)
{
    // Reads tuning values through m_pTuning and m_Prefix, so the initialiser list must have set
    // both before this runs.
    LoadAreas(quality);
    BindTuningValues();
}

// Without a tuning control ReadValue returns its defaults. No areas are loaded here; they can be
// added through CreateArea.
GrassController::GrassController(Scene* scene, const D3DCAPS9* caps)
    : m_AmbientName("Ambient.Grass"), m_pScene(scene), m_pCaps(caps)
{
}

GrassController::~GrassController()
{
    // Goes first, because the areas still point at this controller and at surfaces held in the
    // cache.
    DeleteAreas();
    // The handlers call into this controller: they go with it.
    if (m_pTuning && m_bHandlersBound)
    {
        // The dot spares the handlers of a longer name that merely begins with the same letters.
        m_pTuning->RemoveHandlersWithPrefix(m_Prefix + ".");
        m_pTuning->RemoveHandlersWithPrefix(m_AmbientName + ".");
    }
    // What was taken out of the scene's drawing goes back to the scene, which owns
    // and deletes it again, still not drawn.
    for (Object* object : m_Taken)
    {
        if (object->GetType() == ObjectKind::GeomObject)
            static_cast<GeomObject*>(object)->SetVisible(false, true);
        m_pScene->AddObject(object);
    }
    // A texture that failed to load is stored as null, hence the test.
    for (auto& texture : m_Textures)
        if (texture.second)
            texture.second->Release();
    if (m_pFogShader)
        m_pFogShader->Release();
    if (m_pProjShader)
        m_pProjShader->Release();
    if (m_pDeclaration)
        m_pDeclaration->Release();
}

void GrassController::DeleteAreas()
{
    // The areas go before the cache, because an area may hold a bare pointer to a surface that the
    // cache owns.
    m_Areas.clear();
    m_SurfaceCache.clear();
}

// Reads the value once, at the time of the call. A later tuning change does not reach a caller
// that kept the result.
float GrassController::ReadValue(const std::string& name, float defaultValue)
{
    if (!m_pTuning)
        return defaultValue;
    return *m_pTuning->GetFloat(name, defaultValue);
}

// Surface "Grass_Surface01" with sample 2 gives "Grass_Surface01_02". Without a surface the name
// is plain "Grass".
std::string GrassController::PairName(GeomObject* surface, int sampleIndex) const
{
    return surface ? surface->GetName() + Format("_%02i", sampleIndex) : std::string("Grass");
}

// Stops at the first missing number, so 01, 02 and 04 yield two objects. In a list that starts
// empty, number n lands at index n - 1, and LoadAreas relies on this when it turns indices back
// into numbers.
void GrassController::FindObjects(const char* format, std::vector<GeomObject*>& out)
{
    std::vector<std::pair<std::string, Object*>> entries;
    for (int n = 1; n <= kMaxNumbered; ++n)
    {
        const std::string name = Format(format, n);
        // The first entry of the name, or failing a geometry object there the next
        // geometry object in name order.
        GeomObject* found = nullptr;
        bool any = false;
        // Returning true moves on to the next entry and false ends the walk. The exact name is
        // demanded of the first entry alone; once that has matched, later names are accepted.
        m_pScene->ForEachEntryFrom(name, [&](const std::string& entryName, Object* object) {
            if (!any && entryName != name)
                return false;
            any = true;
            if (object->GetType() != ObjectKind::GeomObject)
                return true;
            found = static_cast<GeomObject*>(object);
            return false;
        });
        if (!found)
            return;
        out.push_back(found);
    }
}

// An object should pass through here once, since the destructor adds every entry of m_Taken back
// to the scene.
void GrassController::TakeOutOfDrawing(Object* object)
{
    m_pScene->RemoveObject(object);
    m_Taken.push_back(object);
}

void GrassController::LoadAreas(int quality)
{
    m_Quality = quality;
    // A quality change comes here with the lists already filled. They are kept, since a new search
    // could miss the objects taken out of the scene the first time.
    if (m_Surfaces.empty())
    {
        FindObjects("Grass_Surface%02i", m_Surfaces);
        // A surface stays drawn when its ShowSurface value is 0.5 or more. The default of 0 hides
        // it.
        for (GeomObject* surface : m_Surfaces)
            if (ReadValue(m_Prefix + ".Generation." + surface->GetName() + ".ShowSurface", 0.0f) < 0.5f)
            {
                TakeOutOfDrawing(surface);
                surface->SetVisible(false, true);
            }
    }
    if (m_Samples.empty())
    {
        FindObjects("Grass_Sample%02i", m_Samples);
        for (GeomObject* sample : m_Samples)
            TakeOutOfDrawing(sample);
    }
    // Each surface is tried with each sample. A pair becomes an area when its value, for example
    // the one ending in ".Generation.Grass_Surface01.Grass_Sample02", is above 0.5; the default of
    // 0 leaves it out.
    for (std::size_t s = 0; s < m_Surfaces.size(); ++s)
        for (std::size_t k = 0; k < m_Samples.size(); ++k)
        {
            GeomObject* surface = m_Surfaces[s];
            if (ReadValue(m_Prefix + ".Generation." + surface->GetName() + "." + m_Samples[k]->GetName(),
                          0.0f) <= 0.5f)
                continue;
            const int sampleIndex = static_cast<int>(k) + 1;
            EnsureQualityValues(PairName(surface, sampleIndex));
            // Surface 1 with sample 3 looks for "Grass_Surface01_03.jpg" and otherwise shares
            // "Grass_Surface01_01.jpg". Whether the shared file exists is not checked here.
            std::string heightMap =
                Format("Grass_Surface%02i_%02i.jpg", static_cast<int>(s) + 1, sampleIndex);
            if (!FileExists(heightMap))
                heightMap = Format("Grass_Surface%02i_01.jpg", static_cast<int>(s) + 1);
            AddArea(surface, m_Samples[k], sampleIndex, heightMap, m_Quality);
        }
}

GrassArea* GrassController::CreateArea(const GrassAreaParams& params)
{
    // A failed area is destroyed with this local pointer. A successful one belongs to m_Areas, and
    // the returned pointer lasts until DeleteAreas; growth of the list does not move the area
    // itself.
    auto area = std::make_unique<GrassArea>(this, m_pScene, m_pCaps);
    if (!area->Generate(params))
        return nullptr;
    m_Areas.push_back(std::move(area));
    return m_Areas.back().get();
}

// The cache goes by object alone, so the cell counts of the first successful call hold for later
// ones until DeleteAreas. The cache owns the surface and callers borrow it.
Surface* GrassController::GetSurface(GeomObject* surfaceObject, int widthCells, int heightCells)
{
    auto cached = m_SurfaceCache.find(surfaceObject);
    if (cached != m_SurfaceCache.end())
        return cached->second.surface.get();
    auto surface = std::make_unique<Surface>();
    const std::string fileName = Surface::GetSurfaceFileName(surfaceObject->GetName());
    if (!surface->LoadSurfaceForObject(fileName, surfaceObject, widthCells, heightCells))
    {
        LogPrint(&g_Log, "Error loading grass surface %s at GrassController::GetSurface.\n",
                 fileName.c_str());
        // A refused file may have filled part of the net: start from a fresh surface.
        surface = std::make_unique<Surface>();
        if (!surface->GenerateSurface(surfaceObject, widthCells, heightCells))
        {
            LogPrint(
                &g_Log,
                "Error while generating grass. Unable to generate surface at GrassController::GetSurface.\n");
            return nullptr;
        }
    }
    // Reached after success alone, so a surface that failed is tried again at the next call.
    SurfaceCacheEntry& entry = m_SurfaceCache[surfaceObject];
    entry.surface = std::move(surface);
    entry.widthCells = widthCells;
    entry.heightCells = heightCells;
    return entry.surface.get();
}

void GrassController::SetQuality(int quality)
{
    DeleteAreas();
    LoadAreas(quality);
    if (!m_pTuning || !m_bHandlersBound)
        return;
    // Runs the handlers again so that the tuned values reach the rebuilt areas. Six vectors with
    // four lanes make 24 names, of which 23 are notified because WaveDistort goes without W.
    for (const char* vector :
         {".WaveDistort", ".WaveDirX", ".WaveDirY", ".WaveSpeed", ".LightingWaveScale", ".LightingScaleBias"})
        for (const char* lane : {".X", ".Y", ".Z", ".W"})
        {
            if (std::string(vector) == ".WaveDistort" && std::string(lane) == ".W")
                continue;
            m_pTuning->NotifyHandlers(m_Prefix + vector + lane);
        }
    for (const char* name :
         {".MaxDrawDistance", ".UseFrustumCulling", ".UseProjectionShadows", ".UseDoublePassRendering"})
        m_pTuning->NotifyHandlers(m_Prefix + name);
    for (const char* lane : {".R", ".G", ".B"})
        m_pTuning->NotifyHandlers(m_AmbientName + lane);
}

GrassArea* GrassController::FindArea(const std::string& surfaceName) const
{
    // Several samples on one surface make several areas with the same surface name. The first in
    // creation order is returned.
    for (const auto& area : m_Areas)
        if (area->GetSurfaceObjectName() == surfaceName)
            return area.get();
    return nullptr;
}

GrassArea* GrassController::GetArea(int index) const
{
    if (index < 0 || index >= GetAreaCount())
        return nullptr;
    return m_Areas[index].get();
}

IDirect3DBaseTexture9* GrassController::FindTexture(const std::string& name, int mapId)
{
    if (name.empty())
        return nullptr;
    // A texture found in the scene is not stored here. mapId matters to this lookup alone; the
    // ones below go by name.
    if (IDirect3DBaseTexture9* texture = m_pScene ? m_pScene->FindTexture(name, mapId) : nullptr)
        return texture;
    auto found = m_Textures.find(name);
    if (found != m_Textures.end())
        return found->second;
    IDirect3DTexture9* texture = nullptr;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    if (Storage::IStorageFile* file = storage->OpenFile(name))
    {
        std::vector<std::uint8_t> bytes(file->GetSize());
        // An empty file or a short read counts as a failure, and nothing is then decoded.
        const bool read = !bytes.empty() &&
                          file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.size();
        storage->CloseFile(file);
        IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
        if (read && ImageFitsDevice(device, bytes.data(), bytes.size(), "Grass", name) &&
            FAILED(D3DXCreateTextureFromFileInMemory(device, bytes.data(),
                                                             static_cast<UINT>(bytes.size()), &texture)))
            texture = nullptr;
    }
    if (!texture)
        LogPrint(&g_Log, "Grass: the texture \"%s\" cannot be loaded.\n", name.c_str());
    // Failures are stored too, as null, so a missing file is read and logged once. The map holds
    // the reference that the destructor releases; the caller gets a borrowed pointer.
    m_Textures[name] = texture;
    return texture;
}
