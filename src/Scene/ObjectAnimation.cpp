// Key-frame playback of an object's local transform: a slot table maps track time to
// the key frame at or before it in constant time.
#include "Engine/Scene/Object.h"

#include "Engine/Utils/Log.h"
#include "KeyframeMatrices.h"

#include <algorithm>
#include <cmath>

namespace
{
// One static object serves every caller, so a pointer handed out by GetKeyframe shows the newest
// request: a second call overwrites what the first returned. Copy the values to keep two key
// frames at once.
Keyframe& KeyframeResult()
{
    static Keyframe result;
    return result;
}
} // namespace

// Each update turns clock time into a track position, fires the events passed on the way, finds
// the key frame through the slot table and writes the blended matrix to m_Local.
void Object::UpdateAnimation()
{
    KeyframeAnimationState& a = m_Animation;
    if (!a.playing)
        return;
    float t = static_cast<float>(a.clock.GetTime());
    // A second update at the same clock time ends here. Without this, an event lying exactly at
    // the position would fire again.
    if (std::fabs(a.lastClockTime - t) <= 1e-5f)
        return;
    a.lastClockTime = t;

    // While blending, the clock measures the blend and the track waits at its start. Once the
    // blend is over its duration is taken off the clock, so no time is lost: with a blend of 0.3 s
    // and t at 0.35, the track goes on from 0.05.
    if (a.blending && t > a.blendTime)
    {
        a.clock.SetTime(t - a.blendTime);
        a.blending = false;
        a.blendTime = 0.0f;
        D3DXMatrixIdentity(&a.blendStart);
        t = static_cast<float>(a.clock.GetTime());
        a.lastClockTime = t;
    }

    float x = 0.0f;
    if (!a.blending)
    {
        // With a length of 2 s, t = 5 gives 1. fmod keeps the sign of t, so a clock running below
        // zero needs the length added: -0.5 becomes 1.5.
        x = a.length > 0.0f ? std::fmod(t, a.length) : 0.0f;
        if (x < 0.0f)
            x += a.length;
        // A loop count of -1 repeats without end. Otherwise the quotient counts finished passes:
        // two loops of 1.5 s stop once t reaches 3. The update still runs on after clearing the
        // flag, so that the resting pose and the last events are not lost.
        if (a.loopCount != -1 && a.length > 0.0f && std::floor(t / a.length) >= a.loopCount)
        {
            a.playing = false;
            x = a.restAtStart ? 0.0f : a.length;
        }
    }
    const float position = x + a.start;

    // Callbacks run before the pose is written, so they see m_Local from before this update. The
    // key-frame lists are fetched afterwards, because a callback may replace them through
    // MakeKeyframesUnique.
    FireAnimationEvents(position);

    const KeyframeMatrices& matrices = *m_KeyframeMatrices;
    const std::vector<float>& times = *m_KeyframeTimes;
    // Key frames added or cleared by hand may leave the two lists of different lengths.
    const std::size_t count = std::min(matrices.size(), times.size());
    if (count == 0)
        return;
    const std::size_t last = count - 1;
    // m_AnimationEnd is in milliseconds, position in seconds. This exit also skips the frame
    // callbacks at the bottom.
    if (position >= static_cast<float>(static_cast<unsigned>(m_AnimationEnd)) * 0.001f)
    {
        m_Local = matrices[last];
        return;
    }

    // Slots past the table (an animation end later than the last key frame) and a
    // table left stale by hand-made key frames both show the last pose.
    std::size_t i = last;
    if (m_SlotDuration > 0.0f)
    {
        // Slots have equal widths in milliseconds: at 50 ms each, position 0.12 s gives 2.4, so
        // slot 2. The range is checked while the value is still a float, since converting a
        // negative or oversized float to an index is undefined.
        const float slot = std::trunc(position / m_SlotDuration * 1000.0f);
        if (slot >= 0.0f && slot < static_cast<float>(m_SlotTable.size()))
        {
            // An index outside 0 to last - 1 leaves i at last, which keeps i + 1 valid in the
            // interpolation below.
            const int index = m_SlotTable[static_cast<std::size_t>(slot)];
            if (index >= 0 && static_cast<std::size_t>(index) < last)
                i = static_cast<std::size_t>(index);
        }
    }

    if (i == last)
    {
        m_Local = matrices[last];
    }
    else if (!a.blending)
    {
        // Between keys at 1.0 and 1.5 s, position 1.2 gives a weight of 0.4. Two keys at the same
        // time would divide by zero, so the later one is shown outright.
        const float span = times[i + 1] - times[i];
        const float w = span > 0.0f ? (position - times[i]) / span : 1.0f;
        LerpMatrix(&matrices[i], &matrices[i + 1], w, &m_Local);
    }
    else
    {
        // Here the clock is blend progress: 0.1 s into a 0.4 s blend weighs 0.25. The pose moves
        // from the one saved in StartAnimationBlended, and the clamp covers a clock set below zero
        // by a negative offset.
        float w = a.blendTime > 0.0f ? static_cast<float>(a.clock.GetTime()) / a.blendTime : 1.0f;
        w = std::min(std::max(w, 0.0f), 1.0f);
        LerpMatrix(&a.blendStart, &matrices[i + 1], w, &m_Local);
    }

    // A callback runs on every update that gets here while its key frame is current, not once per
    // arrival. Walking by index stays valid if a callback registers another.
    for (std::size_t k = 0; k < m_FrameCallbacks.size(); ++k)
    {
        if (m_FrameCallbacks[k].first == static_cast<int>(i))
            m_FrameCallbacks[k].second();
    }
}

