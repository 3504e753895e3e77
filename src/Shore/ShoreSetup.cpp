// Setting up the sky and the cameras of the shore.
#include "Engine/Utils/NameMatch.h"
#include "Engine/Shore/ShoreObstacles.h"
#include "Engine/Shore/VerdalmontApp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/StringsFile.h"
#include "Engine/Utils/Log.h"

namespace
{
const AspectRow kAspectRows[] = {
    {1.25f, 0, "5_4"}, {1.3333334f, 1, "4_3"}, {1.6f, 3, "16_10"}, {1.7777778f, 2, "16_9"}};
// Single precision's step at 1: a ratio equal to a row's still selects it.
constexpr float kAspectEpsilon = 1.1920929e-7f;

// The objects matched by the patterns of a list file; a pattern that does not compile
// is logged and skipped.
std::vector<Object*> MatchListFile(Scene& scene, const std::string& listFile)
{
    std::vector<std::string> lines;
    LoadStringsFile(listFile, lines);
    std::vector<Object*> objects;
    for (const std::string& line : lines)
    {
        if (line.empty())
            continue;
        try
        {
            CompileBoundedPattern(line);
        }
        catch (const std::regex_error&)
        {
            LogPrint(&g_Log, "%s: bad name pattern \"%s\" skipped\n", listFile.c_str(), line.c_str());
            continue;
        }
        scene.ForEachObject(line, [&objects](Object* object) { objects.push_back(object); });
    }
    return objects;
}
} // namespace

const AspectRow* FindAspectRow(float screenAspect, int monitorAspectSetting)
{
    for (const AspectRow& row : kAspectRows)
        if (row.ratio + kAspectEpsilon > screenAspect || monitorAspectSetting == row.setting)
            return &row;
    return nullptr;
}

void CVerdalmontApp::InitSky()
{
    if (GeomObject* sky = m_pScene->GetObjectByName("Sky01"))
    {
        sky->SetFogEnable(false);
        std::weak_ptr<int> alive = m_pAlive;
        for (int i = 0; i < sky->GetMeshCount(); ++i)
        {
            Material* material = sky->GetMesh(i)->GetMaterial();
            Map* diffuse = material ? material->GetMap(MaterialMapDiffuse) : nullptr;
            if (!diffuse)
                continue;
            // Every part starts its slow turn at an angle of its own.
            m_Tuning.AddChangeHandler("Skybox.RotationSpeed", [alive, diffuse](float speed) {
                if (alive.expired())
                    return;
                UVTransform rate;
                rate.offsetU = speed;
                diffuse->SetUVTransform(rate, 100000.0f * static_cast<float>(std::rand()) / 32767.0f);
            });
        }
    }
    if (GeomObject* sun = m_pScene->GetObjectByName("Sun01"))
    {
        // The sun is added to the sky behind it.
        sun->SetSrcBlendSrcAlpha();
        sun->SetDestBlendOne();
    }
}

std::vector<Camera*> LoadStartupCameras(Scene& scene)
{
    std::vector<Camera*> cameras;
    // The list is optional: it is read only where it exists, so its absence leaves no
    // error line in the log.
    Storage::IStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* list = storage->OpenFile("startup_cameras.txt");
    if (!list)
        return cameras;
    storage->CloseFile(list);
    for (Object* object : MatchListFile(scene, "startup_cameras.txt"))
        if (object && object->GetType() == ObjectKind::Camera)
            cameras.push_back(static_cast<Camera*>(object));
    return cameras;
}

void CVerdalmontApp::InitCameras()
{
    for (Camera* camera : LoadStartupCameras(*m_pScene))
    {
        m_StartupCameras.push_back(camera);
        m_CameraControl.AddStartCamera(camera);
    }
    // Pictures kept for comparison name the camera they start from, so that they do not
    // depend on how many random numbers the set-up before drew.
    if (const char* name = std::getenv("VERDALMONT_START_CAMERA"))
    {
        bool found = false;
        m_pScene->ForEachObject(name, [&](Object* object) {
            if (object->GetType() == ObjectKind::Camera && object->GetName() == name)
            {
                m_CameraControl.AddStartCamera(object);
                found = true;
            }
        });
        if (!found)
            LogPrint(&g_Log, "Start camera \"%s\" is no camera of the scene\n", name);
    }
    const float nearPlane = *m_Tuning.GetValue("ControlledCamera.NearPlane");
    const float farPlane = *m_Tuning.GetValue("ControlledCamera.FarPlane");
    m_pScene->ForEachObject(".*", [&](Object* object) {
        if (object->GetType() != ObjectKind::Camera)
            return;
        auto* camera = static_cast<Camera*>(object);
        // A missing value reads 0; the scene's own planes stay then, so the projection
        // keeps a usable depth range.
        if (nearPlane > 0.0f && farPlane > nearPlane)
        {
            camera->SetNearPlane(nearPlane);
            camera->SetFarPlane(farPlane);
        }
        else
        {
            LogPrint(&g_Log, "Camera %s keeps its planes: near %g and far %g are no depth range\n",
                     camera->GetName().c_str(), static_cast<double>(nearPlane),
                     static_cast<double>(farPlane));
        }
        m_CameraControl.AddCamera(camera);
        camera->SetAspectRatio(m_fCameraAspect);
        ApplyAspectFovScale(camera);
    });
    m_CameraControl.RegisterTuning(&m_Tuning, "Camera.Control");
    BuildShoreCollisionWorld(*m_pScene, m_CameraControl);
    m_CameraControl.BuildCameraGraph();
    InitCameraTour();
}

