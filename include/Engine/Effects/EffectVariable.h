// One named value that the passes of an effect send to the device: a DWORD, a float4,
// a matrix, a texture, or an array of matrices or float4 rows for shader constants.
// Always held through std::shared_ptr: a technique's variable map and the entries of
// its passes share the same objects, so a value written once reaches every entry.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>

enum EffectVariableType
{
    TVUndefined = 0,
    TVDWORD = 1,
    TVVector = 2,
    TVMatrix = 3,
    TVTexture = 4,
    TVMatrixArray = 5,
    TVVectorArray = 6
};

class EffectVariable
{
public:
    EffectVariable(const char* name = "", const char* effectName = "");
    EffectVariable(const EffectVariable&) = default;
    // Copies every member, array pointers included (arrays are never owned).
    EffectVariable& operator=(const EffectVariable&) = default;
    // Copies the value slots, the type, the arrays and the capacity; the names stay.
    void AssignValue(const EffectVariable& other);

    // Type lock: an untyped variable takes the setter's type; a variable of another
    // type ignores the call without a message.
    void SetDWORD(DWORD value);
    void SetVector(const D3DXVECTOR4& value);
    void SetMatrix(const D3DXMATRIX& value);
    // The texture is not referenced: its owner keeps it alive while it is set here.
    void SetTexture(IDirect3DBaseTexture9* texture);

    // No type lock. The caller's array is kept by pointer (not copied) and must stay
    // alive while a pass may send it; more elements than the capacity are logged and
    // only the first capacity ones are used. Returns the stored count.
    unsigned SetMatrixArray(const D3DXMATRIX* matrices, unsigned count);
    unsigned SetVectorArray(const D3DXVECTOR4* rows, unsigned count);

    void SetCapacity(unsigned capacity) { m_Capacity = capacity; }
    unsigned GetCapacity() const { return m_Capacity; }
    void SetEffectName(const std::string& name) { m_EffectName = name; }
    const std::string& GetEffectName() const { return m_EffectName; }
    std::string GetName() const { return m_Name; }
    EffectVariableType GetType() const { return m_Type; }

    DWORD GetDWORD() const { return m_DWORD; }
    DWORD* GetDWORDAddress() { return &m_DWORD; }
    D3DXVECTOR4* GetVector() { return &m_Vector; }
    const D3DXVECTOR4* GetVector() const { return &m_Vector; }
    D3DXMATRIX* GetMatrix() { return &m_Matrix; }
    const D3DXMATRIX* GetMatrix() const { return &m_Matrix; }
    IDirect3DBaseTexture9** GetTextureAddress() { return &m_pTexture; }
    IDirect3DBaseTexture9* GetTexture() const { return m_pTexture; }
    const D3DXMATRIX* GetMatrixArray() const { return m_pMatrixArray; }
    unsigned GetMatrixCount() const { return m_MatrixCount; }
    const D3DXVECTOR4* GetVectorArray() const { return m_pVectorArray; }
    unsigned GetVectorCount() const { return m_VectorCount; }

    // Writes the value's text form to the log.
    void Print() const;

private:
    DWORD m_DWORD = 0;
    D3DXVECTOR4 m_Vector;
    D3DXMATRIX m_Matrix;
    IDirect3DBaseTexture9* m_pTexture = nullptr;
    EffectVariableType m_Type = TVUndefined;
    std::string m_Name;
    std::string m_EffectName;
    const D3DXMATRIX* m_pMatrixArray = nullptr;
    unsigned m_MatrixCount = 0;
    const D3DXVECTOR4* m_pVectorArray = nullptr;
    unsigned m_VectorCount = 0;
    unsigned m_Capacity = 0;
};

using EffectVariablePtr = std::shared_ptr<EffectVariable>;