// Fires the events lying between the position of the previous update and this one, in the order
// they were added, not by time.
void Object::FireAnimationEvents(float position)
{
    const KeyframeAnimationState& a = m_Animation;
    const float previous = m_PreviousTrackPosition;
    // Callbacks may add events; walk by index over those present now.
    const std::size_t count = m_AnimationEvents.size();
    for (std::size_t k = 0; k < count && k < m_AnimationEvents.size(); ++k)
    {
        const float e = m_AnimationEvents[k].time;
        // Events outside the section being played stay silent; both ends of the section count as
        // inside.
        if (e < a.start || e > a.start + a.length)
            continue;
        // Going forward, the interval leaves out its lower end so that an event is not repeated by
        // the next update. A smaller position is taken as a wrap: from 1.9 to 0.1, events at 1.95
        // and 0.05 both pass. The last test adds an event at a position that has not moved.
        const bool passed = (previous < position && previous < e && e <= position) ||
                            (position < previous && (previous < e || e <= position)) || e == position;
        if (passed)
        {
            // Copied: the callback may clear the list.
            const AnimationEvent event = m_AnimationEvents[k];
            event.callback(event.userValue, this, position);
        }
    }
    m_PreviousTrackPosition = position;
}

// The time is in seconds on the track, unlike the milliseconds of StartAnimation. An empty
// callback is refused here because calling an empty std::function throws.
void Object::AddAnimationEvent(float time, const std::function<void(int, Object*, float)>& callback,
                               int userValue)
{
    if (!callback)
    {
        LogPrint(&g_Log, "Object \"%s\": animation event at %f s without a callback, not added\n",
                 m_Name.c_str(), time);
        return;
    }
    AnimationEvent event;
    event.time = time;
    event.callback = callback;
    event.userValue = userValue;
    m_AnimationEvents.push_back(event);
}

void Object::AddFrameCallback(int keyframe, void (*callback)())
{
    if (!callback)
        return;
    m_FrameCallbacks.emplace_back(keyframe, callback);
}

