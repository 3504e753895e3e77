// The vertex deformation modifiers under the stepped clock: the noise moves each
// vertex once a frame, scaled by its falloff weight and the viewer's distance; the
// wobble moves vertices along its axes only, within their weighted amplitude.
#include "Engine/Scene/VertexModifiers.h"

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "MeshTestSupport.h"
#include "TestClock.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// Vertices on the x axis at the given distances from the mesh origin.
std::unique_ptr<GeomObject> MakeLine(const std::vector<float>& xs)
{
    std::vector<Vertex> vertices;
    for (float x : xs)
        vertices.push_back({{x, 0, 0}, {0, 0, -1}});
    std::vector<WORD> indices;
    for (std::size_t i = 0; i + 2 < vertices.size(); ++i)
        indices.insert(indices.end(), {0, static_cast<WORD>(i + 1), static_cast<WORD>(i + 2)});
    ScenePack::GeomObject record;
    record.mutable_object()->set_name("Reed");
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(vertices, indices);
    return std::make_unique<GeomObject>(record, nullptr);
}

std::vector<D3DXVECTOR3> Positions(GeomObject& object)
{
    const Mesh& mesh = *object.GetMesh(0);
    const auto* data = static_cast<const Vertex*>(mesh.GetManagedVertexBuffer()->GetData(false));
    std::vector<D3DXVECTOR3> out;
    for (int i = 0; i < mesh.GetVertexCount(); ++i)
        out.push_back(data[i].position);
    return out;
}

float Moved(const D3DXVECTOR3& from, const D3DXVECTOR3& to)
{
    const D3DXVECTOR3 d = to - from;
    return D3DXVec3Length(&d);
}

} // namespace

TEST(VertexModifiers, NoiseMovesOnceAFrameByFalloffAndDistance)
{
    ASSERT_NE(Device(), nullptr);
    CTimer* clock = TestClock();
    clock->SetSpeed(0.01f);
    const std::vector<float> xs = {0, 50, 100, 25, 75};

    // Scale 0 and a drift: every vertex samples the same noise, so the displacements
    // compare by weight alone.
    auto configure = [](MaxNoiseModifier& noise, bool falloff) {
        noise.SetParameters(0.0f, 1.0f, 0.0f, D3DXVECTOR3(10, 10, 10), falloff);
        noise.SetDrift(D3DXVECTOR3(0.37f, 0.52f, 0.11f), 1.0f);
    };
    auto object = MakeLine(xs);
    const std::vector<D3DXVECTOR3> rest = Positions(*object);
    MaxNoiseModifier noise;
    configure(noise, true);
    clock->Update();
    noise.Apply(object.get());
    const std::vector<D3DXVECTOR3> once = Positions(*object);
    noise.Apply(object.get()); // the same frame: nothing changes
    EXPECT_EQ(Positions(*object), once);
    // With falloff the farthest vertex (100) moves fully, the one at half of it by a
    // quarter, the origin not at all.
    const float full = Moved(rest[2], once[2]);
    ASSERT_GT(full, 0.5f);
    EXPECT_NEAR(Moved(rest[1], once[1]), full * 0.25f, full * 1e-3f);
    EXPECT_NEAR(Moved(rest[3], once[3]), full * 0.0625f, full * 1e-3f);
    EXPECT_FLOAT_EQ(Moved(rest[0], once[0]), 0.0f);
    clock->Update();
    noise.Apply(object.get());
    EXPECT_NE(Positions(*object), once);

    // The distance fade: three objects at the origin seen from 50, 200 and 400 with the
    // fade from 100 to 300; each object with its own modifier in the same frames.
    Camera viewer("Viewer");
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    struct Case
    {
        float distance;
        float share; // of the full displacement
    };
    const Case cases[] = {{50, 1.0f}, {200, 0.5f}, {400, 0.0f}};
    std::vector<std::unique_ptr<GeomObject>> objects;
    std::vector<std::unique_ptr<MaxNoiseModifier>> modifiers;
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        objects.push_back(MakeLine(xs));
        objects.back()->UpdateWorldMatrix(&identity);
        modifiers.push_back(std::make_unique<MaxNoiseModifier>());
        configure(*modifiers.back(), false);
        modifiers.back()->SetDistanceFade(true, 100.0f, 300.0f);
    }
    MaxNoiseModifier::SetViewingCamera(nullptr);
    auto unseen = MakeLine(xs);
    MaxNoiseModifier fading;
    configure(fading, false);
    fading.SetDistanceFade(true, 100.0f, 300.0f);
    clock->Update();
    fading.Apply(unseen.get());
    EXPECT_EQ(Positions(*unseen), rest) << "no viewer published: nothing moves";
    clock->Update();
    float displacement[3];
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        D3DXMATRIX at;
        D3DXMatrixTranslation(&at, cases[i].distance, 0, 0);
        viewer.SetLocalMatrix(&at);
        viewer.UpdateWorldMatrix(&identity);
        MaxNoiseModifier::SetViewingCamera(&viewer);
        modifiers[i]->Apply(objects[i].get());
        displacement[i] = Moved(rest[4], Positions(*objects[i])[4]);
    }
    MaxNoiseModifier::SetViewingCamera(nullptr);
    ASSERT_GT(displacement[0], 0.0f);
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].distance);
        EXPECT_NEAR(displacement[i], displacement[0] * cases[i].share, displacement[0] * 1e-3f);
    }
}

TEST(VertexModifiers, WobbleMovesAlongItsAxesWithinTheWeightedAmplitude)
{
    ASSERT_NE(Device(), nullptr);
    CTimer* clock = TestClock();
    clock->SetSpeed(0.01f);
    std::srand(3);
    auto object = MakeLine({0, 50, 100, 25, 75});
    const std::vector<D3DXVECTOR3> rest = Positions(*object);
    VertexWobbleModifier wobble(0, 5, 0, 0.001f, 0.01f);
    float largest = 0.0f;
    for (int frame = 0; frame < 500; ++frame)
    {
        clock->Update();
        wobble.Apply(object.get());
        const std::vector<D3DXVECTOR3> now = Positions(*object);
        for (std::size_t j = 0; j < now.size(); ++j)
        {
            SCOPED_TRACE(j);
            const float weight = rest[j].x / 100.0f;
            EXPECT_EQ(now[j].x, rest[j].x);
            EXPECT_EQ(now[j].z, rest[j].z);
            EXPECT_LE(std::fabs(now[j].y - rest[j].y), 5.0f * weight + 1e-4f);
            largest = std::max(largest, std::fabs(now[j].y - rest[j].y));
        }
    }
    EXPECT_GT(largest, 0.5f);
}