int TestingShotsBefore(unsigned frame, int shots, int firstSeconds, int intervalSeconds)
{
    constexpr long long kFramesPerSecond = 25;
    const long long first = std::max(0LL, firstSeconds * kFramesPerSecond);
    if (shots <= 0 || frame <= first)
        return 0;
    const long long interval = std::max(0LL, intervalSeconds * kFramesPerSecond);
    if (interval == 0)
        return shots;
    return static_cast<int>(std::min<long long>(shots, 1 + (frame - first - 1) / interval));
}

void CVerdalmontApp::InitCameraTour()
{
    const char* list = std::getenv("VERDALMONT_CAMERA_TOUR");
    if (!list || !*list)
        return;
    if (!m_bTestingMode)
    {
        LogPrint(&g_Log, "Camera tour: only a testing-mode run takes it; the flight goes on\n");
        return;
    }
    const std::string names = list;
    for (std::size_t start = 0; start <= names.size();)
    {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos)
            end = names.size();
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        Camera* camera = m_pScene->GetCameraByName(name);
        if (camera && camera->GetKeyframe(0))
            m_CameraTour.push_back(camera);
        else
            LogPrint(&g_Log, "Camera tour: \"%s\" is no camera of the scene with a path; left out\n",
                     name.c_str());
    }
    if (m_CameraTour.empty())
        return;
    LogPrint(&g_Log, "Camera tour: %u pictures named, the flight paused\n",
             static_cast<unsigned>(m_CameraTour.size()));
    m_CameraControl.Pause();
}

void CVerdalmontApp::ShowTourCamera()
{
    const std::size_t taken = static_cast<std::size_t>(
        TestingShotsBefore(m_nFrameCount + 1, m_nTestShots, m_nTestFirstDelay, m_nTestInterval));
    Camera* camera = m_CameraTour[std::min(taken, m_CameraTour.size() - 1)];
    if (camera != m_pTourCamera)
    {
        m_pTourCamera = camera;
        camera->SetLocalMatrix(&camera->GetKeyframe(0)->matrix);
        LogPrint(&g_Log, "Camera tour: picture %u through %s\n", static_cast<unsigned>(taken + 1),
                 camera->GetName().c_str());
    }
    m_pScene->SetCurrentCamera(camera);
}

void CVerdalmontApp::ApplyAspectFovScale(Camera* camera)
{
    if (!camera)
        return;
    auto base = m_BaseFov.emplace(camera->GetName(), camera->GetFov()).first;
    // A missing "MonitorAspectRatio" means the screen's own ratio decides.
    const int setting = GetSettings().Contains("MonitorAspectRatio", NodeValue::kInt)
                            ? GetSettingInt("MonitorAspectRatio")
                            : -1;
    const AspectRow* row = FindAspectRow(m_fCameraAspect, setting);
    if (!row)
        return;
    const float scale = *m_Tuning.GetValue(FormatString("Camera.Aspect_%s.FOVScale", row->name));
    // A missing scale reads 0, which would close the view: the base field of view stays.
    if (!(scale > 0.0f) || !std::isfinite(scale))
    {
        camera->SetFov(base->second);
        return;
    }
    camera->SetFov(scale * base->second);
}

void CVerdalmontApp::SetSkyProjection()
{
    Camera* camera = m_pScene ? m_pScene->GetCurrentCamera() : nullptr;
    if (!camera)
        return;
    camera->Apply(m_pd3dDevice);
    D3DXMATRIX projection = camera->GetProjectionMatrix();
    // Whatever is drawn with it lands just in front of the far plane.
    projection._33 = 0.0f;
    projection._43 = 0.999f;
    CResourceManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
}
