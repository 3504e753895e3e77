// Direct3D helpers of the framework: the video memory and display device behind a
// monitor, the device cursor, and small material, light, texture, camera and
// arcball operations.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <windows.h>

// Video memory in bytes of the adapter that drives `monitor`, asked from WMI's video
// controllers. S_OK when found; otherwise E_FAIL and 0 bytes.
HRESULT GetVideoMemoryViaWMI(HMONITOR monitor, UINT* pBytes);
// The same from DxDiag's display devices.
HRESULT GetVideoMemoryViaDxDiag(HMONITOR monitor, UINT* pBytes);
// The Plug-and-Play id of the display device behind `monitor` (512 wide characters).
HRESULT FindDisplayDevice(HMONITOR monitor, WCHAR deviceId[512]);
// Gives the device a cursor made from a Windows cursor (colour or monochrome).
HRESULT SetDeviceCursor(IDirect3DDevice9* pDevice, HCURSOR cursor);

bool StringEqualsNoCase(const char* a, const char* b);
const WCHAR* WideStringContains(const WCHAR* text, const WCHAR* part);

void InitMaterial(D3DMATERIAL9& material, float red, float green, float blue, float alpha);
void InitLight(D3DLIGHT9& light, D3DLIGHTTYPE type, float x, float y, float z);
HRESULT CreateTextureFromFile(IDirect3DDevice9* pDevice, const char* fileName, D3DFORMAT format,
                              IDirect3DTexture9** ppTexture);
// Makes every texel of level 0 that equals the 0x00RRGGBB colour transparent black.
HRESULT SetTextureColorKey(IDirect3DTexture9* pTexture, DWORD colour);
HRESULT CreateVertexShaderFromFile(IDirect3DDevice9* pDevice, const char* fileName,
                                   IDirect3DVertexShader9** ppShader);
// Left-handed view from the origin through cube-map face 0..5 (+X, -X, +Y, -Y, +Z, -Z).
D3DXMATRIX* GetCubeMapViewMatrix(D3DXMATRIX* pOut, DWORD face);
// Rotation of a virtual trackball of `radius` under the cursor in the window.
D3DXQUATERNION* GetRotationFromCursor(D3DXQUATERNION* pOut, HWND hWnd, float radius);

D3DXQUATERNION* QuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
D3DXQUATERNION* QuaternionMultiply(const D3DXQUATERNION* pA, D3DXQUATERNION* pOut, const D3DXQUATERNION* pB);
D3DXQUATERNION* QuaternionIdentity(D3DXQUATERNION* pQ);

// Rotation and translation from mouse drags in a window.
class CArcBall
{
public:
    CArcBall();

    void SetWindow(int width, int height, float radius);
    void SetTranslationRadius(float radius) { m_fTranslationRadius = radius; }
    D3DXVECTOR3 ScreenToVector(int x, int y) const;
    // True for the mouse messages it uses.
    bool HandleMessage(UINT message, WPARAM flags, LPARAM position);

    const D3DXMATRIX& GetRotationMatrix() const { return m_Rotation; }
    const D3DXMATRIX& GetTranslationMatrix() const { return m_Translation; }

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    float m_fRadius = 1.0f;
    float m_fTranslationRadius = 1.0f;
    D3DXQUATERNION m_qDown;
    D3DXQUATERNION m_qNow;
    D3DXMATRIX m_Rotation;
    D3DXMATRIX m_RotationDelta;
    D3DXMATRIX m_Translation;
    D3DXMATRIX m_TranslationDelta;
    bool m_bDragging = false;
};

// Eye, look-at and projection of a simple camera.
class CViewCamera
{
public:
    CViewCamera();

    void SetViewParams(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up);
    void SetProjParams(float fov = D3DX_PI / 4.0f, float aspect = 1.0f, float nearPlane = 1.0f,
                       float farPlane = 1000.0f);

    const D3DXMATRIX& GetViewMatrix() const { return m_View; }
    const D3DXMATRIX& GetBillboardMatrix() const { return m_Billboard; }
    const D3DXMATRIX& GetProjMatrix() const { return m_Projection; }

private:
    D3DXVECTOR3 m_Eye;
    D3DXVECTOR3 m_LookAt;
    D3DXVECTOR3 m_Up;
    D3DXVECTOR3 m_ViewDirection;
    D3DXVECTOR3 m_Cross;
    D3DXMATRIX m_View;
    D3DXMATRIX m_Billboard;
    float m_fFov = 0.0f;
    float m_fAspect = 0.0f;
    float m_fNear = 0.0f;
    float m_fFar = 0.0f;
    D3DXMATRIX m_Projection;
};
