/*
 * Keeps the variables of a technique by name beside its passes, and hands values set by name to
 * those variables. AddVariable records which pass uses a name and the usage queries answer from
 * that record, while GetVariable creates a missing entry without recording a use. Copying clones
 * the variables in the table and rebinds the copied passes to the clones, so a value set by name
 * on one technique does not reach the other. Construction, assignment and Clear take a new serial;
 * setting a variable's value does not.
 */
#include "Engine/Effects/Effect.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

namespace
{

// Every distinct technique content carries a number not used before.
int g_NextTechniqueSerial = 1;

} // namespace

Technique::Technique()
{
    TakeSerial();
}

// The delegated constructor takes one serial and the assignment another, so a copy uses up two
// numbers and keeps the second.
Technique::Technique(const Technique& other) : Technique()
{
    *this = other;
}

Technique::~Technique() = default;

void Technique::TakeSerial()
{
    m_Serial = g_NextTechniqueSerial++;
}

Technique& Technique::operator=(const Technique& other)
{
    // Without this check the table would be cleared below and then read as the source, losing the
    // variables.
    if (this == &other)
        return *this;
    m_Passes = other.m_Passes;
    m_Name = other.m_Name;
    m_EffectName = other.m_EffectName;
    m_PrePassCallback = other.m_PrePassCallback;
    m_Usage = other.m_Usage;

    m_Variables.clear();
    for (const auto& entry : other.m_Variables)
    {
        TechniqueVariable copy;
        if (entry.second.variable)
        {
            // A new object is needed here: copying the shared pointer would leave both techniques
            // writing into one value.
            copy.variable = std::make_shared<EffectVariable>();
            *copy.variable = *entry.second.variable;
        }
        for (int i = 0; i < 4; ++i)
            copy.tuningNames[i] = entry.second.tuningNames[i];
        m_Variables.emplace(entry.first, std::move(copy));
    }
    // This has to follow the loop above, because the copied passes come from the other technique
    // and need the finished table to bind to.
    for (Pass& pass : m_Passes)
        pass.BindVariables(m_Variables);
    // Handlers bound to the old content must not write into the new one.
    m_pTuningScope.reset();
    TakeSerial();
    return *this;
}

void Technique::Clear()
{
    m_Name.clear();
    m_Passes.clear();
    m_Variables.clear();
    m_Usage.clear();
    m_pTuningScope.reset();
    TakeSerial();
}

// A name already in the table keeps its variable and tuning names, and just the pass is added:
// "Diffuse" added for passes 0 and 2 is one variable with the usage {0, 2}. Null tuningNames leave
// the four names empty, and BindTuningVariables skips empty names.
void Technique::AddVariable(const std::string& name, int passIndex, const std::string tuningNames[4])
{
    auto found = m_Variables.find(name);
    if (found == m_Variables.end())
    {
        TechniqueVariable entry;
        entry.variable = std::make_shared<EffectVariable>(name.c_str(), m_EffectName.c_str());
        for (int i = 0; i < 4; ++i)
            entry.tuningNames[i] = tuningNames ? tuningNames[i] : std::string();
        m_Variables.emplace(name, std::move(entry));
    }
    m_Usage[name].insert(passIndex);
}

// The reference points into the table, so it must not be kept across Clear or an assignment to
// this technique.
EffectVariablePtr& Technique::GetVariable(const std::string& name)
{
    auto found = m_Variables.find(name);
    if (found == m_Variables.end())
    {
        TechniqueVariable entry;
        entry.variable = std::make_shared<EffectVariable>(name.c_str(), m_EffectName.c_str());
        found = m_Variables.emplace(name, std::move(entry)).first;
    }
    return found->second.variable;
}

void Technique::SetEffectName(const std::string& name)
{
    m_EffectName = name;
    for (auto& entry : m_Variables)
        if (entry.second.variable)
            entry.second.variable->SetEffectName(name);
}

void Technique::ApplyPass(int index)
{
    // The callback runs before the pass, so values it sets on the technique are in place when the
    // pass is applied. It also runs for an index outside the range, for which no pass is applied.
    if (m_PrePassCallback)
        m_PrePassCallback(*this);
    if (index >= 0 && index < GetPassCount())
        m_Passes[static_cast<size_t>(index)].Apply();
}

bool Technique::IsVariableUsed(const std::string& name) const
{
    return m_Usage.count(name) != 0;
}

bool Technique::IsVariableUsedInPass(int passIndex, const std::string& name) const
{
    auto found = m_Usage.find(name);
    return found != m_Usage.end() && found->second.count(passIndex) != 0;
}

bool Technique::NeedsTangents() const
{
    for (const Pass& pass : m_Passes)
        if (pass.UsesTangents())
            return true;
    return false;
}

namespace
{

// Unlike GetVariable this creates nothing: a missing name or an empty entry is logged and the
// value dropped.
template <class Setter>
void SetByName(VariableMap& variables, const std::string& name, const std::string& effectName, Setter set)
{
    auto found = variables.find(name);
    if (found == variables.end() || !found->second.variable)
    {
        LogPrint(&g_Log, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
                 effectName.c_str());
        return;
    }
    set(*found->second.variable);
}

} // namespace

void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* texture)
{
    SetByName(m_Variables, name, m_EffectName, [texture](EffectVariable& v) { v.SetTexture(texture); });
}

void Technique::SetDWORD(const std::string& name, DWORD value)
{
    SetByName(m_Variables, name, m_EffectName, [value](EffectVariable& v) { v.SetDWORD(value); });
}

void Technique::SetMatrix(const std::string& name, const D3DXMATRIX& value)
{
    // Capturing by reference is enough, since SetByName runs the setter before it returns.
    SetByName(m_Variables, name, m_EffectName, [&value](EffectVariable& v) { v.SetMatrix(value); });
}

void Technique::SetVector(const std::string& name, const D3DXVECTOR4& value)
{
    SetByName(m_Variables, name, m_EffectName, [&value](EffectVariable& v) { v.SetVector(value); });
}

void Technique::SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count)
{
    SetByName(m_Variables, name, m_EffectName,
              [matrices, count](EffectVariable& v) { v.SetMatrixArray(matrices, count); });
}

void Technique::SetVectorArray(const std::string& name, const D3DXVECTOR4* rows, unsigned count)
{
    SetByName(m_Variables, name, m_EffectName,
              [rows, count](EffectVariable& v) { v.SetVectorArray(rows, count); });
}

void Technique::PrintVariables() const
{
    LogPrint(&g_Log, "Variables========================= \n");
    for (const auto& entry : m_Variables)
    {
        LogPrint(&g_Log, ">>> %s >>>", entry.first.c_str());
        if (entry.second.variable)
            entry.second.variable->Print();
        LogPrint(&g_Log, "\n");
    }
    LogPrint(&g_Log, "================================== \n");
}
