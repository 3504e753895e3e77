// The per-frame side of texture maps: frame choice, the animated UV transform and the
// environment and projection transforms.
#include "Engine/Scene/TexMap.h"

#include "Engine/Scene/Camera.h"

#include <cmath>
#include <cstdlib>

namespace
{
// One modifier serves all maps. LoadFromScene asks it to change a texture's size before loading,
// and null leaves the sizes from the scene as they are. The pointer is not owned, so whoever sets
// it must clear it before the object goes away.
Map::CTextureSizeModifier* g_SizeModifier = nullptr;
Camera* g_EnvironmentCamera = nullptr;
// Like the environment camera, a plain pointer without ownership; the parameterless-looking
// Update(int, int) overloads read it at each call, so it must be reset before the camera is
// destroyed.
Camera* g_ProjectionCamera = nullptr;

// Gives a value from 0 to 1000 where rand() ends at 32767, as in the Microsoft runtime: a rand()
// of 16384 gives about 500.
float RandomSeed()
{
    return static_cast<float>(std::rand()) / 32767.0f * 1000.0f;
}
} // namespace

DWORD Map::TextureFilter = D3DX_FILTER_TRIANGLE;
UINT DiffuseMap::MipLevels = 1;
UINT DiffuseAlphaMap::MipLevels = 1;
UINT AlphaMap::MipLevels = 1;
UINT LightMap::MipLevels = 1;

// Only the angle and the offsets are rates per second. Scale and centre pass through unchanged, so
// an offsetU of 0.1 becomes 0.5 at time 5 while a scale of 2 stays 2.
UVTransform UVTransform::operator*(float time) const
{
    UVTransform out = *this;
    out.angle *= time;
    out.offsetU *= time;
    out.offsetV *= time;
    return out;
}

UVNoise::UVNoise()
{
    for (float& s : seed1)
        s = RandomSeed();
    for (float& s : seed2)
        s = RandomSeed();
}

Map::Map() : m_AnimationClock(1.0f, 0.0, GetGlobalTimer()), m_UVClock(1.0f, 0.0, GetGlobalTimer())
{
    D3DXMatrixIdentity(&m_Transform);
}

void Map::SetTextureSizeModifier(CTextureSizeModifier* modifier)
{
    g_SizeModifier = modifier;
}

Map::CTextureSizeModifier* Map::GetTextureSizeModifier()
{
    return g_SizeModifier;
}

// Affects only textures created afterwards, as the loaders read the filter at creation. The former
// value is returned so that a caller can put it back.
DWORD Map::SetTextureFilter(DWORD filter)
{
    const DWORD previous = TextureFilter;
    TextureFilter = filter;
    return previous;
}

// A fixed frame wins over the animation and is returned without a range check, which is why
// GetCurrentTexture compares the result with the texture count.
unsigned Map::GetFrameIndex()
{
    if (m_FixedFrame >= 0)
        return static_cast<unsigned>(m_FixedFrame);
    // Written as a negated comparison so that a NaN rate also ends here; the empty test keeps the
    // modulo below from dividing by zero.
    if (!(m_Fps > 0.0f) || m_Textures.empty())
        return 0;
    const double t = m_AnimationClock.GetTime();
    const double v = static_cast<double>(m_Fps) * t + static_cast<double>(m_FrameOffset);
    // Out-of-range times wrap instead of overflowing the conversion.
    const double wrapped = std::fmod(v, 4294967296.0);
    // At 10 fps and 2.35 seconds v is 23.5, so with 8 textures frame 23 % 8 = 7 shows. A negative
    // v of -3.5 becomes -3, then 4294967293 as unsigned, and shows frame 5.
    const std::int64_t whole = static_cast<std::int64_t>(wrapped);
    const std::uint32_t frame = static_cast<std::uint32_t>(static_cast<std::int32_t>(whole));
    return frame % static_cast<std::uint32_t>(m_Textures.size());
}

void Map::SetAnimationFps(float fps)
{
    m_FrameOffset = 0.0f;
    m_AnimationClock.SetTime(0.0);
    m_Fps = fps;
}

// Changes the speed without a jump: the position reached so far moves into the offset before the
// clock and the rate are replaced. After 2 seconds at 10 fps the offset is 20, and one second
// later at 5 fps the position is 25.
void Map::ChangeAnimationFps(float fps)
{
    m_FrameOffset = static_cast<float>(m_Fps * m_AnimationClock.GetTime() + m_FrameOffset);
    m_AnimationClock.SetTime(0.0);
    m_Fps = fps;
}