// Children are started even if this object has too few key frames, so a plain parent can drive an
// animated group. Each child needs its startWithParent flag and passes the call on to its own
// children.
void Object::StartAnimation(unsigned startMs, unsigned endMs, float speed, float offsetMs, int loops,
                            bool recursive, bool restAtStart)
{
    if (BeginPass(startMs, endMs, loops, restAtStart))
    {
        KeyframeAnimationState& a = m_Animation;
        a.clock.SetSpeed(speed);
        a.playing = true;
        // The offset moves the clock, not the section: 500 ms into a section starting at 1000 ms
        // begins at 1.5 s.
        a.clock.SetTime(offsetMs * 0.001f);
    }
    if (recursive)
    {
        for (Object* child : m_Children)
        {
            if (child->m_Animation.startWithParent)
                child->StartAnimation(startMs, endMs, speed, offsetMs, loops, true, restAtStart);
        }
    }
    if (m_bStatic)
        MakeDynamic();
}

// Checks and setup shared by both ways of starting. On false nothing has been changed, so a
// running animation continues; on true the caller still has to set the clock and the playing flag.
bool Object::BeginPass(unsigned startMs, unsigned endMs, int loops, bool restAtStart)
{
    if (m_KeyframeMatrices->size() < 2 || m_KeyframeTimes->size() < 2 || startMs == endMs)
        return false;
    // A pass that starts past the end wraps over the end of the track.
    const float length = startMs < endMs
                             ? static_cast<float>(endMs - startMs) * 0.001f
                             : m_KeyframeTimes->back() - static_cast<float>(startMs - endMs) * 0.001f;
    // On a track ending at 3.0 s, going from 2500 to 500 ms leaves 3.0 - 2.0 = 1.0 s. Zero or less
    // could not be wrapped by fmod.
    if (length <= 0.0f)
    {
        LogPrint(&g_Log,
                 "Object \"%s\": animation from %u to %u ms has no length on its track, not started\n",
                 m_Name.c_str(), startMs, endMs);
        return false;
    }
    KeyframeAnimationState& a = m_Animation;
    a.loopCount = loops;
    a.start = static_cast<float>(startMs) * 0.001f;
    a.length = length;
    a.restAtStart = restAtStart;
    // Without this, the first update would measure passed events from where an earlier pass
    // stopped.
    m_PreviousTrackPosition = a.start;
    a.blending = false;
    a.blendTime = 0.0f;
    return true;
}

void Object::StartAnimationBlended(unsigned startMs, unsigned endMs, float speed, float blendSeconds,
                                   float offsetMs, int loops, bool recursive, bool restAtStart)
{
    // Blends under 5 ms become a plain start.
    if (static_cast<double>(blendSeconds) < 0.005)
    {
        StartAnimation(startMs, endMs, speed, offsetMs, loops, recursive, restAtStart);
        return;
    }
    KeyframeAnimationState& a = m_Animation;
    if (BeginPass(startMs, endMs, loops, restAtStart))
    {
        a.clock.SetSpeed(speed);
        a.playing = true;
        a.clock.SetTime(offsetMs * 0.001f);
        // The pose on show is saved as the start of the blend. The blend fields have to be set
        // after BeginPass, which clears them.
        a.blendStart = m_Local;
        a.blending = true;
        a.blendTime = blendSeconds;
    }
    if (recursive)
    {
        for (Object* child : m_Children)
        {
            if (child->m_Animation.startWithParent)
                child->StartAnimationBlended(startMs, endMs, speed, blendSeconds, offsetMs, loops, true,
                                             restAtStart);
        }
    }
    if (m_bStatic)
        MakeDynamic();
}

// Stopping reaches all descendants, whatever their startWithParent flag. Objects with fewer than
// two key frames keep their pose, but their children are still visited.
void Object::StopAnimation(bool recursive, bool resetPose)
{
    if (m_KeyframeMatrices->size() >= 2)
    {
        if (resetPose)
        {
            m_Local = m_KeyframeMatrices->front();
            if (m_bStatic)
                MakeDynamic();
        }
        m_Animation.playing = false;
    }
    if (recursive)
    {
        for (Object* child : m_Children)
            child->StopAnimation(true, resetPose);
    }
}

