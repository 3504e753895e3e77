// The collision world of the camera flight: obstacles as static triangle meshes, and
// the test whether a straight tube between two points touches any of them. The world
// only answers queries; it is never stepped.
#include "CameraControlBullet.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

btVector3 ToBullet(const D3DXVECTOR3& v)
{
    return btVector3(v.x, v.y, v.z);
}

bool IsFinite(const btVector3& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// A triangle that bounds no area gives Bullet nothing to collide with and, with a
// corner that is not a number, poisons the hierarchy's bounds.
bool IsUsableTriangle(const btVector3& a, const btVector3& b, const btVector3& c)
{
    if (!IsFinite(a) || !IsFinite(b) || !IsFinite(c))
        return false;
    return (b - a).cross(c - a).length2() > 0.0f;
}

// A 16-bit index list addresses at most this many vertices; beyond it the triangle
// soup needs 32-bit indices or its indices would wrap.
constexpr std::size_t kMax16BitVertices = 65536;

} // namespace

// ---- Adapters

bool ContactSensorCallback::needsCollision(btBroadphaseProxy* proxy) const
{
    if (!btCollisionWorld::ContactResultCallback::needsCollision(proxy))
        return false;
    return m_pBody->checkCollideWithOverride(static_cast<btCollisionObject*>(proxy->m_clientObject));
}

btScalar ContactSensorCallback::addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                                                const btCollisionObjectWrapper*, int, int)
{
    m_bFree = false;
    return 0;
}

D3DXVECTOR3 BulletDebugDraw::Place(const btVector3& p) const
{
    D3DXVECTOR3 v(p.x(), p.y(), p.z());
    if (m_pTransform)
        D3DXVec3TransformCoord(&v, &v, &m_pTransform->GetWorldMatrix());
    return v;
}

void BulletDebugDraw::drawLine(const btVector3& from, const btVector3& to, const btVector3& color)
{
    if (!m_pDebugInfo)
        m_pDebugInfo = CDebugInfo::Instance();
    m_pDebugInfo->AddLine(Place(from), Place(to), D3DXCOLOR(color.x(), color.y(), color.z(), 1.0f));
}

void BulletDebugDraw::draw3dText(const btVector3& location, const char* text)
{
    if (!m_pDebugInfo)
        m_pDebugInfo = CDebugInfo::Instance();
    m_pDebugInfo->AddWorldText(Place(location), text, D3DXCOLOR(1, 1, 1, 1), 1.0f);
}

// ---- World

CameraControl::Bullet::Bullet() = default;

// Bodies leave the world before the shapes, meshes and world they use are freed.
CameraControl::Bullet::~Bullet()
{
    for (Obstacle& obstacle : obstacles)
        if (world && obstacle.body)
            world->removeRigidBody(obstacle.body.get());
    obstacles.clear();
    world.reset();
}

void CameraControl::CreateCollisionWorld()
{
    auto bullet = std::make_unique<Bullet>();
    bullet->broadphase = std::make_unique<btDbvtBroadphase>();
    bullet->configuration = std::make_unique<btDefaultCollisionConfiguration>();
    bullet->dispatcher = std::make_unique<btCollisionDispatcher>(bullet->configuration.get());
    bullet->solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    bullet->world =
        std::make_unique<btDiscreteDynamicsWorld>(bullet->dispatcher.get(), bullet->broadphase.get(),
                                                  bullet->solver.get(), bullet->configuration.get());
    bullet->world->setGravity(btVector3(0, 0, 0));
    bullet->world->setDebugDrawer(&bullet->debugDraw);
    bullet->debugDraw.setDebugMode(btIDebugDraw::DBG_DrawWireframe);
    m_pBullet = std::move(bullet);
}

int CameraControl::GetCollisionBodyCount() const
{
    return m_pBullet ? static_cast<int>(m_pBullet->obstacles.size()) : 0;
}

