// The flight's states, camera choice and transitions; the collision world that decides
// which cameras may follow each other is in CameraCollision.cpp.
#include "Engine/Scene/CameraControl.h"

#include "CameraControlBullet.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Noise.h"
#include "Engine/Scene/Object.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/HeapCount.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

// A radius change smaller than this is the editor's rounding, not a new value.
constexpr float kRadiusEpsilon = 1.1920929e-7f;

// Reads the translation row of a key frame's matrix: D3DX multiplies row vectors, so the position
// stands in _41 to _43. The value is the key's own and does not depend on where the camera stands
// now.
D3DXVECTOR3 KeyPosition(Object* camera, unsigned i)
{
    const D3DXMATRIX& m = camera->GetKeyframe(i)->matrix;
    return D3DXVECTOR3(m._41, m._42, m._43);
}

// Gives index 0 for a camera with no key frame or just one, so that its path end is also its path
// start. Five key frames give 4.
unsigned LastKeyframe(Object* camera)
{
    const unsigned count = camera->GetKeyframeCount();
    return count >= 2 ? count - 1 : 0;
}

// Adds up the straight distances between neighbouring key frames. Fewer than two key frames give
// 0, which GetSpeedFactor answers with speed 1.
float PathLength(Object* camera)
{
    float length = 0.0f;
    for (unsigned i = 1; i < camera->GetKeyframeCount(); ++i)
    {
        const D3DXVECTOR3 d = KeyPosition(camera, i) - KeyPosition(camera, i - 1);
        length += D3DXVec3Length(&d);
    }
    return length;
}

// The unsigned difference of the scene file's millisecond times, in seconds.
float PathDuration(Object* camera)
{
    return static_cast<float>(camera->GetAnimationEndMs() - camera->GetAnimationStartMs()) * 0.001f;
}

// Walks the sixteen floats of the matrix; a single NaN or infinity anywhere rejects it, in the
// rotation part as well as in the position.
bool IsFinite(const D3DXMATRIX& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(static_cast<const float*>(m)[i]))
            return false;
    return true;
}

// A path the flight can place the camera on: every key frame finite.
bool HasUsablePath(Object* camera)
{
    // A camera without counted key frames is judged by GetKeyframe(0), the matrix the rest of the
    // flight also reads for it.
    if (camera->GetKeyframeCount() == 0)
        return IsFinite(camera->GetKeyframe(0)->matrix);
    for (unsigned i = 0; i < camera->GetKeyframeCount(); ++i)
        if (!IsFinite(camera->GetKeyframe(i)->matrix))
            return false;
    return true;
}

// Checks the type tag before the static_cast. A null object or one of another kind gives nullptr,
// so callers can leave out the field of view for objects that have none.
Camera* AsCamera(Object* object)
{
    return object && object->GetType() == ObjectKind::Camera ? static_cast<Camera*>(object) : nullptr;
}

// Maps 0..32767 linearly onto -100..100: a draw of 0 gives -100, one of 32767 gives 100.
float NextPhase()
{
    return static_cast<float>(std::rand()) / 32767.0f * 200.0f - 100.0f;
}

} // namespace

// ---- Entries

std::vector<int> CameraControl::CameraEntry::GetLeastUsedLinks()
{
    // The last choice is excluded for this call only and popped again before the return, so that
    // excluded keeps just what ChooseNextCamera put there. A lastChoice of -1 matches no index and
    // excludes nothing.
    excluded.push_back(lastChoice);
    std::vector<int> result;
    int least = 0;
    for (int i = 0; i < static_cast<int>(links.size()); ++i)
    {
        if (std::find(excluded.begin(), excluded.end(), i) != excluded.end())
            continue;
        const int count = i < static_cast<int>(useCounts.size()) ? useCounts[i] : 0;
        // Keeps all links that share the lowest count seen so far. With counts {2, 1, 1} and last
        // choice 1, link 0 opens the list, link 1 is skipped and link 2 replaces link 0, leaving
        // {2}.
        if (result.empty() || count < least)
        {
            result.assign(1, i);
            least = count;
        }
        else if (count == least)
        {
            result.push_back(i);
        }
    }
    // With everything excluded, repeating the last choice goes before flying straight back. With
    // two links, 0 leading back and 1 chosen last, the result is {1}.
    if (result.empty() && lastChoice >= 0)
        result.push_back(lastChoice);
    excluded.pop_back();
    return result;
}

