// A font in the AngelCode BMFont text format (a ".fnt" description and a ".tga" page)
// with its own small quad buffers and immediate string drawing, and the static screen
// rectangle fill the tuning editor draws its panels with. Main thread only.
#pragma once

#include "Engine/Graphics/BufferManager.h"

#include <d3d9.h>

#include <istream>
#include <memory>
#include <string>
#include <vector>

struct FontGlyph
{
    float u = 0.0f, v = 0.0f, du = 0.0f, dv = 0.0f;
    float width = 0.0f, height = 0.0f;
    float xOffset = 0.0f, yOffset = 0.0f, xAdvance = 0.0f;
};

class Font
{
public:
    static constexpr unsigned kMaxCharacters = 200; // per draw call of DrawText
    // A description line longer than this is refused: BMFont writes short lines only.
    static constexpr std::size_t kMaxLineLength = 1023;
    // Larger descriptions are refused before they are read.
    static constexpr std::size_t kMaxDescriptionSize = 4u << 20;

    Font();
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Each returns the first failure (the texture's D3DX code, E_FAIL for a description
    // that is missing or refused), else S_OK.
    HRESULT CreateFromResource(IDirect3DDevice9* device, const char* descriptionId, const char* textureId);
    // `basePath` + ".tga" and + ".fnt"; a relative path is taken in the program's folder.
    HRESULT CreateFromFile(IDirect3DDevice9* device, const std::string& basePath);
    HRESULT LoadFromResource(const char* descriptionId, const char* textureId);
    HRESULT LoadFromFile(const std::string& basePath);
    // Reads "common" and "char" lines; every other line is ignored. False (with a log
    // line) when a line is longer than kMaxLineLength; the glyphs read before it stay.
    bool ReadDescription(std::istream& stream);

    void SetColor(float r, float g, float b, float a);
    void SetBackgroundColor(D3DCOLOR color);
    void SetHeight(float pixels);
    float GetHeight() const { return m_PixelHeight; }
    unsigned GetNominalHeight() const { return m_NominalHeight; }
    unsigned GetLineHeight() const { return m_LineHeight; }
    const FontGlyph& GetGlyph(unsigned char c) const { return m_Glyphs[c]; }
    IDirect3DTexture9* GetTexture() const { return m_pTexture; }

    HRESULT CreateBuffers();
    void FillBuffers();
    int MeasureText(const char* text) const;
    // Draws at once, in batches of kMaxCharacters characters.
    void DrawText(unsigned x, unsigned y, const char* text);
    void DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const char* text);
    // Fills the rectangle with the colour, alpha-blended. A null device means the render
    // core's device; without one nothing is drawn.
    static void DrawRect(IDirect3DDevice9* device, int left, int top, int right, int bottom, float r, float g,
                         float b, float a);

private:
    HRESULT CreateTexture(HRESULT hr, IDirect3DTexture9* texture);
    void DrawBatch(const char* text, unsigned count, float& pen, float y);

    float m_Color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float m_Background[4] = {};
    float m_Scale = 1.0f;
    unsigned m_ScaleW = 0;
    unsigned m_ScaleH = 0;
    unsigned m_NominalHeight = 0;
    unsigned m_LineHeight = 0;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DTexture9* m_pTexture = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_Vertices;
    std::shared_ptr<CManagedIndexBuffer> m_Indices;
    std::vector<FontGlyph> m_Glyphs;
    float m_PixelHeight = 0.0f;
};
