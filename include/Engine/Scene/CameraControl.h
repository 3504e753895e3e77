// The automatic camera flight: the scene's cameras play their key-framed paths one
// after another, each followed by a smooth transition to the start of a camera that
// can be reached from the path's end on a straight, unobstructed line. Noise shakes
// every flight camera, most while it rests and at the ends of each move.
//
// Order of use: construction; AddCamera / AddStartCamera; RegisterTuning;
// CreateCollisionWorld; AddCollisionMesh for each obstacle; BuildCameraGraph; then
// Update once per frame, after which GetCurrentCamera is the camera to view through
// (its local matrix, field of view and animation already set for the frame).
//
// The cameras belong to the scene; the control owns its entries, its noise modifiers
// (attached to the cameras, so the control must outlive the cameras' updates) and the
// collision world, which it frees when destroyed. Obstacles are copied into the world,
// so the geometry objects may go once added.
#pragma once

#include "Engine/Scene/NoiseModifiers.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9math.h>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Object;
class TuningControl;
class btDiscreteDynamicsWorld;

class CameraControl
{
public:
    struct CameraEntry
    {
        Object* camera = nullptr;
        std::vector<CameraEntry*> links;
        std::vector<int> useCounts; // parallel to links
        int lastChoice = 0;         // -1 once a link is added
        std::vector<int> excluded;  // link indices the next choice avoids
        float speedFactor = 0.0f;

        // The not excluded links used least often; the last choice is avoided unless
        // it is the only one left.
        std::vector<int> GetLeastUsedLinks();
        int ChooseLink();
    };

    enum State
    {
        kWaitAtStart = 0,
        kPlayPath = 1,
        kWaitAtEnd = 2,
        kTransition = 3,
    };

    CameraControl();
    ~CameraControl();
    CameraControl(const CameraControl&) = delete;
    CameraControl& operator=(const CameraControl&) = delete;

    void AddCamera(Object* camera);
    void AddStartCamera(Object* camera);
    // Binds the values under `name` + "."; a change of the tunnel or next camera radius
    // rebuilds the graph. The handlers do nothing once the control is gone.
    void RegisterTuning(TuningControl* control, const std::string& name);

    void CreateCollisionWorld();
    // The triangles of every mesh of `object`, placed by its world matrix, become static
    // obstacles. Triangles with a non-finite or repeated corner or without area are
    // left out with a log line.
    void AddCollisionMesh(GeomObject* object);
    void BuildCameraGraph();

    void Update();
    // The camera of the current entry; null before the graph chose a first camera.
    Object* GetCurrentCamera() const;
    void Pause();
    void Resume();
    void DrawDebug();

    D3DXMATRIX GetPathEndMatrix(Object* camera) const;
    // The animation speed at which the camera's path is flown at the move speed; 1 for
    // a path whose length or duration is zero or not a number.
    float GetSpeedFactor(Object* camera) const;

    // Whether a straight tube of `radius` from `from` to `to` touches no obstacle (and
    // the two lie within the next camera radius).
    bool IsPassageFree(float radius, const D3DXVECTOR3& from, const D3DXVECTOR3& to);

    // ---- Inspection (tests, debug display)
    const std::vector<CameraEntry>& GetEntries() const { return m_Entries; }
    const CameraEntry* GetCurrentEntry() const { return m_pCurrent; }
    const CameraEntry* GetNextEntry() const { return m_pNext; }
    int GetState() const { return m_State; }
    double GetStateTime() { return m_StateTimer.GetTime(); }
    float GetTransitionDuration() const { return m_TransitionDuration; }
    float GetMoveSpeed() const { return m_MoveSpeed; }
    float GetTunnelRadius() const { return m_TunnelRadius; }
    const CNoiseRotation& GetRotationNoise() const { return m_RotationNoise; }
    const CNoiseTranslation& GetTranslationNoise() const { return m_TranslationNoise; }
    int GetCollisionBodyCount() const;

private:
    struct Bullet; // the collision world and everything it holds

    void InitCameras();
    void ChooseStartCamera();
    void ChooseNextCamera();
    void PrepareTransition();
    void UpdateTransition(float eased);
    void ApplyNoiseLevel(float x);
    void StartWait();
    void AddLink(CameraEntry& from, CameraEntry& to);

    std::vector<CameraEntry> m_Entries;
    std::vector<Object*> m_Cameras;
    CNoiseRotation m_RotationNoise;
    CNoiseTranslation m_TranslationNoise;
    CLocalTimer m_StateTimer;
    CameraEntry* m_pCurrent = nullptr;
    CameraEntry* m_pNext = nullptr;
    int m_State = kWaitAtStart;
    D3DXVECTOR3 m_TransitionScaleFrom{1, 1, 1}, m_TransitionScaleTo{1, 1, 1};
    D3DXVECTOR3 m_TransitionPositionFrom{0, 0, 0}, m_TransitionPositionTo{0, 0, 0};
    D3DXQUATERNION m_TransitionRotationFrom{0, 0, 0, 1}, m_TransitionRotationTo{0, 0, 0, 1};
    float m_TransitionFovFrom = 0.0f, m_TransitionFovTo = 0.0f;
    std::unique_ptr<Bullet> m_pBullet;

    // Tuning members: the defaults of the values, in effect until RegisterTuning.
    float m_FadeTime = 2.0f;
    float m_MinNoiseLevel = 0.3f;
    float m_WaitMin = 3.0f;
    float m_WaitMax = 6.0f;
    D3DXVECTOR3 m_RotationStrength{0.2f, 0.2f, 0.0f};
    D3DXVECTOR3 m_TranslationStrength{200.0f, 200.0f, 200.0f};
    float m_RotationFrequency = 0.4f;
    float m_TranslationFrequency = 0.4f;
    float m_TransitionDuration = 0.0f;
    float m_MoveSpeed = 100.0f;
    float m_TunnelRadius = 20.0f;
    float m_NextCameraRadius = 3000.0f;
    float m_SavedTimerSpeed = -1.0f;
    std::vector<Object*> m_StartCameras;

    // Tuning handlers hold a weak reference to this, so a control that is gone is
    // never called back.
    std::shared_ptr<CameraControl*> m_pSelf;
};