// Needs at least one link, because the fallback takes a remainder by links.size();
// ChooseNextCamera checks this first. The fallback is reached when no choice was made yet and the
// exclusions cover every link, as for a camera whose only link leads back: rand() % 1 then gives
// 0.
int CameraControl::CameraEntry::ChooseLink()
{
    const std::vector<int> candidates = GetLeastUsedLinks();
    const int choice = candidates.empty() ? std::rand() % static_cast<int>(links.size())
                                          : candidates[std::rand() % static_cast<int>(candidates.size())];
    lastChoice = choice;
    return choice;
}

// ---- Set-up

CameraControl::CameraControl()
    : m_StateTimer(-1.0f, 0.0, GetGlobalTimer()), m_pSelf(std::make_shared<CameraControl*>(this))
{
}

// Releasing m_pSelf makes the weak pointers held by the tuning handlers expire, so a handler
// called after this does nothing.
CameraControl::~CameraControl() = default;

// Null is ignored. A camera added here joins the flight at the next BuildCameraGraph, which makes
// the entries anew from this list.
void CameraControl::AddCamera(Object* camera)
{
    if (camera)
        m_Cameras.push_back(camera);
}

// A start camera is only a preference for the next build: ChooseStartCamera picks among those that
// also have an entry, then empties the list.
void CameraControl::AddStartCamera(Object* camera)
{
    if (camera)
        m_StartCameras.push_back(camera);
}

void CameraControl::RegisterTuning(TuningControl* control, const std::string& name)
{
    if (!control)
        return;
    // The names are joined with exactly one dot: both "Flight" and "Flight." lead to
    // "Flight.MoveSpeed".
    const std::string prefix = !name.empty() && name.back() == '.' ? name : name + ".";
    // Handlers hold a weak pointer and not `this`, since the tuning control may outlive the
    // flight.
    const std::weak_ptr<CameraControl*> self = m_pSelf;
    // Runs `body` with the control while it lives.
    auto bound = [self](auto body) {
        return [self, body](auto... values) {
            if (auto alive = self.lock())
                body(**alive, values...);
        };
    };
    // Passes the default to the tuning control and hands back the full name, so that each handler
    // is registered under the very name that was declared.
    auto declare = [&](const char* value, float byDefault) {
        control->GetFloat(prefix + value, byDefault);
        return prefix + value;
    };

    const std::string fade = declare("Noise.FadeTime", 2.0f), minLevel = declare("Noise.MinNoiseLevel", 0.3f);
    control->AddChangeHandler2(fade, minLevel, bound([](CameraControl& c, float f, float m) {
                                   c.m_FadeTime = f;
                                   c.m_MinNoiseLevel = m;
                               }));
    const std::string waitMin = declare("Noise.TimeMin", 3.0f), waitMax = declare("Noise.TimeMax", 6.0f);
    control->AddChangeHandler2(waitMin, waitMax, bound([](CameraControl& c, float lo, float hi) {
                                   c.m_WaitMin = lo;
                                   c.m_WaitMax = hi;
                               }));
    const std::string rx = declare("Noise.RotationModifier.Strength.x", 0.2f),
                      ry = declare("Noise.RotationModifier.Strength.y", 0.2f),
                      rz = declare("Noise.RotationModifier.Strength.z", 0.0f),
                      rf = declare("Noise.RotationModifier.Frequency", 0.4f);
    control->AddChangeHandler4(rx, ry, rz, rf,
                               bound([](CameraControl& c, float x, float y, float z, float f) {
                                   // The strength is only stored here and reaches the noise with
                                   // the next ApplyNoiseLevel or ChooseStartCamera. The frequency
                                   // is set at once and also kept, because Resume needs it after
                                   // Pause has put the noise's own to 0.
                                   c.m_RotationStrength = D3DXVECTOR3(x, y, z);
                                   c.m_RotationFrequency = f;
                                   c.m_RotationNoise.SetFrequency(f);
                               }));
    const std::string tx = declare("Noise.TranslationModifier.Strength.x", 200.0f),
                      ty = declare("Noise.TranslationModifier.Strength.y", 200.0f),
                      tz = declare("Noise.TranslationModifier.Strength.z", 200.0f),
                      tf = declare("Noise.TranslationModifier.Frequency", 0.4f);
    control->AddChangeHandler4(tx, ty, tz, tf,
                               bound([](CameraControl& c, float x, float y, float z, float f) {
                                   c.m_TranslationStrength = D3DXVECTOR3(x, y, z);
                                   c.m_TranslationFrequency = f;
                                   c.m_TranslationNoise.SetFrequency(f);
                               }));
    // Transitions take a new speed from the next PrepareTransition on. The entries' speedFactor is
    // worked out in InitCameras and stays as it is until the graph is built again.
    control->AddChangeHandler(declare("MoveSpeed", 100.0f),
                              bound([](CameraControl& c, float speed) { c.m_MoveSpeed = speed; }));
    control->AddChangeHandler(declare("CameraTunnelRadius", 20.0f), bound([](CameraControl& c, float radius) {
                                  // A rebuild throws away all entries and begins the flight again
                                  // at a newly chosen start camera, so a value that did not change
                                  // must not cause one.
                                  if (std::fabs(radius - c.m_TunnelRadius) <= kRadiusEpsilon)
                                      return;
                                  c.m_TunnelRadius = radius;
                                  c.BuildCameraGraph();
                              }));
    control->AddChangeHandler(declare("NextCameraRadius", 3000.0f), bound([](CameraControl& c, float radius) {
                                  if (std::fabs(radius - c.m_NextCameraRadius) <= kRadiusEpsilon)
                                      return;
                                  c.m_NextCameraRadius = radius;
                                  c.BuildCameraGraph();
                              }));
}

