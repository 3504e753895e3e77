// BMFont descriptions and pages.
#include "Engine/Text/Font.h"

#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Text/GlyphCheck.h"
#include "Engine/Text/PackedFont.h"
#include "Engine/Utils/Log.h"

#include <d3dx9.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{

// BMFont's base line sits this far below the visible cap height of its cells.
constexpr unsigned kBaseToNominal = 6;
// Subtracted from the yoffset of each stored character, so a yoffset of 10 is kept as 3.
constexpr float kYOffsetCorrection = 7.0f;

// A page as its glyphs are drawn: one level, the file's own size and format.
HRESULT CreatePage(IDirect3DDevice9* device, const void* bytes, std::size_t size, const std::string& name,
                   IDirect3DTexture9** texture)
{
    // The size and format are judged before D3DX decodes anything; a refused page fails here with
    // no texture made.
    if (!ImageFitsDevice(device, bytes, size, "Font", name))
        return D3DXERR_INVALIDDATA;
    // One mip level and no filtering flags of our own. The managed pool keeps a system copy, so
    // the page survives a device reset without being loaded again.
    return D3DXCreateTextureFromFileInMemoryEx(device, bytes, static_cast<UINT>(size), D3DX_DEFAULT, D3DX_DEFAULT,
                                               1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                               0, nullptr, nullptr, texture);
}

} // namespace

// One entry for each byte value, so a lookup by unsigned char is always inside the table.
Font::Font() : m_Glyphs(256) {}

// Drops the reference that CreateTexture took over.
Font::~Font()
{
    if (m_pTexture)
        m_pTexture->Release();
}

// The order matters: the buffers are allocated first, the page and description are loaded next,
// and the buffers are filled only when both succeeded. The first failing step ends the call with
// its own code.
HRESULT Font::CreateFromResource(IDirect3DDevice9* device, const char* descriptionId, const char* textureId)
{
    // Stored before loading because the loader uses it, and DrawText draws nothing while it is
    // null.
    m_pDevice = device;
    HRESULT hr = CreateBuffers();
    if (FAILED(hr))
        return hr;
    hr = LoadFromResource(descriptionId, textureId);
    if (FAILED(hr))
        return hr;
    FillBuffers();
    return S_OK;
}

HRESULT Font::CreateFromFile(IDirect3DDevice9* device, const std::string& basePath)
{
    m_pDevice = device;
    HRESULT hr = CreateBuffers();
    if (FAILED(hr))
        return hr;
    hr = LoadFromFile(basePath);
    if (FAILED(hr))
        return hr;
    FillBuffers();
    return S_OK;
}

// Takes over the texture reference together with the result of making it. A success code without a
// texture still counts as E_FAIL. The old page is released only once a new one is accepted, so a
// failed load keeps the font's previous page.
HRESULT Font::CreateTexture(HRESULT hr, IDirect3DTexture9* texture)
{
    if (FAILED(hr) || !texture)
        return FAILED(hr) ? hr : E_FAIL;
    CResourceManager::AddTexture(texture);
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    return S_OK;
}

