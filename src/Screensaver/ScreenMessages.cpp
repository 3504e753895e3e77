/*
 * Keeps a list of timed on-screen messages and draws them with a shadow and fades. Add stamps each
 * message with its start on the list's own clock; Draw calls Update, which drops expired entries
 * and works out the opacity of those now showing.
 */
#include "Engine/Screensaver/ScreenMessages.h"

#include "Engine/Text/CachedText.h"
#include "Engine/Utils/Timer.h"

namespace
{
// The holder of the process's list: a plain pointer, so that the list is made only when
// first used and ended at the point the entry point chooses.
ScreenMessages* g_pScreenMessages = nullptr;
} // namespace

ScreenMessages& ScreenMessages::Instance()
{
    if (!g_pScreenMessages)
        g_pScreenMessages = new ScreenMessages(GetGlobalTimer());
    return *g_pScreenMessages;
}

void ScreenMessages::DestroyInstance()
{
    ScreenMessages* list = g_pScreenMessages;
    // The pointer is cleared before the delete; a later Instance() call builds a new, empty list.
    g_pScreenMessages = nullptr;
    delete list;
}

ScreenMessages::ScreenMessages(CTimer* source) : m_pClock(new CLocalTimer(1.0f, 0.0, source)) {}

ScreenMessages::~ScreenMessages() = default;

float ScreenMessages::GetTime() const
{
    return static_cast<float>(m_pClock->GetTime());
}

void ScreenMessages::Add(const ScreenMessage& message)
{
    Entry entry;
    entry.text = message.text;
    // A start in the future holds the message back: added at 10 s with a delay of 2, it first
    // shows just after 12 s.
    entry.start = GetTime() + message.delay;
    entry.duration = message.duration;
    entry.x = message.x;
    entry.y = message.y;
    for (int i = 0; i < 4; ++i)
        entry.colour[i] = message.colour[i];
    entry.scale = message.scale;
    m_Messages.push_back(entry);
}

void ScreenMessages::Age(float seconds)
{
    // An earlier start makes an entry older, so waiting messages appear sooner and showing ones
    // end sooner.
    for (Entry& entry : m_Messages)
        entry.start -= seconds;
}

std::vector<ScreenMessages::Placed> ScreenMessages::Update()
{
    // One removal pass: the entry that moves into a freed position is looked at on the
    // next call, which keeps the pass linear.
    for (std::size_t i = 0; i < m_Messages.size(); ++i)
        if (GetTime() - m_Messages[i].start > m_Messages[i].duration)
            m_Messages.erase(m_Messages.begin() + static_cast<std::ptrdiff_t>(i));

    std::vector<Placed> placed;
    for (Entry& entry : m_Messages)
    {
        const float t = GetTime() - entry.start;
        // Skips messages still waiting, and also expired ones that the removal pass above stepped
        // over.
        if (!(t > 0.0f && t < entry.duration))
            continue;
        float alpha = entry.colour[3];
        if (t < m_fFadeIn)
            alpha = t / m_fFadeIn * alpha;
        // With a duration of 4 and a fade-out of 2, t = 3 leaves half the alpha. In a short
        // message both fades can apply and multiply. A fade length of zero never reaches its
        // division, since t lies strictly between 0 and the duration.
        if (t > entry.duration - m_fFadeOut)
            alpha = alpha * (entry.duration - t) / m_fFadeOut;
        entry.opacity = static_cast<int>(alpha * 255.0f);
        // The stored pointer leads into m_Messages, so the result must be used before the next Add
        // or Update.
        placed.push_back({&entry, alpha, entry.x, entry.y, entry.x - m_fShadowX, entry.y - m_fShadowY});
    }
    return placed;
}

void ScreenMessages::Draw(CachedText& text)
{
    for (const Placed& item : Update())
    {
        const float shadow[4] = {0.0f, 0.0f, 0.0f, item.alpha};
        const float colour[4] = {item.entry->colour[0], item.entry->colour[1], item.entry->colour[2],
                                 item.alpha};
        const float shadowAt[2] = {item.x, item.y};
        const float textAt[2] = {item.textX, item.textY};
        text.AddText(item.entry->text, shadowAt, shadow, item.entry->scale);
        text.AddText(item.entry->text, textAt, colour, item.entry->scale);
    }
}