// links and useCounts run in parallel: index i means the same link in both, and lastChoice and
// excluded hold such indices. The stored pointer leads into m_Entries and is valid until
// InitCameras clears it.
void CameraControl::AddLink(CameraEntry& from, CameraEntry& to)
{
    from.links.push_back(&to);
    from.useCounts.push_back(0);
    from.lastChoice = -1;
}

// Rebuilds the whole graph: InitCameras makes the entries and picks the start, then the links are
// added. The start can be chosen before any link exists because links are first read in
// ChooseNextCamera. Without a collision world or cameras, the present state stays untouched.
void CameraControl::BuildCameraGraph()
{
    if (!m_pBullet || m_Cameras.empty())
        return;
    InitCameras();
    // Each way is tested on its own: the flight from A to B leaves from A's path end for
    // B's path start, and the way back runs between two other points.
    for (CameraEntry& from : m_Entries)
        for (CameraEntry& to : m_Entries)
            if (from.camera != to.camera &&
                IsPassageFree(m_TunnelRadius, KeyPosition(from.camera, LastKeyframe(from.camera)),
                              KeyPosition(to.camera, 0)))
                AddLink(from, to);
    for (const CameraEntry& entry : m_Entries)
        if (entry.links.empty())
            LogPrint(&g_Log,
                     "Camera flight: camera \"%s\" has no free passage to another camera; its path is flown "
                     "again\n",
                     entry.camera->GetName().c_str());
}

