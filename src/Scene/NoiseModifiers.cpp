/*
 * Applies noise to an object's world matrix as an offset, a turn or a scale. Each Apply evaluates
 * the noise, multiplies it into the matrix in place and marks the object dynamic. Without that
 * mark UpdateWorldMatrix would skip a static object, and the noise would pile up from frame to
 * frame.
 */
#include "Engine/Scene/NoiseModifiers.h"

#include "Engine/Scene/Object.h"

#include <cfloat>
#include <cmath>

namespace
{
// The world matrix changed: a static object must leave the frozen set.
void Changed(Object* object)
{
    if (object->IsStatic())
        object->MakeDynamic();
}
} // namespace

void CNoiseTranslation::Apply(Object* object)
{
    const D3DXVECTOR3 n = Evaluate();
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, n.x, n.y, n.z);
    D3DXMATRIX& world = object->WorldMatrix();
    // Multiplied from the right, so the offset runs along world axes; the turn and the scale below
    // go on the left and act in the object's own axes.
    D3DXMatrixMultiply(&world, &world, &translation);
    Changed(object);
}

void CNoiseRotation::Apply(Object* object)
{
    D3DXMATRIX& world = object->WorldMatrix();
    // Must precede Evaluate, which reads the position.
    SetSamplePosition(D3DXVECTOR3(world._41, world._42, world._43));
    const D3DXVECTOR3 n = Evaluate();
    D3DXMATRIX rx, ry, rz;
    D3DXMatrixIdentity(&rx);
    D3DXMatrixIdentity(&ry);
    D3DXMatrixIdentity(&rz);
    if (std::fabs(n.x) > FLT_EPSILON)
        D3DXMatrixRotationX(&rx, n.x);
    if (std::fabs(n.y) > FLT_EPSILON)
        D3DXMatrixRotationY(&ry, n.y);
    if (std::fabs(n.z) > FLT_EPSILON)
        D3DXMatrixRotationZ(&rz, n.z);
    D3DXMATRIX turn;
    D3DXMatrixMultiply(&turn, &ry, &rx);
    D3DXMatrixMultiply(&turn, &turn, &rz);
    D3DXMatrixMultiply(&world, &turn, &world);
    Changed(object);
}

void CNoiseScale::Apply(Object* object)
{
    const D3DXVECTOR3 n = Evaluate();
    D3DXMATRIX scale;
    // These are factors, so a component left at 0 flattens its axis.
    D3DXMatrixScaling(&scale, n.x, n.y, n.z);
    D3DXMATRIX& world = object->WorldMatrix();
    D3DXMatrixMultiply(&world, &scale, &world);
    Changed(object);
}
