#include "Engine/Shore/ShoreFoam.h"

#include <cstdio>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"

ShoreFoam::ShoreFoam(Scene* scene, float waterHeight)
    : m_pScene(scene), m_pSurface(new Object("Foam_surface"))
{
    const D3DXVECTOR3 at(0.0f, 0.0f, waterHeight + kAboveWater);
    m_pSurface->SetPosition(&at);
    m_pScene->GetRoot()->AddChild(m_pSurface);
    m_pScene->AddObject(m_pSurface);
}

std::string ShoreFoam::CloneSuffix(int number)
{
    char text[24];
    std::snprintf(text, sizeof text, "_clone%02i", number);
    return text;
}

GeomObject* ShoreFoam::Clone(GeomObject* source, int number)
{
    if (!source)
        return nullptr;
    GeomObject* clone = source->Clone(CloneSuffix(number), m_pScene, m_pSurface, true, false, true, true);
    if (!clone)
        return nullptr;
    clone->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    m_pScene->GetRenderQueue()->Remove(clone);
    clone->SetVisible(false, true);
    return clone;
}