void CameraControl::AddCollisionMesh(GeomObject* object)
{
    if (!m_pBullet || !object)
        return;
    // The triangles go in already placed by the world matrix, the body at the origin:
    // a Bullet basis must be a pure rotation, and a world matrix may also scale.
    const D3DXMATRIX& world = object->GetWorldMatrix();
    for (int m = 0; m < object->GetMeshCount(); ++m)
    {
        const Mesh* mesh = object->GetMesh(m);
        if (!mesh || !mesh->IsValid())
            continue;
        const unsigned vertexCount = mesh->GetVertexCount();
        std::vector<D3DXVECTOR3> positions(vertexCount);
        if (vertexCount > 0)
            mesh->CopyVertices(positions.data(),
                               static_cast<unsigned>(positions.size() * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
        for (D3DXVECTOR3& p : positions)
            D3DXVec3TransformCoord(&p, &p, &world);
        const int indexCount = mesh->GetIndexCount();
        const bool wide = static_cast<std::size_t>(indexCount) > kMax16BitVertices;
        auto triangles = std::make_unique<btTriangleMesh>(wide, true);
        int skipped = 0, added = 0;
        for (int i = 0; i + 2 < indexCount; i += 3)
        {
            const unsigned i0 = mesh->GetIndex(i), i1 = mesh->GetIndex(i + 1), i2 = mesh->GetIndex(i + 2);
            if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            {
                ++skipped;
                continue;
            }
            const btVector3 a = ToBullet(positions[i0]), b = ToBullet(positions[i1]),
                            c = ToBullet(positions[i2]);
            if (!IsUsableTriangle(a, b, c))
            {
                ++skipped;
                continue;
            }
            triangles->addTriangle(a, b, c, false);
            ++added;
        }
        if (skipped > 0)
            LogPrint(&g_Log, "Camera flight: %d degenerate triangles of obstacle \"%s\" (mesh %d) left out\n",
                     skipped, object->GetName().c_str(), m);
        if (added == 0)
            continue;
        Bullet::Obstacle obstacle;
        obstacle.shape = std::make_unique<btBvhTriangleMeshShape>(triangles.get(), true, true);
        obstacle.shape->buildOptimizedBvh();
        obstacle.triangles = std::move(triangles);
        obstacle.motion = std::make_unique<btDefaultMotionState>(btTransform::getIdentity());
        btRigidBody::btRigidBodyConstructionInfo info(0.0f, obstacle.motion.get(), obstacle.shape.get(),
                                                      btVector3(0, 0, 0));
        obstacle.body = std::make_unique<btRigidBody>(info);
        m_pBullet->world->addRigidBody(obstacle.body.get());
        m_pBullet->obstacles.push_back(std::move(obstacle));
    }
}

bool CameraControl::IsPassageFree(float radius, const D3DXVECTOR3& from, const D3DXVECTOR3& to)
{
    if (!m_pBullet)
        return false;
    const D3DXVECTOR3 d = to - from;
    const float distance = D3DXVec3Length(&d);
    if (!std::isfinite(distance) || distance > m_NextCameraRadius)
        return false;

    const btVector3 start = ToBullet(from), end = ToBullet(to);
    btCollisionWorld::ClosestRayResultCallback ray(start, end);
    m_pBullet->world->rayTest(start, end, ray);
    if (ray.hasHit())
        return false;

    // The tube: a cylinder along x, turned onto d, its middle halfway along. Two points
    // that coincide leave a disc of the radius around them.
    const float halfLength = std::max(distance * 0.5f, std::numeric_limits<float>::epsilon());
    btCylinderShapeX cylinder(btVector3(halfLength, radius, radius));
    btQuaternion turn = btQuaternion::getIdentity();
    if (distance > 0.0f)
        turn = shortestArcQuat(btVector3(1, 0, 0), ToBullet(d / distance));
    btCompoundShape compound;
    compound.addChildShape(btTransform(turn, ToBullet(d * 0.5f)), &cylinder);
    btDefaultMotionState motion;
    btRigidBody probe(btRigidBody::btRigidBodyConstructionInfo(0.0f, &motion, &compound, btVector3(0, 0, 0)));
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), start));
    ContactSensorCallback sensor(&probe);
    m_pBullet->world->contactTest(&probe, sensor);
    return sensor.IsFree();
}
