/*
 * Keeps the techniques of one effect and the texture names that decide when it applies, and picks
 * a technique the device can run. Loading hands this object to an EffectLoader, which fills it
 * through the adding methods. Techniques are tried in the order they were added, so a description
 * lists its preferred one first.
 */
#include "Engine/Effects/Effect.h"

#include "Engine/Effects/EffectLoader.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

#include <tinyxml.h>

#include <algorithm>

void Effect::AddTechnique(const Technique& technique)
{
    m_Techniques.push_back(technique);
    m_Techniques.back().SetEffectName(m_Name);
}

void Effect::AddConditionTexture(const std::string& texture, const char* type)
{
    m_Condition.push_back({texture, type ? type : ""});
}

void Effect::GetConditionTextures(std::vector<std::string>& out) const
{
    for (const ConditionTexture& texture : m_Condition)
        out.push_back(texture.name);
}

bool Effect::MatchesCondition(const std::vector<std::string>& names) const
{
    if (names.size() != m_Condition.size())
        return false;
    for (const ConditionTexture& texture : m_Condition)
        if (std::find(names.begin(), names.end(), texture.name) == names.end())
            return false;
    return true;
}

Technique& Effect::FindValidTechnique()
{
    CResourceManager* manager = CResourceManager::Instance();
    IDirect3DDevice9* device = manager->GetDevice();
    for (Technique& technique : m_Techniques)
    {
        // With no passes there is nothing to validate, so such a technique is accepted even
        // without a device.
        if (technique.GetPassCount() == 0)
            return technique;
        bool valid = device != nullptr;
        for (int i = 0; valid && i < technique.GetPassCount(); ++i)
        {
            manager->PushStates();
            if (technique.GetPrePassCallback())
                technique.GetPrePassCallback()(technique);
            technique.GetPass(i).Apply();
            // ValidateDevice judges the states set on the device, so the pass must reach it first;
            // the pop then undoes the trial.
            manager->SyncStates();
            DWORD passes = 0;
            valid = SUCCEEDED(device->ValidateDevice(&passes));
            manager->PopStates();
        }
        if (valid)
            return technique;
    }
    LogPrint(&g_Log, "Error: Can't find valid technique in effect %s\n", m_Name.c_str());
    // Destroyed at exit; a holder draws nothing with it.
    static Technique s_Empty;
    // The object is shared by all failed searches and emptied each time.
    s_Empty.Clear();
    return s_Empty;
}

bool Effect::LoadFromFile(const std::string& fileName)
{
    EffectLoader loader;
    return loader.LoadFromFile(fileName, this);
}
