// The packed "fnt0" reader: all integers little-endian, 32-bit signed unless noted.
//   0  "fnt0"; 4 width digit ('1': 16-bit characters); 8 line height;
//   12 texture width; 16 texture height; 20 image length; 24 glyph count G;
//   28 kerning count K; 32 G glyph records of 32 bytes; then K kerning records of
//   8 bytes (16-bit first, 16-bit second, 32-bit amount); then the image file.
#include "Engine/Text/PackedFont.h"

#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Text/GlyphCheck.h"
#include "Engine/Utils/Log.h"

#include <d3dx9.h>
#include <windows.h>

#include <cstring>

namespace
{

// Sizes and counts far beyond any real font: past them the header is taken as broken.
constexpr std::int32_t kMaxTextureSize = 16384;
constexpr std::int32_t kMaxLineHeight = 4096;

// Put together from single bytes, so records need no alignment. The casts come before the shifts
// because a top byte of 128 or more would overflow a signed int. The bytes 0, 1, 0, 0 give 256.
std::int32_t ReadInt32(const unsigned char* p)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t ReadUInt16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A 16-bit character as one byte of the system ANSI code page; false when the code
// page has no byte for it.
bool WideToByte(std::uint16_t code, unsigned char* out)
{
    const wchar_t wide = static_cast<wchar_t>(code);
    char narrow = 0;
    if (WideCharToMultiByte(CP_ACP, 0, &wide, 1, &narrow, 1, nullptr, nullptr) != 1)
        return false;
    *out = static_cast<unsigned char>(narrow);
    return true;
}

// The font's character as a byte. 8-bit fonts name their characters by byte, and
// their kerning code units are those same bytes: no code page is involved, so the
// glyph and the kerning characters always agree whatever the machine's code page.
bool CharacterToByte(std::uint16_t code, bool wide, unsigned char* out)
{
    if (wide)
        return WideToByte(code, out);
    // A code above 255 has no entry in an 8-bit font.
    if (code > 0xFF)
        return false;
    *out = static_cast<unsigned char>(code);
    return true;
}

} // namespace

// The table is indexed by unsigned char, so kGlyphCount must be at least 256.
PackedFont::PackedFont() : m_Glyphs(kGlyphCount) {}

PackedFont::~PackedFont()
{
    ReleaseTexture();
}

