// The generated shore with the leaves of its first crown alone, so that no other palm's
// crown can reach an image, and that crown's bounds in the world. For the tests that
// draw the crown into the sea's reflection (the leaves' own and the shore's).
#pragma once

#include "Engine/Leaves/Leaves.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/ShallowWater.h"

#include <d3dx9.h>

#include <memory>

struct OneCrown
{
    std::unique_ptr<Scene> scene;
    TuningControl tuning;
    std::unique_ptr<LeavesManager> leaves;
    D3DXVECTOR3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
    bool loaded = false;

    explicit OneCrown(IDirect3DDevice9* device) : scene(new Scene(device))
    {
        if (!scene->Load("verdalmont.SSS", nullptr) || !tuning.Load())
            return;
        scene->GetRoot()->Update();
        leaves.reset(new LeavesManager(scene.get(), &tuning, "Leaves", "Leaves.txt"));
        if (leaves->GetCount() == 0)
            return;
        for (int i = 1; i < leaves->GetCount(); ++i)
            leaves->GetLeaves(i)->SetEnabled(false);
        GeomObject* crown = leaves->GetLeaves(0)->GetObject();
        for (int i = 0; i < crown->GetMeshCount(); ++i)
        {
            D3DXVECTOR3 a, b;
            crown->GetMesh(i)->GetBoundingBoxMin(&a, &crown->GetWorldMatrix());
            crown->GetMesh(i)->GetBoundingBoxMax(&b, &crown->GetWorldMatrix());
            D3DXVec3Minimize(&low, &low, &a);
            D3DXVec3Maximize(&high, &high, &b);
        }
        loaded = true;
    }
};

// The sea's images as the crown tests draw them, over `sea`: our own effect layer, no
// texture-space shortcut, the clip planes in place. Setup's result (0 when it worked).
inline int SetUpCrownWater(ShallowWater& water, GeomObject* sea, TuningControl& values)
{
    water.SetQuality(2);
    water.SetWaterObjects(sea, sea);
    water.SetEffectFileName("VerdalmontWater.fx");
    water.GetPond().SetTryNativeEffect(false);
    water.SetUseTextureSpaceOptimization(false);
    const int result = water.Setup(values, "Water");
    if (result == 0)
        water.UpdateClipPlanes();
    return result;
}