void CameraControl::InitCameras()
{
    for (CNoiseCoord* noise :
         {static_cast<CNoiseCoord*>(&m_RotationNoise), static_cast<CNoiseCoord*>(&m_TranslationNoise)})
    {
        // The three phases fall into separate ranges, -100..100, 400..600 and 900..1100, so two
        // axes cannot start at the same phase.
        const float r1 = NextPhase(), r2 = NextPhase(), r3 = NextPhase();
        noise->SetPhase(r3, r2 + 500.0f, r1 + 1000.0f);
    }
    // Both pointers lead into m_Entries and would dangle once it is cleared. If no camera proves
    // usable, m_pCurrent stays null and Update does nothing.
    m_pCurrent = nullptr;
    m_pNext = nullptr;
    m_Entries.clear();
    // Entries point at each other: reserve so that adding never moves them.
    m_Entries.reserve(m_Cameras.size());
    for (Object* camera : m_Cameras)
    {
        if (!HasUsablePath(camera))
        {
            LogPrint(&g_Log,
                     "Camera flight: camera \"%s\" has a path that is not a number; left out of the flight\n",
                     camera->GetName().c_str());
            continue;
        }
        CameraEntry entry;
        entry.camera = camera;
        entry.speedFactor = GetSpeedFactor(camera);
        // Written as a negated "greater than 0", so that a length that is not a number is reported
        // too. A camera with a single key frame has no path to play and is not reported.
        if (camera->GetKeyframeCount() >= 2 && !(PathLength(camera) > 0.0f && PathDuration(camera) > 0.0f))
            LogPrint(&g_Log,
                     "Camera flight: camera \"%s\" has a path of length or duration 0; flown at speed 1\n",
                     camera->GetName().c_str());
        // The count keeps a rebuild from attaching the noises a second time. All cameras share the
        // same two noise objects, so one strength or frequency change acts on each of them.
        if (camera->GetModifierCount() < 2)
        {
            camera->AddModifier(&m_RotationNoise);
            camera->AddModifier(&m_TranslationNoise);
        }
        m_Entries.push_back(entry);
    }
    ChooseStartCamera();
}

// Picks at random among the listed start cameras that have an entry, or among all entries if there
// is none. Then it puts the flight in its first wait with the noise at full strength and the
// camera on its first key frame.
void CameraControl::ChooseStartCamera()
{
    if (m_Entries.empty())
        return;
    std::vector<CameraEntry*> candidates;
    for (CameraEntry& entry : m_Entries)
        if (std::find(m_StartCameras.begin(), m_StartCameras.end(), entry.camera) != m_StartCameras.end())
            candidates.push_back(&entry);
    m_pCurrent = candidates.empty() ? &m_Entries[std::rand() % m_Entries.size()]
                                    : candidates[std::rand() % candidates.size()];
    m_StartCameras.clear();
    m_State = kWaitAtStart;
    StartWait();
    m_RotationNoise.SetStrength(m_RotationStrength);
    m_TranslationNoise.SetStrength(m_TranslationStrength);
    m_pCurrent->camera->SetLocalMatrix(&m_pCurrent->camera->GetKeyframe(0)->matrix);
}

// ---- Per frame

Object* CameraControl::GetCurrentCamera() const
{
    return m_pCurrent ? m_pCurrent->camera : nullptr;
}

// In the waits the timer runs backwards from a random length, and Update goes on once it reaches
// 0. States that measure elapsed time must set the speed back to 1 and the time to 0.
void CameraControl::StartWait()
{
    m_StateTimer.SetSpeed(-1.0f);
    m_StateTimer.SetTime(RandomRange(m_WaitMin, m_WaitMax));
}

// Scales both noises between m_MinNoiseLevel and full strength. With a minimum of 0.3, a ramp
// value of 0.5 gives 0.3 + 0.7 * 0.5 = 0.65.
void CameraControl::ApplyNoiseLevel(float x)
{
    const float level = m_MinNoiseLevel + (1.0f - m_MinNoiseLevel) * CosineRamp(x);
    m_RotationNoise.SetStrength(m_RotationStrength * level);
    m_TranslationNoise.SetStrength(m_TranslationStrength * level);
}

