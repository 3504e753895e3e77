/*
 * Hands the tuning editor's text to m_Text, while rectangles go straight to the static
 * Font::DrawRect and never enter m_Text.
 */
#include "Engine/Text/TuningEditorText.h"

#include "Engine/Text/Font.h"
#include "Engine/Text/PackedFont.h"

int TuningEditorText::AddText(const std::string& text, const float position[2], const float colour[4],
                              float scale)
{
    return m_Text.AddText(text, position, colour, scale);
}

int TuningEditorText::GetLineHeight() const
{
    // With no font set the height is 0, so rows stepped by it coincide.
    return m_Text.GetFont() ? m_Text.GetFont()->GetLineHeight() : 0;
}

void TuningEditorText::DrawRect(int left, int top, int right, int bottom, const float colour[4])
{
    Font::DrawRect(nullptr, left, top, right, bottom, colour[0], colour[1], colour[2], colour[3]);
}
