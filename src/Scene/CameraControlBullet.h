// The camera flight's collision world and its two Bullet adapters: the contact
// callback of the obstruction test and the drawer of the world's debug lines.
#pragma once

#include "Engine/Scene/CameraControl.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

class CDebugInfo;

// Records whether any contact was reported: the tested passage is then blocked.
class ContactSensorCallback : public btCollisionWorld::ContactResultCallback
{
public:
    explicit ContactSensorCallback(btCollisionObject* body) : m_pBody(body) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override;
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override;

    bool IsFree() const { return m_bFree; }

private:
    btCollisionObject* m_pBody;
    bool m_bFree = true;
};

// Sends the collision world's debug lines and texts to the debug overlay, optionally
// placed by an object's world matrix.
class BulletDebugDraw : public btIDebugDraw
{
public:
    void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
    void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
    void reportErrorWarning(const char*) override {}
    void draw3dText(const btVector3& location, const char* text) override;
    void setDebugMode(int mode) override { m_DebugMode = mode; }
    int getDebugMode() const override { return m_DebugMode; }

    void SetTransformObject(Object* object) { m_pTransform = object; }

private:
    D3DXVECTOR3 Place(const btVector3& p) const;

    CDebugInfo* m_pDebugInfo = nullptr;
    int m_DebugMode = 0;
    Object* m_pTransform = nullptr;
};

struct CameraControl::Bullet
{
    BulletDebugDraw debugDraw;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;

    // One static body a mesh, with what it is made of.
    struct Obstacle
    {
        std::unique_ptr<btTriangleMesh> triangles;
        std::unique_ptr<btBvhTriangleMeshShape> shape;
        std::unique_ptr<btDefaultMotionState> motion;
        std::unique_ptr<btRigidBody> body;
    };
    std::vector<Obstacle> obstacles;

    Bullet();
    ~Bullet();
};
