// Modifiers that shake an object's world matrix with noise: a translation added to
// its position, a rotation about its own axes, a scaling in its own frame. They keep
// no per-object state, so one instance can serve many objects.
#pragma once

#include "Engine/Scene/Noise.h"
#include "Engine/Scene/ObjectModifier.h"

class CNoiseTranslation : public ObjectModifier, public CNoiseCoord
{
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseTranslation"; }
};

class CNoiseRotation : public ObjectModifier, public CNoiseCoord
{
public:
    // Samples the noise at the object's world position.
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseRotation"; }
};

class CNoiseScale : public ObjectModifier, public CNoiseCoord
{
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseScale"; }
};
