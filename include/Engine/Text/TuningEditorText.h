// The tuning editor's drawing target on a text cache: its texts go into the cache (which
// the owner renders after the editor has drawn), its rectangles are drawn at once.
#pragma once

#include "Engine/Text/CachedText.h"
#include "Engine/Tuning/TuningControl.h"

class TuningEditorText : public TuningControl::CTextTarget
{
public:
    explicit TuningEditorText(CachedText& text) : m_Text(text) {}

    int AddText(const std::string& text, const float position[2], const float colour[4],
                float scale) override;
    int GetLineHeight() const override;
    void DrawRect(int left, int top, int right, int bottom, const float colour[4]) override;

private:
    CachedText& m_Text;
};
