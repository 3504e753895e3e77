// The water surface geometry the pond draws: the water object's first mesh, moved into
// world space once when it is built, in buffers of the shared buffer managers, drawn
// with one indexed draw per effect pass.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <memory>

#include "Engine/Graphics/BufferManager.h"

class GeomObject;

class WaterSurfaceMesh
{
public:
    // E_FAIL (with a log line) without a device or when the object has no mesh.
    HRESULT Build(GeomObject* object);
    // Nothing before a successful Build. The caller sets the format and the effect pass.
    void Draw();
    DWORD GetFVF() const { return m_FVF; }
    const D3DXVECTOR3& GetPosition() const { return m_Position; }
    int GetVertexCount() const { return m_VertexCount; }
    int GetTriangleCount() const { return m_TriangleCount; }
    int GetVertexSize() const { return m_VertexSize; }
    // World-space position of vertex i (tests).
    D3DXVECTOR3 GetVertexPosition(int i) const;

private:
    std::shared_ptr<CManagedVertexBuffer> m_Vertices;
    std::shared_ptr<CManagedIndexBuffer> m_Indices;
    int m_VertexSize = 0;
    int m_VertexCount = 0;
    int m_TriangleCount = 0;
    DWORD m_FVF = 0;
    D3DXVECTOR3 m_Position{0, 0, 0};
};
