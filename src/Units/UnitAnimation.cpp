// The unit's animations: the last normally started one (resumed after a block), the
// collision animation played while blocked, speed-dependent rates and the animation
// set whose progress also sets the move speed.
#include "Engine/Units/Unit.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstdio>
#include <map>

void CUnit::AddSkeletalAnimation(const std::string& name, const std::string& secondText,
                                 const std::string& objectName, int first, int second)
{
    m_pAnimationController->AddSkeletalAnimation(name, first, second, m_pScene, secondText, objectName);
}

void CUnit::AddMeshAnimation(const std::string& name, int start, int end)
{
    m_pAnimationController->AddMeshAnimation(name, m_pGeomObject, start, end);
}

void CUnit::AddMatrixAnimation(const std::string& name, int start, int end)
{
    m_pAnimationController->AddAnimation(name, m_pRootObject, start, end);
}

bool CUnit::StartUnblockedAnimation(const std::string& name, int cycles, bool startChild, bool resetOnEnd)
{
    return StartUnblockedAnimationBlending(name, cycles, 0.0f, startChild, resetOnEnd);
}

bool CUnit::StartUnblockedAnimationBlending(const std::string& name, int cycles, float blendTime,
                                            bool startChild, bool resetOnEnd)
{
    const bool ok =
        blendTime != 0.0f
            ? m_pAnimationController->StartBlended(blendTime, name, cycles, 0.0f, startChild, resetOnEnd)
            : m_pAnimationController->Start(0.0f, name, cycles, startChild, resetOnEnd);
    if (ok)
        m_unblockedAnimation = {name, cycles, blendTime, 0.0f, startChild, resetOnEnd, 0.0f};
    else
        LogPrint(&g_Log, "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(),
                 m_sName.c_str());
    return ok;
}

void CUnit::StopAnimation(const std::string& name)
{
    m_pAnimationController->Stop(name);
}

void CUnit::SetAnimationSpeed(const std::string& name, float speed)
{
    m_pAnimationController->SetAnimationSpeed(name, speed);
}

float CUnit::GetAnimationSpeed(const std::string& name) const
{
    const AnimationEntry* entry = m_pAnimationController->FindAnimation(name);
    return entry ? entry->fSpeed : 0.0f;
}

float CUnit::GetAnimationLength(const std::string& name)
{
    return m_pAnimationController->GetAnimationLength(name);
}

bool CUnit::IsAnimationStarted(const std::string& name)
{
    return m_pAnimationController->IsAnimationStarted(name);
}

bool CUnit::IsAnimationStarted() const
{
    return m_pAnimationController->GetCurrent() && m_pAnimationController->IsAnyAnimationStarted();
}

void CUnit::SetCollisionExternalAnimation(const std::string& name, int cycles, float blendTime,
                                          bool startChild, bool resetOnEnd)
{
    m_collisionAnimation = {name, cycles, blendTime, 0.0f, startChild, resetOnEnd, 0.0f};
    m_bCollisionAnimation = true;
}

void CUnit::AddSpeedDependentAnimation(float referenceSpeed, const std::string& name)
{
    if (referenceSpeed <= 0.0f)
    {
        LogPrint(&g_Log, "Failed to add speed dependent animation, unit speed must be > 0.\n");
        return;
    }
    referenceSpeed = std::max(referenceSpeed, 0.001f);
    AnimationEntry* entry = m_pAnimationController->FindAnimation(name);
    if (!entry)
    {
        LogPrint(&g_Log, "Failed to add speed dependent animation, no animation with name %s at unit %s.\n",
                 name.c_str(), m_sName.c_str());
        return;
    }
    for (SpeedDependentAnimation& existing : m_speedAnimations)
        if (existing.animation == entry)
        {
            existing.referenceSpeed = referenceSpeed;
            return;
        }
    m_speedAnimations.push_back({entry, referenceSpeed});
}

void CUnit::UpdateSpeedDependentAnimations()
{
    for (SpeedDependentAnimation& s : m_speedAnimations)
    {
        float rate = m_fSpeed / s.referenceSpeed;
        if (m_fScale > 0.0f)
            rate /= m_fScale;
        m_pAnimationController->SetAnimationSpeed(s.animation, rate);
    }
}

void CUnit::UpdateCollisionAnimation()
{
    if (!m_bCollisionAnimation || !(m_bBlocked || m_bResumeAnimation))
        return;
    if (m_bResumeAnimation)
    {
        if (!m_unblockedAnimation.name.empty())
            m_pAnimationController->Start(m_unblockedAnimation);
        m_bResumeAnimation = false;
        return;
    }
    if (m_pAnimationController->FindAnimation(m_collisionAnimation.name) &&
        (m_pAnimationController->GetCurrent() !=
             m_pAnimationController->FindAnimation(m_collisionAnimation.name) ||
         !m_pAnimationController->IsAnimationStarted(m_collisionAnimation.name)))
        m_pAnimationController->Start(m_collisionAnimation);
}