void Map::SetTime(float seconds)
{
    m_AnimationClock.SetTime(-static_cast<double>(seconds));
}

// Turns the UV transform on for good: BaseUpdate and GetTransformFlags do nothing with it until
// this was called. The matrix stays the identity until the next BaseUpdate.
void Map::SetUVTransform(const UVTransform& rate, float startTime)
{
    m_bUVTransformSet = true;
    m_UVClock.SetTime(startTime);
    m_UVRate = rate;
    m_CurrentUV = UVTransform();
    D3DXMatrixIdentity(&m_Transform);
    m_bChanged = true;
}

void Map::SetUVAnimation(const UVNoise& noise)
{
    m_bUVNoiseSet = true;
    m_UVNoise = noise;
}

// Stores the bare pointer without AddRef, and ClearTextures does not Release, so something else
// must keep the texture alive while the map lists it.
void Map::AddTexture(IDirect3DBaseTexture9* texture)
{
    m_Textures.push_back(texture);
    m_bChanged = true;
}

DWORD Map::GetTransformFlags() const
{
    return !m_Textures.empty() && m_bUVTransformSet ? D3DTTFF_COUNT2 : D3DTTFF_DISABLE;
}

IDirect3DBaseTexture9* Map::GetCurrentTexture()
{
    const unsigned i = GetFrameIndex();
    return i < m_Textures.size() ? m_Textures[i] : nullptr;
}

void Map::SetAddressModes(DWORD u, DWORD v)
{
    m_AddressU = u;
    m_AddressV = v;
    m_bChanged = true;
}

// Like the static scale, this is only stored; it reaches the matrix at the next BaseUpdate of a
// map that has textures and a UV transform.
void Map::SetUVOffset(float u, float v)
{
    m_StaticOffset[0] = u;
    m_StaticOffset[1] = v;
}

void Map::SetUVScale(float u, float v)
{
    m_StaticScale[0] = u;
    m_StaticScale[1] = v;
}

void Map::ClearTextures()
{
    m_Textures.clear();
    m_bChanged = true;
}

void Map::ResetTexCoordIndex()
{
    m_TexCoordIndex = 0;
    m_bChanged = true;
}

void Map::SetTexCoordIndex(unsigned index)
{
    m_TexCoordIndex = static_cast<std::uint16_t>(index);
    m_bChanged = true;
}

// Asking clears the flag, so a second call reports false unless something changed in between. Maps
// with an animation or a fixed frame return early and report true each time.
bool Map::NeedsUpdate()
{
    if ((m_Fps > 0.0f || m_FixedFrame > -1) && !m_Textures.empty())
        return true;
    const bool changed = m_bChanged;
    m_bChanged = false;
    return changed;
}

void Map::Update(int, int)
{
    BaseUpdate();
}

void Map::BaseUpdate()
{
    if (m_Textures.empty() || !m_bUVTransformSet)
        return;
    const float t = static_cast<float>(m_UVClock.GetTime());
    m_CurrentUV = m_UVRate * t;
    // Scaling works about the origin, because no scaling centre is passed below; the centre serves
    // the rotation only. The zero z scale leaves the third row empty for the translation.
    const D3DXVECTOR3 scaling(m_StaticScale[0] * m_CurrentUV.scaleU, m_StaticScale[1] * m_CurrentUV.scaleV,
                              0.0f);
    const D3DXVECTOR3 centre(m_CurrentUV.centerU, m_CurrentUV.centerV, 0.0f);
    // A quaternion for a turn about z holds the sine and cosine of half the angle.
    const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(m_CurrentUV.angle / 2.0f),
                                  std::cos(m_CurrentUV.angle / 2.0f));
    const D3DXVECTOR3 translation(m_StaticOffset[0] + m_CurrentUV.offsetU,
                                  m_StaticOffset[1] + m_CurrentUV.offsetV, 0.0f);
    D3DXMatrixTransformation(&m_Transform, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
    // Two-component texture coordinates take their translation from the third row.
    m_Transform._31 = m_Transform._41;
    m_Transform._32 = m_Transform._42;
    m_bChanged = true;
}

// --- Projection ----------------------------------------------------------------------

void ProjectionMap::SetCamera(Camera* camera)
{
    g_ProjectionCamera = camera;
}

Camera* ProjectionMap::GetCamera()
{
    return g_ProjectionCamera;
}

void ProjectionMap::SetProjectionSize(float width, float height)
{
    m_Width = width;
    m_Height = height;
}

void ProjectionMap::Update(int, int)
{
    // Without a draw there is no projector: the texture's own transform only.
    UpdateForCamera(g_ProjectionCamera, nullptr);
}

