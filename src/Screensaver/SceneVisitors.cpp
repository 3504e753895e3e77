#include "Engine/Screensaver/SceneVisitors.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"

namespace
{
constexpr int kGeomObjectType = 0;
constexpr int kCameraType = 2;

void SetTreeVisible(Object* object, bool visible)
{
    if (!object || object->GetType() != kGeomObjectType)
        return;
    static_cast<GeomObject*>(object)->SetVisible(visible, true);
}
} // namespace

void SetCameraAspectRatio(Object* object, float aspect)
{
    if (object && object->GetType() == kCameraType)
        static_cast<Camera*>(object)->SetAspectRatio(aspect);
}

void ShowObjectTree(Object* object)
{
    SetTreeVisible(object, true);
}

void HideObjectTree(Object* object)
{
    SetTreeVisible(object, false);
}

void ClearObjectOption(Object* object)
{
    if (object && object->GetType() == kGeomObjectType)
        static_cast<GeomObject*>(object)->DisableOcclusion();
}