// Runs the cycle of wait at start, play path, wait at end and transition, with at most one state
// change a call. m_pCurrent stays the departing camera throughout a transition, and it is that
// camera which is moved; m_pNext takes over only when the transition ends.
void CameraControl::Update()
{
    if (!m_pCurrent)
        return;
    Object* camera = m_pCurrent->camera;
    const float t = static_cast<float>(m_StateTimer.GetTime());
    switch (m_State)
    {
    case kWaitAtStart:
        if (t > 0.0f)
            break;
        // With one key frame there is no path to play, so the flight goes straight to the
        // transition and leaves out the wait at the end.
        if (camera->GetKeyframeCount() <= 1)
        {
            m_State = kTransition;
            ChooseNextCamera();
            PrepareTransition();
        }
        else
        {
            m_State = kPlayPath;
            camera->StartAnimation(camera->GetAnimationStartMs(), camera->GetAnimationEndMs(),
                                   m_pCurrent->speedFactor, 0.0f, 1, true, false);
        }
        // Holds for both branches: the path and the transition measure elapsed time upwards from
        // 0.
        m_StateTimer.SetSpeed(1.0f);
        m_StateTimer.SetTime(0.0);
        break;
    case kPlayPath:
        if (camera->IsAnimationStarted(true))
        {
            const float speed = camera->GetAnimationSpeed();
            // At speed 0 the duration counts as infinite, which keeps the end's fade out and
            // avoids a division by 0. At factor 0.5, a path of 3 seconds lasts 6.
            const float duration = speed > 0.0f ? PathDuration(camera) / speed : HUGE_VALF;
            // The nearer end decides, as in transitions: taking the start's fade alone
            // while it lasts would make the level jump at the fade time whenever the
            // fades of both ends overlap.
            float x = 0.0f;
            // x is 1 at either end and 0 in the middle. With a fade of 2 and a duration of 10, t =
            // 1 gives 0.5, t = 5 gives 0 and t = 9.5 gives 0.75.
            if (t < m_FadeTime || duration - t < m_FadeTime)
                x = std::max(1.0f - t / m_FadeTime, 1.0f - (duration - t) / m_FadeTime);
            // The clamp is needed when the timer runs a little past the computed end: at t = 10.2
            // of 10 with a fade of 2, x would be 1.1.
            ApplyNoiseLevel(std::min(1.0f, std::max(0.0f, x)));
        }
        else
        {
            m_State = kWaitAtEnd;
            StartWait();
        }
        break;
    case kWaitAtEnd:
        if (t > 0.0f)
            break;
        m_State = kTransition;
        // Must come before PrepareTransition, which reads m_pNext and works out the duration that
        // the next state compares the timer with.
        ChooseNextCamera();
        PrepareTransition();
        m_StateTimer.SetSpeed(1.0f);
        m_StateTimer.SetTime(0.0);
        break;
    case kTransition: {
        const float T = m_TransitionDuration;
        float x = 0.0f;
        // In a transition shorter than both fades the noise never sinks to its minimum: with T = 1
        // and a fade of 2, the middle still has x = 0.75.
        if (t < m_FadeTime || T - t < m_FadeTime)
            x = std::max(1.0f - t / m_FadeTime, 1.0f - (T - t) / m_FadeTime);
        ApplyNoiseLevel(std::min(1.0f, std::max(0.0f, x)));
        // A transition of length 0 is already at its end.
        const float progress = T > 0.0f ? std::min(1.0f, std::max(0.0f, t / T)) : 1.0f;
        UpdateTransition(CosineRamp(progress));
        // Tested after the pose update, so the last step is drawn at progress 1 before the next
        // camera takes over on its first key frame.
        if (t >= T)
        {
            m_pCurrent = m_pNext ? m_pNext : m_pCurrent;
            m_pCurrent->camera->SetLocalMatrix(&m_pCurrent->camera->GetKeyframe(0)->matrix);
            m_State = kWaitAtStart;
            StartWait();
        }
        break;
    }
    }
}

// Picks the next entry and counts the use of the link. The chosen camera's exclusions are then
// replaced by its link back to this one, if it has one, so that the flight does not turn round
// while another way is open.
void CameraControl::ChooseNextCamera()
{
    CameraEntry* cur = m_pCurrent;
    if (cur->links.empty())
    {
        // Nowhere to go: the camera flies back to its own start and plays again.
        m_pNext = cur;
        return;
    }
    cur->ChooseLink();
    if (cur->lastChoice < 0 || cur->lastChoice >= static_cast<int>(cur->links.size()))
    {
        m_pNext = cur;
        return;
    }
    ++cur->useCounts[cur->lastChoice];
    m_pNext = cur->links[cur->lastChoice];
    m_pNext->excluded.clear();
    const auto back = std::find(m_pNext->links.begin(), m_pNext->links.end(), cur);
    if (back != m_pNext->links.end())
        m_pNext->excluded.push_back(static_cast<int>(back - m_pNext->links.begin()));
}