void CUnit::AddAnimationToSet(const std::string& name)
{
    if (!m_pAnimationController->FindAnimation(name))
    {
        LogPrint(&g_Log, "Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n",
                 name.c_str());
        LogPrint(&g_Log, " animation with given name was not added to controller\n");
        return;
    }
    m_animationSet.push_back(name);
    m_setPosition = 0;
}

void CUnit::ClearAnimationSet()
{
    m_animationSet.clear();
    m_setPosition = 0;
}

void CUnit::SetUseAnimationSet(bool on)
{
    m_bUseAnimationSet = on;
    if (on)
        m_bCollisionAnimation = false;
}

void CUnit::SetAnimationSetLoop(bool on)
{
    m_bAnimationSetLoop = on;
    m_setPosition = 0;
}

void CUnit::AddSetAnimationParameters(const std::string& name, float speedAtStart, float speedAtEnd)
{
    m_setParameters[name] = {speedAtStart, speedAtEnd};
}

int CUnit::GetNumAnimationsInSetName(const std::string& name) const
{
    int count = 0;
    for (std::size_t i = m_setPosition; i < m_animationSet.size() && m_animationSet[i] == name; ++i)
        ++count;
    return count;
}

std::string CUnit::GetCurrentSetAnimation() const
{
    return m_setPosition < m_animationSet.size() ? m_animationSet[m_setPosition] : std::string();
}

std::string CUnit::AdvanceSetAnimation()
{
    if (m_animationSet.empty())
        return std::string();
    if (m_bAnimationSetLoop)
    {
        ++m_setPosition;
        if (m_setPosition >= m_animationSet.size())
            m_setPosition = 0;
    }
    else
    {
        m_animationSet.erase(m_animationSet.begin());
        m_setPosition = 0;
    }
    return GetCurrentSetAnimation();
}

void CUnit::UpdateAnimationSet()
{
    if (!m_bUseAnimationSet || m_animationSet.empty())
        return;
    std::string name = GetCurrentSetAnimation();
    AnimationController& controller = *m_pAnimationController;
    AnimationEntry* entry = controller.FindAnimation(name);
    if (!entry)
        return;
    const float dt = Dt();
    float offset = 0.0f;
    bool start = false;
    if (controller.GetCurrent() && controller.IsAnimationStarted(entry, false))
    {
        const float length = controller.GetAnimationLength(entry);
        const float remaining = length - length * controller.GetAnimationProgress(entry);
        if (dt > remaining)
        {
            const float overflow = dt - remaining;
            m_bSetAnimationStarted = false;
            name = AdvanceSetAnimation();
            if (name.empty())
                return;
            AnimationEntry* next = controller.FindAnimation(name);
            offset = overflow * (next ? next->fSpeed : 1.0f);
            start = true;
        }
    }
    else
    {
        if (m_bSetAnimationStarted)
        {
            offset =
                (controller.GetTime() - m_setAnimation.startTime - controller.GetAnimationLength(entry)) *
                    entry->fSpeed +
                dt * entry->fSpeed;
            m_bSetAnimationStarted = false;
            name = AdvanceSetAnimation();
            if (name.empty())
                return;
        }
        start = true;
    }
    if (start)
    {
        // A negative carry (the set animation stopped early) starts the next at its
        // beginning.
        m_setAnimation = {name, 1, 0.0f, std::max(0.0f, offset), true, false, 0.0f};
        controller.Start(m_setAnimation);
        m_bSetAnimationStarted = true;
    }
    const float p = controller.GetAnimationProgress(name);
    auto& parameters = m_setParameters[name];
    m_fSpeed = std::max(0.0f, (1.0f - p) * parameters.first + p * parameters.second);
    if (!m_bDebugOutput)
        return;
    static std::map<const CUnit*, unsigned> columns;
    static unsigned counter = 10;
    auto column = columns.find(this);
    if (column == columns.end())
    {
        column = columns.emplace(this, counter + 300).first;
        counter += 330;
    }
    const unsigned x = column->second;
    CDebugInfo* debug = CDebugInfo::Instance();
    const D3DXCOLOR white(1, 1, 1, 1);
    char line[256];
    debug->AddText(x, 90, m_sName.c_str(), white);
    std::snprintf(line, sizeof(line), "Num animations in set: %zd", m_animationSet.size());
    debug->AddText(x, 100, line, white);
    std::string bar = "[[[";
    const int filled = static_cast<int>(p * 100);
    for (int i = 0; i < 100; ++i)
        bar += i <= filled ? '|' : ' ';
    bar += "]]]";
    std::snprintf(line, sizeof(line), "%s, progress: %s", name.c_str(), bar.c_str());
    debug->AddText(x, 110, line, white);
    for (std::size_t i = 0; i < m_animationSet.size() && i < 32; ++i)
    {
        AnimationEntry* e = controller.FindAnimation(m_animationSet[i]);
        std::snprintf(line, sizeof(line), "%s (%f)", m_animationSet[i].c_str(), e ? e->fSpeed : 0.0f);
        debug->AddText(x, static_cast<unsigned>(130 + 10 * i), line, white);
    }
}