// BaseUpdate runs first because its offsets in the third row go into the bias matrix; after that
// the whole transform is replaced.
void ProjectionMap::UpdateForCamera(Camera* viewingCamera, Camera* projector)
{
    BaseUpdate();
    if (!projector || !viewingCamera)
        return;
    projector->UpdateViewMatrix();
    viewingCamera->UpdateViewMatrix();
    // A zero projection size would put infinities into the matrix.
    const float width = m_Width != 0.0f ? m_Width : 1.0f;
    const float height = m_Height != 0.0f ? m_Height : 1.0f;
    // Maps projector space to texture space with v pointing down. With a width of 10, x = -10
    // gives u = 0 and x = 10 gives u = 1, so the size is half the extent covered.
    D3DXMATRIX bias(0.5f / width, 0, 0, 0, 0, -0.5f / height, 0, 0, 0, 0, 1, 0, m_Transform._31 + 0.5f,
                    m_Transform._32 + 0.5f, 0, 1);
    D3DXMATRIX inverseView;
    D3DXMatrixInverse(&inverseView, nullptr, &viewingCamera->GetViewMatrix());
    D3DXMATRIX m;
    // Texture coordinates arrive in the viewing camera's space: the inverse view takes them to the
    // world, and the projector's view takes them on from there.
    D3DXMatrixMultiply(&m, &inverseView, &projector->GetViewMatrix());
    D3DXMatrixMultiply(&m_Transform, &m, &bias);
    m_bChanged = true;
}

// --- Environment ---------------------------------------------------------------------

void EnvironmentMap::SetCamera(Camera* camera)
{
    g_EnvironmentCamera = camera;
}

Camera* EnvironmentMap::GetCamera()
{
    return g_EnvironmentCamera;
}

// Both maps share the cube, each with its own reference, which the destructor gives back.
EnvironmentMap::EnvironmentMap(const EnvironmentMap& other) : Map(other), m_pCube(other.m_pCube)
{
    if (m_pCube)
        m_pCube->AddRef();
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other)
{
    if (this == &other)
        return *this;
    Map::operator=(other);
    // Reference the new cube before releasing the old: they may be the same texture.
    if (other.m_pCube)
        other.m_pCube->AddRef();
    if (m_pCube)
        m_pCube->Release();
    m_pCube = other.m_pCube;
    m_bCubeComplete = false;
    return *this;
}

EnvironmentMap::~EnvironmentMap()
{
    if (m_pCube)
        m_pCube->Release();
}

// The map takes a reference of its own and the caller keeps its one. Marking the cube complete
// makes Load ignore further face images.
void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* cube)
{
    if (cube)
        cube->AddRef();
    if (m_pCube)
        m_pCube->Release();
    m_pCube = cube;
    m_bCubeComplete = true;
    m_bChanged = true;
}

// This must agree with GetTransformFlags: a cube is looked up by a reflection vector of three
// components, a flat picture by the normal with two.
DWORD EnvironmentMap::GetTexCoordIndex() const
{
    return m_pCube ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() const
{
    return m_pCube ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* EnvironmentMap::GetCurrentTexture()
{
    if (m_pCube)
        return m_pCube;
    return m_Textures.empty() ? nullptr : m_Textures[0];
}

void EnvironmentMap::Update(int, int)
{
    UpdateForCamera(g_EnvironmentCamera, nullptr);
}

void EnvironmentMap::UpdateForCamera(Camera* viewingCamera, Camera* /*projector*/)
{
    BaseUpdate();
    if (!m_pCube)
    {
        D3DXMatrixIdentity(&m_Transform);
        m_bChanged = true;
        return;
    }
    if (!viewingCamera)
        return;
    // Built once. The turn and the mirroring together swap y and z: a world direction (0, 0, 1)
    // becomes (0, 1, 0).
    static const D3DXMATRIX flip = [] {
        D3DXMATRIX rotation, scaling, out;
        D3DXMatrixRotationX(&rotation, -1.5707964f);
        D3DXMatrixScaling(&scaling, 1.0f, 1.0f, -1.0f);
        D3DXMatrixMultiply(&out, &rotation, &scaling);
        return out;
    }();
    D3DXMATRIX inverseView;
    D3DXMatrixInverse(&inverseView, nullptr, &viewingCamera->GetViewMatrix());
    // Reflection vectors are directions, so the camera's position must not shift them; only its
    // rotation is kept.
    inverseView._41 = inverseView._42 = inverseView._43 = 0.0f;
    D3DXMatrixMultiply(&m_Transform, &inverseView, &flip);
    m_bChanged = true;
}
