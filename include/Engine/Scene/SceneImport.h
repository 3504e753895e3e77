// Scene-file records as engine values. The scene's import unit is the one place that
// reads the generated ScenePack classes; the constructors of objects, lights, cameras,
// meshes and geometry objects from records are defined there too.
#pragma once

#include "Engine/Scene/Material.h"

namespace ScenePack
{
class Material;
} // namespace ScenePack

// The record of a material: colours, two-sidedness, alpha reference and the maps with
// their textures, as the file holds them.
MaterialRecord ImportMaterial(const ScenePack::Material& record);
