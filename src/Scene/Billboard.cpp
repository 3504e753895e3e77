// The three ways a billboard turns its world matrix towards the viewing camera.
#include "Engine/Scene/Object.h"

namespace
{
const float kTiny = 1e-6f;

D3DXMATRIX TurnAboutZ(const D3DXVECTOR3& xAxisImage, const D3DXVECTOR3& yAxisImage, const D3DXMATRIX& world)
{
    // Rows are the images of the local x and y axes; z stays.
    D3DXMATRIX turn(xAxisImage.x, xAxisImage.y, 0, 0, yAxisImage.x, yAxisImage.y, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                    1);
    D3DXMATRIX result;
    D3DXMatrixMultiply(&result, &turn, &world);
    return result;
}
} // namespace

D3DXMATRIX BillboardWorldMatrix(BillboardKind kind, const D3DXMATRIX& world, const BillboardView& view)
{
    const D3DXVECTOR3 cameraPosition(view.cameraWorld._41, view.cameraWorld._42, view.cameraWorld._43);
    D3DXMATRIX inverse;
    switch (kind)
    {
    case BillboardKind::Roll: {
        if (!D3DXMatrixInverse(&inverse, nullptr, &world))
            return world;
        const D3DXVECTOR3 up(view.cameraView._12, view.cameraView._22, view.cameraView._32);
        // The camera's up axis carried into object space by a stretch as long as the
        // camera's distance from the origin; a camera at the origin still needs some.
        float reach = D3DXVec3Length(&cameraPosition);
        if (reach < kTiny)
            reach = 1.0f;
        const D3DXVECTOR3 tip = cameraPosition + reach * up;
        D3DXVECTOR3 a, b;
        D3DXVec3TransformCoord(&a, &cameraPosition, &inverse);
        D3DXVec3TransformCoord(&b, &tip, &inverse);
        D3DXVECTOR3 v = b - a;
        // Local -y follows the camera's up: local x is v turned a quarter back.
        D3DXVECTOR3 p(-v.y, v.x, 0.0f);
        if (D3DXVec3Length(&p) < kTiny)
            return world; // the camera's up is along the object's own z
        D3DXVec3Normalize(&p, &p);
        const D3DXVECTOR3 q(-p.y, p.x, 0.0f);
        return TurnAboutZ(p, q, world);
    }
    case BillboardKind::AboutZ: {
        if (!D3DXMatrixInverse(&inverse, nullptr, &world))
            return world;
        D3DXMATRIX cameraInObject;
        D3DXMatrixMultiply(&cameraInObject, &view.cameraWorld, &inverse);
        D3DXVECTOR3 f(cameraInObject._41, cameraInObject._42, 0.0f);
        if (D3DXVec3Length(&f) < kTiny)
            return world; // camera straight above or below
        D3DXVec3Normalize(&f, &f);
        const D3DXVECTOR3 s(f.y, -f.x, 0.0f);
        return TurnAboutZ(s, f, world);
    }
    case BillboardKind::Facing:
    default: {
        D3DXVECTOR3 f = cameraPosition - D3DXVECTOR3(world._41, world._42, world._43);
        D3DXVECTOR3 r;
        D3DXVec3Cross(&r, &f, &view.cameraUp);
        if (D3DXVec3Length(&f) < kTiny || D3DXVec3Length(&r) < kTiny * D3DXVec3Length(&f))
            return world; // at the camera, or the camera's up along the line of sight
        D3DXVec3Normalize(&f, &f);
        D3DXVec3Normalize(&r, &r);
        D3DXVECTOR3 z;
        D3DXVec3Cross(&z, &r, &f);
        D3DXVec3Normalize(&z, &z);
        const D3DXMATRIX rotation(r.x, r.y, r.z, 0, f.x, f.y, f.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1);
        D3DXMATRIX translation, scale, ignored, rs, result;
        DecomposeMatrix(&world, &translation, &scale, &ignored);
        D3DXMatrixMultiply(&rs, &rotation, &scale);
        D3DXMatrixMultiply(&result, &rs, &translation);
        return result;
    }
    }
}
