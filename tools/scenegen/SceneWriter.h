// Turns the described cove into the `ScenePack` message of the scene file.
#pragma once

#include "Content.h"
#include "Scene.pb.h"

namespace scenegen
{

constexpr int kFvfXyzNormalTex1 = 0x112;
constexpr int kFvfXyzNormalTex2 = 0x212;
constexpr int kFvfXyzNormalTex3 = 0x312;

// Bytes per vertex of the flexible vertex formats the scene uses (0 = unknown).
int VertexStride(int fvf);

void WriteScene(const SceneContent& content, ScenePack::Scene& scene);

} // namespace scenegen
