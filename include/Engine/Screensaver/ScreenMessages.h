// Short texts over the picture that fade in, stay, fade out and go away by themselves,
// each over a dark shadow. One list per process (Instance); the frame draws it into the
// overlay text cache. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CachedText;
class CTimer;

struct ScreenMessage
{
    std::string text;
    float x = 0.0f;
    float y = 0.0f;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float scale = 1.0f;
    float delay = 0.0f;    // seconds from now to the start
    float duration = 0.0f; // seconds from the start
};

class ScreenMessages
{
public:
    struct Entry
    {
        std::string text;
        float start = 0.0f;
        float duration = 0.0f;
        float x = 0.0f;
        float y = 0.0f;
        float colour[4] = {};
        float scale = 1.0f;
        int opacity = 0; // 0 to 255, written by Draw
    };

    // Created on the first call, over the global clock; DestroyInstance ends it.
    static ScreenMessages& Instance();
    static void DestroyInstance();
    // A list whose time base is a local clock over `source` (tests pass their own).
    explicit ScreenMessages(CTimer* source);
    ~ScreenMessages();
    ScreenMessages(const ScreenMessages&) = delete;
    ScreenMessages& operator=(const ScreenMessages&) = delete;

    void Add(const ScreenMessage& message);
    // Removes the ended messages, then adds shadow and text of each live one to `text`.
    void Draw(CachedText& text);
    // The draw step without a cache: updates the opacities and returns, per live message,
    // the shadow and the text as (x, y, alpha) triples. Draw is built on it.
    struct Placed
    {
        const Entry* entry;
        float alpha;
        float x, y;         // the shadow
        float textX, textY; // the text
    };
    std::vector<Placed> Update();

    float GetTime() const;
    // Makes every message `seconds` older (the help fading out early).
    void Age(float seconds);

    float m_fFadeIn = 0.25f;
    float m_fFadeOut = 0.25f;
    float m_fShadowX = 0.8f;
    float m_fShadowY = 0.9f;
    std::vector<Entry> m_Messages;

private:
    std::unique_ptr<CTimer> m_pClock;
};
