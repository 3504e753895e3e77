/*
 * Holds one shader variable as a tagged value: a number, vector, matrix, texture, or a borrowed
 * array of vectors or matrices. The single-value setters go through a type lock, so the first one
 * called fixes the type, while the array setters change it outright. Print and AssignValue work on
 * whatever value is current.
 */
#include "Engine/Effects/EffectVariable.h"

#include "Engine/Utils/Log.h"

#include <algorithm>

EffectVariable::EffectVariable(const char* name, const char* effectName)
    : m_Vector(0.0f, 0.0f, 0.0f, 0.0f), m_Name(name ? name : ""), m_EffectName(effectName ? effectName : "")
{
    D3DXMatrixIdentity(&m_Matrix);
}

namespace
{

// The type lock: a variable keeps the kind of value it first received.
bool TakeType(EffectVariableType& current, EffectVariableType wanted)
{
    // An undefined variable takes the wanted type. After that a setter of another type gets false
    // and leaves the value alone without a message: SetDWORD after SetVector changes nothing.
    if (current == TVUndefined)
        current = wanted;
    return current == wanted;
}

} // namespace

void EffectVariable::SetDWORD(DWORD value)
{
    if (TakeType(m_Type, TVDWORD))
        m_DWORD = value;
}

void EffectVariable::SetVector(const D3DXVECTOR4& value)
{
    if (TakeType(m_Type, TVVector))
        m_Vector = value;
}

void EffectVariable::SetMatrix(const D3DXMATRIX& value)
{
    if (TakeType(m_Type, TVMatrix))
        m_Matrix = value;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* texture)
{
    if (TakeType(m_Type, TVTexture))
        m_pTexture = texture;
}

// Keeps the pointer and does not copy the matrices, so the caller's array must outlive its use
// here. The type is set without the lock. With a capacity of 50 and a count of 60 the error is
// logged, 50 is stored and 50 is returned.
unsigned EffectVariable::SetMatrixArray(const D3DXMATRIX* matrices, unsigned count)
{
    if (m_Capacity < count)
        LogPrint(&g_Log, "Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n", count,
                 m_Capacity, m_EffectName.c_str(), m_Name.c_str());
    m_pMatrixArray = matrices;
    m_Type = TVMatrixArray;
    m_MatrixCount = std::min(count, m_Capacity);
    return m_MatrixCount;
}

// Follows SetMatrixArray for rows of four floats: borrowed memory, no type lock, and a count cut
// to the capacity.
unsigned EffectVariable::SetVectorArray(const D3DXVECTOR4* rows, unsigned count)
{
    if (m_Capacity < count)
        LogPrint(&g_Log, "Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count,
                 m_Capacity, m_EffectName.c_str(), m_Name.c_str());
    m_pVectorArray = rows;
    m_Type = TVVectorArray;
    m_VectorCount = std::min(count, m_Capacity);
    return m_VectorCount;
}

namespace
{

// The indent is as wide as the head plus its bracket, so the rows line up: "TVMatrix:(" has ten
// characters and gets ten spaces.
void PrintMatrixRows(const D3DXMATRIX& m, const char* head, const char* indent)
{
    LogPrint(&g_Log, "%s(%f, %f, %f, %f\n", head, m._11, m._12, m._13, m._14);
    LogPrint(&g_Log, "%s%f, %f, %f, %f\n", indent, m._21, m._22, m._23, m._24);
    LogPrint(&g_Log, "%s%f, %f, %f, %f\n", indent, m._31, m._32, m._33, m._34);
    LogPrint(&g_Log, "%s%f, %f, %f, %f)", indent, m._41, m._42, m._43, m._44);
}

} // namespace

void EffectVariable::Print() const
{
    switch (m_Type)
    {
    case TVUndefined:
        LogPrint(&g_Log, "TVUndefined:?;");
        break;
    case TVDWORD:
        LogPrint(&g_Log, "TVDWORD:%i", static_cast<int>(m_DWORD));
        break;
    case TVVector:
        LogPrint(&g_Log, "TVVector:(%f, %f, %f, %f)", m_Vector.x, m_Vector.y, m_Vector.z, m_Vector.w);
        break;
    case TVMatrix:
        PrintMatrixRows(m_Matrix, "TVMatrix:", "          ");
        break;
    case TVTexture:
        LogPrint(&g_Log, "TVTexture:(-----)");
        break;
    case TVVectorArray:
        // The null test sits in the loop condition, so an array without data prints nothing.
        for (unsigned i = 0; i < m_VectorCount && m_pVectorArray; ++i)
        {
            const D3DXVECTOR4& v = m_pVectorArray[i];
            LogPrint(&g_Log, "TVVectorArray[%i]:(%f, %f, %f, %f)", static_cast<int>(i), v.x, v.y, v.z, v.w);
        }
        break;
    case TVMatrixArray:
        for (unsigned i = 0; i < m_MatrixCount && m_pMatrixArray; ++i)
        {
            const std::string head = FormatString("TVMatrixArray[%i]:", static_cast<int>(i));
            PrintMatrixRows(m_pMatrixArray[i], head.c_str(), "                  ");
        }
        break;
    default:
        LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
        break;
    }
}

void EffectVariable::AssignValue(const EffectVariable& other)
{
    // The assignment below overwrites both names, so they are saved and put back. The variable
    // takes the other's value but keeps its own identity in log messages.
    const std::string name = m_Name;
    const std::string effectName = m_EffectName;
    *this = other;
    m_Name = name;
    m_EffectName = effectName;
}
