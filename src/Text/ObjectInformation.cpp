/*
 * Keeps a list of live objects, selects one by a point on the screen and prints details of the
 * selection. Each CObjectInformation enters itself in the single ObjectInformationDisplay when
 * built and leaves it when destroyed, so the list holds pointers it does not own. A pick command
 * collects the hits under the point, chooses one by distance and hands it to SetSelected, which
 * moves the selection mark.
 */
#include "Engine/Text/ObjectInformation.h"

#include "Engine/Text/DebugInfo.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace
{

ObjectInformationDisplay*& InstancePointer()
{
    static ObjectInformationDisplay* instance = nullptr;
    return instance;
}

} // namespace

CObjectInformation::CObjectInformation()
{
    ObjectInformationDisplay::Instance()->Register(this);
}

// A copy is an object of its own, so it registers under its own address.
CObjectInformation::CObjectInformation(const CObjectInformation&) : CObjectInformation() {}

CObjectInformation::~CObjectInformation()
{
    // Reads the pointer directly, because Instance() would build a new display if the old one is
    // already gone.
    if (ObjectInformationDisplay* display = InstancePointer())
        display->Unregister(this);
}

ObjectInformationDisplay* ObjectInformationDisplay::Instance()
{
    ObjectInformationDisplay*& instance = InstancePointer();
    if (!instance)
        instance = new ObjectInformationDisplay();
    return instance;
}

void ObjectInformationDisplay::DestroyInstance()
{
    ObjectInformationDisplay*& instance = InstancePointer();
    ObjectInformationDisplay* old = instance;
    // Cleared before the delete, so an object destroyed meanwhile finds no display to call.
    instance = nullptr;
    delete old;
}

ObjectInformationDisplay::ObjectInformationDisplay()
{
    ReloadFont();
}

void ObjectInformationDisplay::ReloadFont()
{
    LoadOverlayFont(m_Font, {"NewFont.fnt"});
    m_Text.SetFont(&m_Font);
}

void ObjectInformationDisplay::Register(CObjectInformation* object)
{
    m_Objects.push_back(object);
}

void ObjectInformationDisplay::Unregister(CObjectInformation* object)
{
    const auto found = std::find(m_Objects.begin(), m_Objects.end(), object);
    if (found == m_Objects.end())
        return;
    const int index = static_cast<int>(found - m_Objects.begin());
    m_Objects.erase(found);
    // The camera reads the selection every frame: a destroyed object must not stay in it.
    if (object == m_pSelected)
    {
        m_pSelected = nullptr;
        m_SelectedIndex = -1;
    }
    else if (m_SelectedIndex > index)
    {
        // Later entries moved down by one: after entry 2 is erased, index 5 becomes 4.
        --m_SelectedIndex;
    }
}

void ObjectInformationDisplay::SetCamera(const float* cameraPosition)
{
    // Null keeps the previous camera.
    if (cameraPosition)
        m_pCamera = cameraPosition;
}

void ObjectInformationDisplay::SetSelected(CObjectInformation* object)
{
    // The old mark is cleared first, so selecting the same object again leaves it marked.
    if (m_pSelected)
        m_pSelected->SetSelectionDisplay(false);
    m_pSelected = object;
    if (m_pSelected)
        m_pSelected->SetSelectionDisplay(true);
}

void ObjectInformationDisplay::HandleCommand(int command, int x, int y)
{
    if (command == kPick)
        Pick(x, y);
    else if (command == kToggleVisibility && m_pSelected)
        m_pSelected->ToggleVisibility();
}

void ObjectInformationDisplay::Pick(int x, int y)
{
    // A different point starts again at the nearest hit.
    if (x != m_PickX || y != m_PickY)
        m_SelectedIndex = -1;
    // Nearest first; equal distances keep the order of registration.
    std::multimap<float, int> hits;
    for (std::size_t i = 0; i < m_Objects.size(); ++i)
    {
        CObjectInformation* object = m_Objects[i];
        float distance = 0.0f;
        if (object->IsEnabled() && object->HitTest(x, y, &distance) && distance > 0.0f)
            hits.emplace(distance, static_cast<int>(i));
    }
    if (hits.empty())
        return;
    auto taken = hits.begin();
    for (auto it = hits.begin(); it != hits.end(); ++it)
    {
        // Repeated picks at one point step away from the viewer and wrap: with hits 4, 1, 7 in
        // order of distance, 1 leads to 7 and 7 leads back to 4.
        if (it->second == m_SelectedIndex)
        {
            taken = std::next(it) == hits.end() ? hits.begin() : std::next(it);
            break;
        }
    }
    m_SelectedIndex = taken->second;
    CObjectInformation* object = m_Objects[static_cast<std::size_t>(m_SelectedIndex)];
    // Picking the object already selected, as happens when it is the only hit, clears the
    // selection.
    if (object == m_pSelected)
    {
        m_pSelected->SetSelectionDisplay(false);
        m_pSelected = nullptr;
        return;
    }
    SetSelected(object);
    m_PickX = x;
    m_PickY = y;
}

void ObjectInformationDisplay::PrintSelectedObject()
{
    if (m_pSelected)
        m_pSelected->PrintInformation(m_pCamera);
}

std::string ColorToString(float r, float g, float b, float a)
{
    char text[128];
    // Two decimals each, such as "1.00 0.50 0.00 1.00".
    std::snprintf(text, sizeof(text), "%.2f %.2f %.2f %.2f", r, g, b, a);
    return text;
}
