// The grass test scene loaded on the shared test device, with a tuning tree that
// enables the grass the tests ask for.
#pragma once

#include "Engine/Scene/Scene.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Vegetation/Grass.h"

#include "TestDevice.h"

#include <memory>
#include <string>

namespace GrassTest
{

constexpr UINT kWidth = 640;
constexpr UINT kHeight = 360;
constexpr TestDevice::Shape kShape = {kWidth, kHeight, false};

IDirect3DDevice9* Device();

struct SceneSetup
{
    bool blades = true;
    bool flowers = false;
    bool showSurface = true;
    int cells = 32;
    int subAreas = 4;
    float bladesPerCell[2] = {2.0f, 10.0f}; // quality 0 and 4; 1 ... 3 derived
    float flowersPerCell = 1.0f;
};

// A freshly loaded scene and its tuning values (prefix "Grass").
class GrassScene
{
public:
    explicit GrassScene(const SceneSetup& setup = SceneSetup());
    ~GrassScene();

    Scene& GetScene() { return *m_Scene; }
    TuningControl& Tuning() { return m_Tuning; }
    void Set(const std::string& name, float value) { *m_Tuning.GetFloat(name, value) = value; }
    float Get(const std::string& name) { return *m_Tuning.GetFloat(name, 0.0f); }
    // A controller over the scene with the device's caps.
    std::unique_ptr<GrassController> MakeController(int quality);
    const D3DCAPS9& Caps() const { return m_Caps; }

    // Draws the scene (and the grass when given) from a camera of the scene.
    void Draw(const char* camera, GrassController* grass, bool useShaders);

private:
    TuningControl m_Tuning;
    std::unique_ptr<Scene> m_Scene;
    D3DCAPS9 m_Caps = {};
};

// Params for an area of sample 1 on surface 1, as the tuning values would give them.
void FillParams(GrassScene& scene, GrassAreaParams& params, float grassPerCell, int cells = 32);

} // namespace GrassTest
