// The bitmap font of all live text: one texture holding every glyph, a table of 256
// glyph records indexed by the character byte, and kerning between pairs. It reads the
// packed "fnt0" format, a self-contained file with header, glyph records, kerning
// records and the glyph texture as an embedded image file. A PackedFont only holds
// data; CachedText draws with it. Main thread only.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PackedGlyph
{
    // Kerning amount after this glyph, by the following character.
    std::map<unsigned char, int> kerning;
    // Only glyphs a record of the font named are drawn; the others are skipped.
    bool defined = false;
    // Texture coordinates (u, v) of the cell: top-left, top-right, bottom-right, bottom-left.
    float corners[4][2] = {};
    float width = 0.0f; // cell size in pixels
    float height = 0.0f;
    float du = 0.0f; // cell size in texture coordinates
    float dv = 0.0f;
    float xOffset = 0.0f; // added to the pen position when the glyph is drawn
    float yOffset = 0.0f; // added to the line top
    float advance = 0.0f; // pen step after the glyph
};

class PackedFont
{
public:
    static constexpr std::size_t kHeaderSize = 32;
    static constexpr std::size_t kGlyphRecordSize = 32;
    static constexpr std::size_t kKerningRecordSize = 8;
    static constexpr int kGlyphCount = 256;
    // Larger font files are refused before they are read.
    static constexpr std::size_t kMaxFileSize = 64u << 20;

    struct KerningRecord
    {
        std::uint16_t first;
        std::uint16_t second;
        std::int32_t amount;
    };

    PackedFont();
    ~PackedFont();
    PackedFont(const PackedFont&) = delete;
    PackedFont& operator=(const PackedFont&) = delete;

    // A relative path is taken in the program's own folder, never the current one.
    // False when the file cannot be read or does not parse.
    bool LoadFromFile(const std::string& path);
    // The RT_RCDATA resource of that name in the program's own module (the name
    // compares without case). False when it is missing or does not parse.
    bool LoadFromResource(const std::string& name);
    // Checks every count, offset and length against `size` before anything is used;
    // a file that does not fit changes nothing and returns false with a log line.
    // Otherwise the glyphs and kerning are added to the tables (a second parse adds to
    // the first) and the texture is created on the render device: false when that fails.
    bool Parse(const void* data, std::size_t size);

    const PackedGlyph& GetGlyph(char c) const { return m_Glyphs[static_cast<unsigned char>(c)]; }
    IDirect3DTexture9* GetTexture() const { return m_pTexture; }
    int GetLineHeight() const { return m_LineHeight; }
    const std::vector<KerningRecord>& GetKerningRecords() const { return m_KerningRecords; }
    int GetDefinedGlyphCount() const;

private:
    void ReleaseTexture();

    IDirect3DTexture9* m_pTexture = nullptr;
    std::vector<PackedGlyph> m_Glyphs;
    std::vector<KerningRecord> m_KerningRecords;
    int m_LineHeight = 0;
};

// The program's own folder with a trailing backslash ("" when it cannot be found).
std::string GetProgramFolder();
// `path` itself when it is absolute, else the program's folder + `path`.
std::string InProgramFolder(const std::string& path);
