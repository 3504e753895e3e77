// The application's usage statistics: the session start after the device and
// scene exist, and the heartbeat of the main loop.
#include "Internal.h"

#include "Engine/Analytics/Analytics.h"
#include "Engine/Analytics/GoogleAnalytics4.h"
#include "Engine/Utils/Timer.h"

// Needs m_pSessionClock, the monitor list and m_PresentParams to be filled in already. It sets the
// client, screen name and start time that SendUsageHeartbeat works with.
void CD3DApplication::SendAnalyticsSession()
{
    Analytics::SessionFacts facts;
    facts.appName = GetAppName();
    facts.versionText = Analytics::VersionText(GetAppVersion(), GetBuildHash());
    facts.language = GetLanguage();
    facts.wallpaper = m_bWallpaper;
    for (unsigned i = 0; i < m_nMonitorCount && i < kMaxMonitors; ++i)
        facts.monitors.push_back(m_Monitors[i].Rect);
    facts.backBufferWidth = m_PresentParams.BackBufferWidth;
    facts.backBufferHeight = m_PresentParams.BackBufferHeight;
    facts.secondsSinceStart = m_pSessionClock->GetTime();

    Analytics::Session session = Analytics::StartSession(facts);
    m_pAnalytics = session.client;
    m_strScreenName = session.screenName;
    // Read again after StartSession, so time spent in that call does not count towards the first
    // heartbeat interval.
    m_fLastHeartbeat = static_cast<float>(m_pSessionClock->GetTime());
}

void CD3DApplication::SendUsageHeartbeat()
{
    // Without a client, as before SendAnalyticsSession has run, the heartbeat does nothing.
    if (!m_pAnalytics)
        return;
    const float now = static_cast<float>(m_pSessionClock->GetTime());
    switch (ChooseHeartbeat(now - m_fLastHeartbeat))
    {
    case HeartbeatAction::None:
        // Returns without moving m_fLastHeartbeat, so the interval keeps growing: with the last
        // one at 10 s, calls at 12 s and 15 s pass 2 and 5.
        return;
    case HeartbeatAction::Event:
        m_pAnalytics->SendEvent("supportSession");
        break;
    case HeartbeatAction::ScreenView:
        m_pAnalytics->SendScreenView(m_strScreenName);
        break;
    }
    m_fLastHeartbeat = now;
}