// Clearing the pointer makes a second call harmless; both Parse and the destructor come here.
void PackedFont::ReleaseTexture()
{
    if (m_pTexture)
    {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
}

int PackedFont::GetDefinedGlyphCount() const
{
    int count = 0;
    for (const PackedGlyph& glyph : m_Glyphs)
        count += glyph.defined ? 1 : 0;
    return count;
}

// Works in stages: the header is checked, then the record sizes against the data, then the glyphs
// and kerning pairs are copied out, and the texture is made last. What it needs is copied, so the
// caller may free the data afterwards.
bool PackedFont::Parse(const void* data, std::size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Comes first because the fixed header fields below are read without further length checks.
    if (!bytes || size < kHeaderSize)
    {
        LogPrint(&g_Log, "PackedFont: FAILED: %u bytes are too few for a font header\n",
                 static_cast<unsigned>(size));
        return false;
    }
    if (std::memcmp(bytes, "fnt0", 4) != 0)
    {
        LogPrint(&g_Log, "PackedFont: FAILED: the data is not a packed font (no \"fnt0\")\n");
        return false;
    }
    // Compared with the character '1', not the number 1; any other value means 8-bit characters.
    const bool wide = bytes[4] == '1';
    const std::int32_t lineHeight = ReadInt32(bytes + 8);
    const std::int32_t textureWidth = ReadInt32(bytes + 12);
    const std::int32_t textureHeight = ReadInt32(bytes + 16);
    const std::int32_t imageLength = ReadInt32(bytes + 20);
    const std::int32_t glyphCount = ReadInt32(bytes + 24);
    const std::int32_t kerningCount = ReadInt32(bytes + 28);
    // The texture sizes must be above zero because the glyph coordinates are divided by them.
    if (lineHeight < 0 || lineHeight > kMaxLineHeight || textureWidth <= 0 ||
        textureWidth > kMaxTextureSize || textureHeight <= 0 || textureHeight > kMaxTextureSize)
    {
        LogPrint(&g_Log, "PackedFont: FAILED: bad header (line height %d, texture %d x %d)\n", lineHeight,
                 textureWidth, textureHeight);
        return false;
    }
    // Fonts without glyph or kerning records are accepted, but an image is required.
    if (glyphCount < 0 || kerningCount < 0 || imageLength <= 0)
    {
        LogPrint(&g_Log, "PackedFont: FAILED: bad counts (%d glyphs, %d kerning pairs, image of %d bytes)\n",
                 glyphCount, kerningCount, imageLength);
        return false;
    }
    // In 64 bits no sum of these can wrap.
    const std::uint64_t glyphEnd = kHeaderSize + static_cast<std::uint64_t>(glyphCount) * kGlyphRecordSize;
    // By the layout above, 2 glyphs, 3 kerning pairs and an image of 100 bytes end at 96, 120 and
    // 220.
    const std::uint64_t kerningEnd = glyphEnd + static_cast<std::uint64_t>(kerningCount) * kKerningRecordSize;
    const std::uint64_t imageEnd = kerningEnd + static_cast<std::uint64_t>(imageLength);
    // Once this passes, the loops and the image below can read their bytes without testing the
    // size again. Extra bytes after the image are allowed.
    if (glyphEnd > size || kerningEnd > size || imageEnd > size)
    {
        LogPrint(
            &g_Log,
            "PackedFont: FAILED: %d glyphs, %d kerning pairs and an image of %d bytes need %llu bytes, the "
            "data has %u\n",
            glyphCount, kerningCount, imageLength, static_cast<unsigned long long>(imageEnd),
            static_cast<unsigned>(size));
        return false;
    }

    m_LineHeight = lineHeight;
    int badRecords = 0;
    const float texWidth = static_cast<float>(textureWidth);
    const float texHeight = static_cast<float>(textureHeight);
    for (std::int32_t i = 0; i < glyphCount; ++i)
    {
        const unsigned char* record = bytes + kHeaderSize + static_cast<std::size_t>(i) * kGlyphRecordSize;
        // The seven numbers start at byte 4 of the record: x offset, y offset, cell x, cell y,
        // width, height, advance. CheckGlyph expects the cell first, hence the changed order in
        // its call.
        std::int32_t values[7];
        for (int v = 0; v < 7; ++v)
            values[v] = ReadInt32(record + 4 + 4 * v);
        // A record whose numbers are out of range is skipped (the first few named in the
        // log, the rest counted); the font loads with the others.
        if (const char* fault =
                CheckGlyph({values[2], values[3], values[4], values[5], values[0], values[1], values[6]},
                           textureWidth, textureHeight))
        {
            if (++badRecords <= GlyphLimits::kRecordsLogged)
                LogPrint(
                    &g_Log,
                    "PackedFont: glyph record %d (character %u): %s (cell %d, %d, %d x %d, offset %d, %d, "
                    "advance %d); skipped\n",
                    int(i), unsigned(ReadUInt16(record)), fault, values[2], values[3], values[4], values[5],
                    values[0], values[1], values[6]);
            continue;
        }
        // An 8-bit font has its character in the first byte. A wide one goes through the code
        // page, and a character that cannot be converted is passed over without counting as bad.
        unsigned char c = record[0];
        if (wide && !WideToByte(ReadUInt16(record), &c))
            continue;
        // Two records that end up at the same byte share one entry, and the later one wins.
        PackedGlyph& glyph = m_Glyphs[c];
        const float left = static_cast<float>(values[2]) / texWidth;
        const float top = static_cast<float>(values[3]) / texHeight;
        glyph.du = static_cast<float>(values[4]) / texWidth;
        glyph.dv = static_cast<float>(values[5]) / texHeight;
        const float right = left + glyph.du;
        const float bottom = top + glyph.dv;
        // Clockwise from the top left. A cell at 64, 0 of 32 x 16 on a page of 256 x 128 spans
        // 0.25 to 0.375 across and 0 to 0.125 down.
        const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        std::memcpy(glyph.corners, corners, sizeof(corners));
        glyph.xOffset = static_cast<float>(values[0]);
        glyph.yOffset = static_cast<float>(values[1]);
        glyph.width = static_cast<float>(values[4]);
        glyph.height = static_cast<float>(values[5]);
        glyph.advance = static_cast<float>(values[6]);
        // This flag is what GetDefinedGlyphCount counts.
        glyph.defined = true;
    }

    if (badRecords > GlyphLimits::kRecordsLogged)
        LogPrint(&g_Log, "PackedFont: %d more glyph records out of range were skipped\n",
                 badRecords - GlyphLimits::kRecordsLogged);

    int badKerning = 0;
    // Emptied first so that a second Parse does not add to the earlier records. The count was
    // checked against the data's size, so the reservation cannot outgrow what the data really
    // holds.
    m_KerningRecords.clear();
    m_KerningRecords.reserve(static_cast<std::size_t>(kerningCount));
    for (std::int32_t i = 0; i < kerningCount; ++i)
    {
        const unsigned char* record =
            bytes + static_cast<std::size_t>(glyphEnd) + static_cast<std::size_t>(i) * kKerningRecordSize;
        const KerningRecord kerning = {ReadUInt16(record), ReadUInt16(record + 2), ReadInt32(record + 4)};
        if (kerning.amount < -GlyphLimits::kMaxKerning || kerning.amount > GlyphLimits::kMaxKerning)
        {
            ++badKerning;
            continue;
        }
        // The record is kept with its original codes even when no byte matches them; the per-glyph
        // table below takes only pairs in which both characters have a byte.
        m_KerningRecords.push_back(kerning);
        unsigned char first = 0;
        unsigned char second = 0;
        // Stored under the first character and indexed by the second: the pair A, V with -2 sets
        // entry V of glyph A to -2.
        if (CharacterToByte(kerning.first, wide, &first) && CharacterToByte(kerning.second, wide, &second))
            m_Glyphs[first].kerning[second] = kerning.amount;
    }

    if (badKerning > 0)
        LogPrint(&g_Log, "PackedFont: %d kerning records beyond 4096 pixels were skipped\n", badKerning);

    // The page's claimed size is checked before it is decoded.
    if (!ImageFitsDevice(CResourceManager::Instance()->GetDevice(), bytes + kerningEnd,
                         static_cast<std::size_t>(imageLength), "PackedFont", "glyph image"))
        return false;
    IDirect3DTexture9* texture = nullptr;
    // The image starts right after the kerning records. It gets a single mip level and lives in
    // the managed pool, so a device reset does not lose it.
    const HRESULT hr = CResourceManager::Instance()->CreateTextureFromFileInMemoryEx(
        bytes + kerningEnd, static_cast<UINT>(imageLength), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr, nullptr,
        &texture);
    // A success code without a texture is treated as a failure too.
    if (FAILED(hr) || !texture)
    {
        LogPrint(&g_Log, "PackedFont: FAILED to create the glyph texture (hr=%08lx)\n",
                 static_cast<unsigned long>(hr));
        return false;
    }
    // The old texture goes only after the new one exists, so a failure above leaves it in place.
    ReleaseTexture();
    m_pTexture = texture;
    return true;
}

// Reads the whole file into memory and hands it to Parse. A file that cannot be opened returns
// false without a log line, while a bad size or a failed read is logged.
bool PackedFont::LoadFromFile(const std::string& path)
{
    const std::string fullPath = InProgramFolder(path);
    std::FILE* file = std::fopen(fullPath.c_str(), "rb");
    if (!file)
        return false;
    std::vector<unsigned char> data;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    // A failed seek and a failed ftell both give -1, so one test covers them and the oversized
    // files.
    const long length = ok ? std::ftell(file) : -1;
    if (length < 0 || static_cast<unsigned long>(length) > kMaxFileSize)
    {
        LogPrint(&g_Log, "PackedFont: FAILED: \"%s\" is not a font file of at most %u bytes\n",
                 fullPath.c_str(), static_cast<unsigned>(kMaxFileSize));
        std::fclose(file);
        return false;
    }
    data.resize(static_cast<std::size_t>(length));
    // An empty file skips the read and is then turned down by Parse as too short for a header.
    ok = std::fseek(file, 0, SEEK_SET) == 0 &&
         (data.empty() || std::fread(data.data(), 1, data.size(), file) == data.size());
    // Closed before the result is looked at, so both outcomes release the file.
    std::fclose(file);
    if (!ok)
    {
        LogPrint(&g_Log, "PackedFont: FAILED to read \"%s\"\n", fullPath.c_str());
        return false;
    }
    return Parse(data.data(), data.size());
}

// Parses the resource where it lies in the loaded module, without a copy; memory from LockResource
// needs no release.
bool PackedFont::LoadFromResource(const std::string& name)
{
    HRSRC resource = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!resource)
        return false;
    HGLOBAL handle = LoadResource(nullptr, resource);
    const void* data = handle ? LockResource(handle) : nullptr;
    if (!data)
        return false;
    return Parse(data, SizeofResource(nullptr, resource));
}

// The result keeps its final slash, so a file name can be appended directly: "C:\Game\app.exe"
// gives "C:\Game\". It is empty when the path cannot be found.
std::string GetProgramFolder()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, so it is not used.
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    std::string folder(path, length);
    const std::size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// A drive letter or a leading slash marks a path to be used unchanged; other paths go below the
// program's folder. If that folder is unknown, the path stays relative to the current directory.
std::string InProgramFolder(const std::string& path)
{
    const bool absolute =
        (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
    return absolute ? path : GetProgramFolder() + path;
}