void Object::SetAnimationSpeed(float speed)
{
    m_Animation.clock.SetSpeed(speed);
    for (Object* child : m_Children)
        child->SetAnimationSpeed(speed);
}

void Object::SetStartAnimationFromParent(bool on, bool recursive)
{
    m_Animation.startWithParent = on;
    if (recursive)
    {
        for (Object* child : m_Children)
            child->SetStartAnimationFromParent(on, true);
    }
}

bool Object::IsAnimationStarted(bool recursive) const
{
    if (m_Animation.playing)
        return true;
    if (recursive)
    {
        for (const Object* child : m_Children)
        {
            if (child->IsAnimationStarted(true))
                return true;
        }
    }
    return false;
}

float Object::GetAnimationTimeMs()
{
    KeyframeAnimationState& a = m_Animation;
    if (!a.playing || a.length <= 0.0f)
        return 0.0f;
    return (std::fmod(static_cast<float>(a.clock.GetTime()), a.length) + a.start) * 1000.0f;
}

// The start is added and then taken off again, so the stopped case, p = 0, clamps to 0. Playing
// from 1 s for 2 s with the clock at 3 gives p = 2 and progress 0.5.
float Object::GetAnimationProgress()
{
    KeyframeAnimationState& a = m_Animation;
    if (a.length <= 0.0f)
        return 0.0f;
    const float p = a.playing ? std::fmod(static_cast<float>(a.clock.GetTime()), a.length) + a.start : 0.0f;
    return std::min(std::max((p - a.start) / a.length, 0.0f), 1.0f);
}

bool Object::HasKeyframeAnimation() const
{
    return m_KeyframeMatrices->size() > 1;
}

unsigned Object::GetKeyframeCount() const
{
    return static_cast<unsigned>(m_KeyframeMatrices->size());
}

// The result is not null: an index past either list yields time 0 and an identity matrix.
const Keyframe* Object::GetKeyframe(unsigned i) const
{
    Keyframe& result = KeyframeResult();
    if (i < m_KeyframeMatrices->size() && i < m_KeyframeTimes->size())
    {
        result.time = (*m_KeyframeTimes)[i];
        result.matrix = (*m_KeyframeMatrices)[i];
    }
    else
    {
        result.time = 0.0f;
        D3DXMatrixIdentity(&result.matrix);
    }
    return &result;
}

// Keys are appended without sorting, and playback interpolates between neighbours, so add them in
// rising time order. The slot table is not touched here.
void Object::AddKeyframe(unsigned timeMs, const D3DXMATRIX& m)
{
    m_KeyframeMatrices->push_back(m);
    m_KeyframeTimes->push_back(static_cast<float>(timeMs) * 0.001f);
}

void Object::ClearKeyframes()
{
    // Both lists go together: playback indexes them with one key-frame index.
    m_KeyframeMatrices->clear();
    m_KeyframeTimes->clear();
    // Left set, the flag would make a later SetReversed(false) turn round key frames added after
    // the clear.
    m_bReversed = false;
}

// Gives this object its own copies, so that later edits do not reach other holders of the same
// lists.
void Object::MakeKeyframesUnique()
{
    m_KeyframeMatrices = std::make_shared<KeyframeMatrices>(*m_KeyframeMatrices);
    m_KeyframeTimes = std::make_shared<std::vector<float>>(*m_KeyframeTimes);
}

void Object::SetReversed(bool on)
{
    if (on == m_bReversed)
        return;
    std::reverse(m_KeyframeMatrices->begin(), m_KeyframeMatrices->end());
    std::vector<float>& times = *m_KeyframeTimes;
    if (!times.empty())
    {
        // The total is read before the reversal moves the last time to the front. Mirroring keeps
        // times rising: 0, 0.4, 1.0 becomes 0, 0.6, 1.0.
        const float total = times.back();
        std::reverse(times.begin(), times.end());
        for (float& t : times)
            t = total - t;
    }
    m_bReversed = on;
}
