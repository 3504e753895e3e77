// Tuning values for effect variables: every tuned component of a variable gets a
// change handler that writes the value into the float4 the passes send.
// Before any Windows header: wingdi.h defines a macro with the name of one of its members.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Effects/Effect.h"

void SetTechniqueVariableComponent(Technique* technique, const std::string& name, int index, float value)
{
    if (!technique || index < 0 || index > 3 || !technique->IsVariableUsed(name))
        return;
    EffectVariablePtr& variable = technique->GetVariable(name);
    D3DXVECTOR4 vector = *variable->GetVector();
    (&vector.x)[index] = value;
    variable->SetVector(vector);
}

void Technique::BindTuningVariables(TuningControl* control, const std::string& prefix)
{
    if (!control)
        return;
    if (!m_pTuningScope)
        m_pTuningScope = std::make_shared<const int>(0);
    Technique* self = this;
    for (const auto& entry : m_Variables)
        for (int i = 0; i < 4; ++i)
        {
            if (entry.second.tuningNames[i].empty())
                continue;
            const std::string name = entry.first;
            control->AddOwnedChangeHandler(
                prefix + entry.second.tuningNames[i], m_pTuningScope,
                [self, name, i](float value) { SetTechniqueVariableComponent(self, name, i, value); });
        }
}

void Technique::BindTuningVariables(TuningControl* control, const std::string& prefix,
                                    std::weak_ptr<const void> owner,
                                    std::function<Technique*()> resolve) const
{
    if (!control || !resolve)
        return;
    for (const auto& entry : m_Variables)
        for (int i = 0; i < 4; ++i)
        {
            if (entry.second.tuningNames[i].empty())
                continue;
            const std::string name = entry.first;
            control->AddOwnedChangeHandler(prefix + entry.second.tuningNames[i], owner,
                                           [resolve, name, i](float value) {
                                               SetTechniqueVariableComponent(resolve(), name, i, value);
                                           });
        }
}