HRESULT Font::LoadFromResource(const char* descriptionId, const char* textureId)
{
    // Lets the loader run without a Create call before it, by borrowing the manager's device. The
    // borrowed pointer is not stored in m_pDevice.
    IDirect3DDevice9* device = m_pDevice ? m_pDevice : CResourceManager::Instance()->GetDevice();
    if (!device)
        return D3DERR_INVALIDCALL;
    IDirect3DTexture9* texture = nullptr;
    const void* page = nullptr;
    std::size_t pageSize = 0;
    // Both outcomes are folded into one result, so CreateTexture handles a page that is missing
    // and one that fails to decode alike.
    HRESULT hr = FindImageResource(nullptr, textureId, &page, &pageSize)
                     ? CreatePage(device, page, pageSize, textureId ? textureId : "", &texture)
                     : static_cast<HRESULT>(D3DXERR_INVALIDDATA);
    hr = CreateTexture(hr, texture);
    if (FAILED(hr))
        return hr;
    HRSRC resource = FindResourceA(nullptr, descriptionId, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    HGLOBAL handle = resource ? LoadResource(nullptr, resource) : nullptr;
    const char* data = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
    if (!data)
        return E_FAIL;
    // The limit is tested before the copy below, so an oversized resource costs no memory.
    const DWORD size = SizeofResource(nullptr, resource);
    if (size > kMaxDescriptionSize)
    {
        LogPrint(&g_Log, "Font: FAILED: the description resource has %lu bytes, more than %u\n",
                 static_cast<unsigned long>(size), static_cast<unsigned>(kMaxDescriptionSize));
        return E_FAIL;
    }
    // Resource data has no terminating zero, so the string is built with an explicit size.
    std::istringstream stream(std::string(data, size));
    return ReadDescription(stream) ? S_OK : E_FAIL;
}

HRESULT Font::LoadFromFile(const std::string& basePath)
{
    IDirect3DDevice9* device = m_pDevice ? m_pDevice : CResourceManager::Instance()->GetDevice();
    if (!device)
        return D3DERR_INVALIDCALL;
    const std::string base = InProgramFolder(basePath);
    IDirect3DTexture9* texture = nullptr;
    std::vector<unsigned char> page;
    HRESULT hr = ReadImageFile(base + ".tga", page, "Font")
                     ? CreatePage(device, page.data(), page.size(), base + ".tga", &texture)
                     : static_cast<HRESULT>(D3DXERR_INVALIDDATA);
    hr = CreateTexture(hr, texture);
    if (FAILED(hr))
        return hr;
    // Binary mode keeps the measured size equal to the bytes read. Carriage returns stay at the
    // line ends, where the sscanf patterns never reach them.
    std::ifstream file(base + ".fnt", std::ios::binary);
    if (!file)
        return E_FAIL;
    // Seeking to the end measures the file; tellg gives -1 on failure, which the test below
    // rejects with the oversized files. The stream must be rewound before it is read.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxDescriptionSize)
    {
        LogPrint(&g_Log, "Font: FAILED: \"%s.fnt\" is not a description of at most %u bytes\n", base.c_str(),
                 static_cast<unsigned>(kMaxDescriptionSize));
        return E_FAIL;
    }
    file.seekg(0, std::ios::beg);
    return ReadDescription(file) ? S_OK : E_FAIL;
}

// Goes through the text line by line and acts only on "common" and "char" lines. "common" has to
// come first, since it gives the page size that characters are divided by. Bad character lines are
// skipped one at a time; only an overlong line fails the whole description.
bool Font::ReadDescription(std::istream& stream)
{
    std::string line;
    unsigned number = 0;
    int badLines = 0;
    // getline reads a line of any length whole, so a long line is seen as one line.
    while (std::getline(stream, line))
    {
        ++number;
        if (line.size() > kMaxLineLength)
        {
            LogPrint(&g_Log, "Font: FAILED: description line %u has %u characters, more than %u\n", number,
                     static_cast<unsigned>(line.size()), static_cast<unsigned>(kMaxLineLength));
            return false;
        }
        // Four letters only sort the lines. "chars count=..." also lands in the "char" branch, but
        // its pattern fails at the "s" and the line is skipped.
        if (line.compare(0, 4, "comm") == 0)
        {
            unsigned lineHeight = 0, base = 0, scaleW = 0, scaleH = 0;
            int pages = 0;
            // All five fields must be present in this order, otherwise the earlier values stay. A
            // space in the pattern matches any run of blanks.
            if (std::sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i",
                            &lineHeight, &base, &scaleW, &scaleH, &pages) == 5)
            {
                m_LineHeight = lineHeight;
                m_ScaleW = scaleW;
                m_ScaleH = scaleH;
                // A base of 26 gives 20. A base below 6 wraps to a huge unsigned value, which
                // SetHeight recognises.
                m_NominalHeight = base - kBaseToNominal;
            }
        }
        else if (line.compare(0, 4, "char") == 0)
        {
            int id = 0, x = 0, y = 0, width = 0, height = 0, xOffset = 0, yOffset = 0, xAdvance = 0, page = 0;
            // The page number is needed for the count of nine but is not stored. The cast turns a
            // negative id into a huge number, so one comparison rejects both ends of the range.
            if (std::sscanf(
                    line.c_str(),
                    "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i", &id,
                    &x, &y, &width, &height, &xOffset, &yOffset, &xAdvance, &page) != 9 ||
                static_cast<unsigned>(id) > 255)
                continue;
            if (m_ScaleW == 0 || m_ScaleH == 0)
            {
                // Texture coordinates divide by the page size, which only "common" gives.
                LogPrint(&g_Log, "Font: description line %u: a character before a page size; skipped\n",
                         number);
                continue;
            }
            // Runs before the table is touched, so a rejected line leaves the character's entry as
            // it was.
            if (const char* fault =
                    CheckGlyph({x, y, width, height, xOffset, yOffset, xAdvance}, m_ScaleW, m_ScaleH))
            {
                if (++badLines <= GlyphLimits::kRecordsLogged)
                    LogPrint(
                        &g_Log,
                        "Font: description line %u: character %d: %s (cell %d, %d, %d x %d, offset %d, %d, "
                        "advance %d); skipped\n",
                        number, id, fault, x, y, width, height, xOffset, yOffset, xAdvance);
                continue;
            }
            // A repeated id overwrites the earlier entry.
            FontGlyph& glyph = m_Glyphs[static_cast<unsigned>(id)];
            // On a page 256 wide, x 64 and width 32 give u 0.25 and du 0.125.
            glyph.u = static_cast<float>(x) / static_cast<float>(m_ScaleW);
            glyph.v = static_cast<float>(y) / static_cast<float>(m_ScaleH);
            glyph.du = static_cast<float>(width) / static_cast<float>(m_ScaleW);
            glyph.dv = static_cast<float>(height) / static_cast<float>(m_ScaleH);
            glyph.width = static_cast<float>(width);
            glyph.height = static_cast<float>(height);
            glyph.xOffset = static_cast<float>(xOffset);
            glyph.yOffset = static_cast<float>(yOffset) - kYOffsetCorrection;
            glyph.xAdvance = static_cast<float>(xAdvance);
        }
    }
    if (badLines > GlyphLimits::kRecordsLogged)
        LogPrint(&g_Log, "Font: %d more character lines out of range were skipped\n",
                 badLines - GlyphLimits::kRecordsLogged);
    return true;
}