// Records both ends of the transition, so that UpdateTransition only has to blend. Needs
// m_pCurrent and m_pNext set, and may be called with both the same.
void CameraControl::PrepareTransition()
{
    Object* from = m_pCurrent->camera;
    Object* to = m_pNext->camera;
    // Named in the log: what a run loads or draws first at that moment is found by it,
    // and what our own heap holds then shows whether a long run grows.
    const HeapCount::Figures heap = HeapCount::Live();
    LogPrint(&g_Log, "Camera flight: from %s on to %s (our heap: %.1f MiB in %llu blocks)\n",
             from->GetName().c_str(), to->GetName().c_str(), heap.bytes / 1048576.0,
             static_cast<unsigned long long>(heap.blocks));
    // Taken from the key frame and not from the camera's present matrix, so the start of the
    // transition does not depend on where the animation stopped.
    const D3DXMATRIX end = GetPathEndMatrix(from);
    D3DXMatrixDecompose(&m_TransitionScaleFrom, &m_TransitionRotationFrom, &m_TransitionPositionFrom, &end);
    to->SetLocalMatrix(&to->GetKeyframe(0)->matrix);
    D3DXMatrixDecompose(&m_TransitionScaleTo, &m_TransitionRotationTo, &m_TransitionPositionTo,
                        &to->GetLocalMatrix());
    Camera* fromCamera = AsCamera(from);
    Camera* toCamera = AsCamera(to);
    // The 0 for an object that is no Camera is never written to one, since UpdateTransition sets
    // the field of view only if the departing object is a Camera. A target without one keeps the
    // departing value.
    m_TransitionFovFrom = fromCamera ? fromCamera->GetFov() : 0.0f;
    m_TransitionFovTo = toCamera ? toCamera->GetFov() : m_TransitionFovFrom;
    const D3DXVECTOR3 d = m_TransitionPositionTo - m_TransitionPositionFrom;
    const float length = D3DXVec3Length(&d);
    // 500 units at speed 100 take 5 seconds. A speed of 0 or below, or a distance that is not
    // finite, gives 0, and Update then ends the transition at its first step.
    m_TransitionDuration = m_MoveSpeed > 0.0f && std::isfinite(length) ? length / m_MoveSpeed : 0.0f;
}

// Sets the pose for the eased progress e, 0 at the departing path's end and 1 at the next path's
// start. Position and field of view are blended linearly and the rotation by slerp, after which
// the roll is taken out.
void CameraControl::UpdateTransition(float e)
{
    const D3DXVECTOR3 position = m_TransitionPositionTo * e + m_TransitionPositionFrom * (1.0f - e);
    D3DXQUATERNION q;
    D3DXQuaternionSlerp(&q, &m_TransitionRotationFrom, &m_TransitionRotationTo, e);
    D3DXMATRIX R;
    D3DXMatrixRotationQuaternion(&R, &q);
    // The camera looks along its own -Z with +X to its right, while `up` is the world's Z axis and
    // is not rotated.
    const D3DXVECTOR3 back(0, 0, -1), side(1, 0, 0), up(0, 0, 1);
    D3DXVECTOR3 f, r, c, n;
    D3DXVec3TransformNormal(&f, &back, &R);
    D3DXVec3TransformNormal(&r, &side, &R);
    // Turns the right-hand direction onto the level one, removing the roll the
    // interpolation brings. Looking straight up or down there is no level direction:
    // the pose is kept as interpolated.
    D3DXVec3Cross(&c, &f, &up);
    // c and r are both at right angles to the view direction, so n lies along it. Turning about n
    // changes the roll and leaves the view direction alone.
    D3DXVec3Cross(&n, &c, &r);
    D3DXMATRIX level;
    // Stays the identity if the test below fails, so the product further down can always include
    // it.
    D3DXMatrixIdentity(&level);
    const float nLength = D3DXVec3Length(&n);
    if (D3DXVec3Length(&c) > 1e-4f && nLength > 1e-6f)
    {
        // atan2 keeps the angle right when the right-hand direction points away from c.
        const float angle = std::atan2(nLength, D3DXVec3Dot(&c, &r));
        D3DXMatrixRotationAxis(&level, &n, -angle);
    }
    D3DXMATRIX move, local;
    D3DXMatrixTranslation(&move, position.x, position.y, position.z);
    // Row vectors apply the left factor first: rotation, then levelling, then the move. Levelling
    // after the move would swing the position around the origin.
    local = R * level * move;
    m_pCurrent->camera->SetLocalMatrix(&local);
    if (Camera* camera = AsCamera(m_pCurrent->camera))
        camera->SetFov(e * m_TransitionFovTo + (1.0f - e) * m_TransitionFovFrom);
}

