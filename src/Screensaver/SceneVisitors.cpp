/*
 * Small operations applied to one scene object at a time: visibility, camera aspect, occlusion and
 * a per-part material switch. Each checks the object's kind before the downcast, so null or an
 * object of another kind is passed over without effect.
 */
#include "Engine/Screensaver/SceneVisitors.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"

namespace
{
void SetTreeVisible(Object* object, bool visible)
{
    // The static_cast below has no check of its own; this test is what makes it valid.
    if (!object || object->GetType() != ObjectKind::GeomObject)
        return;
    static_cast<GeomObject*>(object)->SetVisible(visible, true);
}
} // namespace

void SetCameraAspectRatio(Object* object, float aspect)
{
    if (object && object->GetType() == ObjectKind::Camera)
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
    if (object && object->GetType() == ObjectKind::GeomObject)
        static_cast<GeomObject*>(object)->DisableOcclusion();
}

namespace
{
void SwitchPartsOption(Object* object, bool on)
{
    if (!object || object->GetType() != ObjectKind::GeomObject)
        return;
    auto* geometry = static_cast<GeomObject*>(object);
    for (int i = 0; i < geometry->GetPartCount(); ++i)
    {
        GeomObjectPart::MaterialData& data = geometry->GetGeomPart(i)->GetMaterialData();
        // The changed mark is raised only on a real difference: switching on a part that is
        // already on writes nothing, and a mark set earlier stays set.
        if (data.option != on)
        {
            data.changed = true;
            data.option = on;
        }
    }
}
} // namespace

void SetPartsOption(Object* object)
{
    SwitchPartsOption(object, true);
}

void ClearPartsOption(Object* object)
{
    SwitchPartsOption(object, false);
}