void Font::SetColor(float r, float g, float b, float a)
{
    m_Color[0] = r;
    m_Color[1] = g;
    m_Color[2] = b;
    m_Color[3] = a;
}

void Font::SetBackgroundColor(D3DCOLOR color)
{
    // This is 1/255, so a channel of 255 becomes 1.0. The colour 0x80FF0000 gives red 1.0 and
    // alpha about 0.5.
    const float k = 0.003921569f;
    m_Background[0] = static_cast<float>((color >> 16) & 0xFF) * k;
    m_Background[1] = static_cast<float>((color >> 8) & 0xFF) * k;
    m_Background[2] = static_cast<float>(color & 0xFF) * k;
    m_Background[3] = static_cast<float>(color >> 24) * k;
}

// Call it after loading, because the scale is worked out here from m_NominalHeight and a later
// load does not renew it. With a nominal height of 20, 30 pixels give a scale of 1.5.
void Font::SetHeight(float pixels)
{
    m_PixelHeight = pixels;
    // A base line at or above the correction leaves no nominal height: scale 1 then.
    m_Scale = m_NominalHeight > 0 && m_NominalHeight < 0x80000000u
                  ? pixels / static_cast<float>(m_NominalHeight)
                  : 1.0f;
}

// Adds the unscaled advances and scales the sum once, cutting the result to whole pixels: advances
// 10, 11 and 9 at scale 1.5 give 45. Null or empty text measures 0. The unsigned cast keeps
// characters above 127 from becoming negative indices.
int Font::MeasureText(const char* text) const
{
    float width = 0.0f;
    for (const char* p = text; p && *p; ++p)
        width =
            static_cast<float>(static_cast<int>(width + m_Glyphs[static_cast<unsigned char>(*p)].xAdvance));
    return static_cast<int>(width * m_Scale);
}