// Stops the timer, the noise and a running path together. The timer's speed is saved because its
// sign depends on the state, -1 in the waits and 1 otherwise. Each call expects a Resume before
// the next one.
void CameraControl::Pause()
{
    m_SavedTimerSpeed = static_cast<float>(m_StateTimer.GetSpeed());
    m_StateTimer.SetSpeed(0.0f);
    m_RotationNoise.SetFrequency(0.0f);
    m_TranslationNoise.SetFrequency(0.0f);
    if (m_pCurrent && m_pCurrent->camera->IsAnimationStarted(true))
        m_pCurrent->camera->SetAnimationSpeed(0.0f);
}

// Undoes Pause from kept values: the saved timer speed, the tuned frequencies and the entry's
// speedFactor, the same value the path was started with.
void CameraControl::Resume()
{
    m_StateTimer.SetSpeed(m_SavedTimerSpeed);
    m_RotationNoise.SetFrequency(m_RotationFrequency);
    m_TranslationNoise.SetFrequency(m_TranslationFrequency);
    if (m_pCurrent && m_pCurrent->camera->IsAnimationStarted(true))
        m_pCurrent->camera->SetAnimationSpeed(m_pCurrent->speedFactor);
}

// ---- Paths

D3DXMATRIX CameraControl::GetPathEndMatrix(Object* camera) const
{
    return camera->GetKeyframe(LastKeyframe(camera))->matrix;
}

// The factor that makes a path run at m_MoveSpeed. A path of 600 units in 3 seconds runs at 200 a
// second, so a move speed of 100 gives 0.5. The divisions may yield infinity or NaN; the test
// afterwards turns these, and factors of 0 or below, into 1.
float CameraControl::GetSpeedFactor(Object* camera) const
{
    const float length = PathLength(camera);
    const float duration = PathDuration(camera);
    const float factor = m_MoveSpeed / (length / duration);
    return length > 0.0f && duration > 0.0f && std::isfinite(factor) && factor > 0.0f ? factor : 1.0f;
}

// ---- Debug display

void CameraControl::DrawDebug()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    unsigned bad = 0;
    // Cameras with a way out get white circles and those without get red ones; paths are light red
    // and links light blue.
    const D3DXCOLOR linked(1, 1, 1, 1), unlinked(1, 0, 0, 1), path(1, 0.3f, 0.3f, 1), link(0.3f, 0.3f, 1, 1);
    for (const CameraEntry& entry : m_Entries)
    {
        Object* camera = entry.camera;
        const D3DXVECTOR3 start = KeyPosition(camera, 0);
        const D3DXCOLOR colour = entry.links.empty() ? unlinked : linked;
        // Three circles about the three axes outline a sphere of the tunnel radius around the
        // path's start.
        debug->AddCircle(start, D3DXVECTOR3(1, 0, 0), m_TunnelRadius, colour);
        debug->AddCircle(start, D3DXVECTOR3(0, 1, 0), m_TunnelRadius, colour);
        debug->AddCircle(start, D3DXVECTOR3(0, 0, 1), m_TunnelRadius, colour);
        for (unsigned i = 1; i < camera->GetKeyframeCount(); ++i)
            debug->AddLine(KeyPosition(camera, i - 1), KeyPosition(camera, i), path);
        // Link lines run from this path's end to the other path's start, the same two points
        // BuildCameraGraph tests for a free passage.
        const D3DXVECTOR3 end = KeyPosition(camera, LastKeyframe(camera));
        for (const CameraEntry* other : entry.links)
            debug->AddLine(end, KeyPosition(other->camera, 0), link);
        bad += entry.links.empty() ? 1 : 0;
    }
    if (bad > 0)
        debug->Print("Num bad cameras: %u", bad);
}
