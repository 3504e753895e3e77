// The object information display: a developer tool for the scene. Every geometry object
// registers itself (through its CObjectInformation base); the display picks the object
// under a pixel, cycling through overlapping hits on repeated picks at the same spot,
// marks the picked object so that its own debug drawing shows everything, toggles its
// visibility and prints information lines about it through the debug overlay.
//
// The display knows objects only through CObjectInformation, so it sits below the
// scene graph; the scene's objects implement the operations. Main thread only.
#pragma once

#include "Engine/Text/CachedText.h"
#include "Engine/Text/PackedFont.h"

#include <string>
#include <vector>

class CObjectInformation
{
public:
    // Registers with the display; enabled.
    CObjectInformation();
    // Unregisters; a selected object clears the selection first.
    virtual ~CObjectInformation();
    CObjectInformation(const CObjectInformation&);
    CObjectInformation& operator=(const CObjectInformation&) { return *this; }

    // Named apart from the scene object's own GetName, GetPosition and IsVisible, which
    // the geometry object inherits too.
    virtual std::string GetObjectName() = 0;
    virtual unsigned GetObjectVertexCount() = 0;
    virtual unsigned GetObjectFaceCount() = 0;
    virtual const float* GetObjectPosition() = 0;
    // Whether pixel (x, y) of the viewport shows the object; `distance` from the eye,
    // negative for a hit behind it.
    virtual bool HitTest(int x, int y, float* distance) = 0;
    virtual bool IsObjectVisible() = 0;

    // What the display does to the selection (the implementer's own state).
    virtual void SetSelectionDisplay(bool on) = 0;
    virtual void ToggleVisibility() = 0;
    // Prints the information lines through the debug overlay; `cameraPosition` may be null.
    virtual void PrintInformation(const float* cameraPosition) = 0;

    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool enabled) { m_bEnabled = enabled; }

private:
    bool m_bEnabled = true;
};

class ObjectInformationDisplay
{
public:
    enum Command
    {
        kPick = 0,
        kToggleVisibility = 1,
    };

    static ObjectInformationDisplay* Instance();
    static void DestroyInstance();

    ObjectInformationDisplay();
    ObjectInformationDisplay(const ObjectInformationDisplay&) = delete;
    ObjectInformationDisplay& operator=(const ObjectInformationDisplay&) = delete;

    void ReloadFont();
    void Register(CObjectInformation* object);
    // Removes the first entry equal to `object`; when it was selected, nothing is.
    void Unregister(CObjectInformation* object);
    // The live world position of the camera for the distance line (null is ignored).
    void SetCamera(const float* cameraPosition);
    CObjectInformation* GetSelected() const { return m_pSelected; }
    void SetSelected(CObjectInformation* object);
    void HandleCommand(int command, int x, int y);
    void PrintSelectedObject();

    const std::vector<CObjectInformation*>& GetObjects() const { return m_Objects; }
    int GetSelectedIndex() const { return m_SelectedIndex; }

private:
    void Pick(int x, int y);

    PackedFont m_Font;
    CachedText m_Text;
    const float* m_pCamera = nullptr;
    std::vector<CObjectInformation*> m_Objects;
    int m_SelectedIndex = -1;
    int m_PickX = 0;
    int m_PickY = 0;
    CObjectInformation* m_pSelected = nullptr;
};

// "%.2f %.2f %.2f %.2f" of the four channels.
std::string ColorToString(float r, float g, float b, float a);
