// The surge of the sea onto the shore and the foam it leaves. An OceanWave moves one
// scene object (the sand) up and down with the surge and, while the wave falls back,
// emits foam pieces from spawn-point objects; each FoamParticle is a pair of scene
// objects that travel out, grow, turn and cross-fade through copies of the foam
// materials. Particles live in a pool and are reused. Main thread only.
//
// Set-up by the application: SetCoastObject; RegisterTuning(prefix, values);
// AddMaterial for every foam material; SetObjectCallback; Regenerate
// GetParticleCapacity() times; AddSpawnPoint for every spawn point. Each frame:
// Update, and later in the frame Render.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/RandomPool.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Water/CoastWave.h"

class GeomObject;
class Material;
class Object;
class TuningControl;
struct SceneView;

struct FoamParticleSettings
{
    float lifeTimeMin = 0, lifeTimeMax = 0;
    float moveSpeedMin = 0, moveSpeedMax = 0;
    float startScaleMin = 0, startScaleMax = 0;
    float scaleSpeedMin = 0, scaleSpeedMax = 0;
    float positionOffsetX = 0;
    float positionOffsetYMin = 0, positionOffsetYMax = 0;
    float numPerSeconds = 0;
    float scaleSpeedY = 1;
    bool rotateAtStart = false;
    float rotationSpeed = 0;
    bool useBackCycle = false;
};

// Binds the sixteen values prefix + "LifeTimeMin" ... "UseBackCycle" (ScaleSpeedY
// defaults to 1, every other missing value reads 0).
void RegisterFoamParticleTuning(FoamParticleSettings& settings, const std::string& prefix,
                                TuningControl& control);

class FoamParticle
{
public:
    // Takes the material copies over (they belong to the particle from now on).
    FoamParticle(GeomObject* a, GeomObject* b, std::vector<Material*> materials,
                 const FoamParticleSettings* settings);
    ~FoamParticle();
    FoamParticle(const FoamParticle&) = delete;
    FoamParticle& operator=(const FoamParticle&) = delete;

    void Start(Object* spawnPoint);
    void Update();
    // Draws the two objects cross-faded, seen from `view`.
    void Render(IDirect3DDevice9* device, const SceneView& view);
    void AdvanceTime(double seconds) { m_Clock.SetTime(m_Clock.GetTime() + seconds); }
    bool IsFinished();
    GeomObject* GetObjectA() const { return m_pA; }
    GeomObject* GetObjectB() const { return m_pB; }
    double GetTime() { return m_Clock.GetTime(); }
    float GetLifetime() const { return m_Lifetime; }
    const std::vector<Material*>& GetMaterials() const { return m_Materials; }

private:
    GeomObject* m_pA;
    GeomObject* m_pB;
    std::vector<Material*> m_Materials;
    float m_Start[3] = {0, 0, 0};
    CLocalTimer m_Clock;
    float m_MoveSpeed = 0, m_StartScale = 0, m_ScaleSpeed = 0, m_StartAngle = 0, m_RotationSpeed = 0;
    float m_Lifetime = 0, m_FadeTime = 0;
    const FoamParticleSettings* m_pSettings;
};

class OceanWave
{
public:
    OceanWave();
    ~OceanWave();
    OceanWave(const OceanWave&) = delete;
    OceanWave& operator=(const OceanWave&) = delete;

    void RegisterTuning(const std::string& prefix, TuningControl& control);
    void SetCoastMoveAmplitude(float amplitude) { m_Amplitude = amplitude; }
    void SetCoastMoveSpeed(float speed) { m_Clock.SetSpeed(speed); }
    // The object moved by the surge; its position now is the rest position.
    void SetCoastObject(Object* object);
    void AddSpawnPoint(Object* object);
    // Appends to material set `set` (sets after it are dropped, missing ones added).
    void AddMaterial(std::size_t set, Material* material);
    void SetObjectCallback(const std::function<GeomObject*()>& callback) { m_Callback = callback; }
    // Two objects from the callback make one more pooled particle. False (with a log
    // line) without a callback, without materials or when the callback gives none.
    bool Regenerate();
    void CreateParticle(GeomObject* a, GeomObject* b);
    int GetParticleCapacity();
    float GetPhase();
    float GetWavePosition(float* slope = nullptr);
    int GetState() const { return m_State; }
    void Update();
    // The live particles, seen from `view`.
    void Render(const SceneView& view);
    void AdvanceTime(float seconds);

    const FoamParticleSettings& GetSettings() const { return m_Settings; }
    std::size_t GetActiveCount() const { return m_Active.size(); }
    std::size_t GetPoolCount() const { return m_Free.size(); }
    const std::list<FoamParticle*>& GetActive() const { return m_Active; }
    CLocalTimer& GetClock() { return m_Clock; }
    // The foam emission points, each picked in turn with the least-used first.
    RandomPool<Object*>& GetSpawnPoints() { return m_SpawnPoints; }

private:
    Object* m_pCoast = nullptr;
    float m_Base[3] = {0, 0, 0};
    float m_Amplitude = 0;
    CLocalTimer m_Clock;
    float m_LastSpawn = 0;
    float m_Hold = 1.0f;
    float m_MinimumRemainingFall = 2.0f;
    RandomPool<Object*> m_SpawnPoints;
    std::list<FoamParticle*> m_Free;
    std::list<FoamParticle*> m_Active;
    std::vector<std::vector<Material*>> m_MaterialSets;
    FoamParticleSettings m_Settings;
    int m_State = CoastWave::kHolding;
    std::function<GeomObject*()> m_Callback;
};
