// The language table read with TinyXML into plain maps.
#include "Engine/Language/Language.h"

#include <tinyxml.h>

#include <cstdlib>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/XmlDepth.h"

namespace
{
// The renderer's table resource; the settings program passes its own id.
#ifndef VERDALMONT_LANGUAGE_RESOURCE
#define VERDALMONT_LANGUAGE_RESOURCE 111
#endif

// What GetWideString gives for a key it cannot translate: visible, so that a missing
// text is noticed on screen.
const wchar_t* const kNoTranslation = L"translate me!";

// A missing attribute and an empty one both give an empty string; building a std::string from the
// null pointer would be undefined.
std::string Attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? value : "";
}
} // namespace

CLanguage& CLanguage::Instance()
{
    // A function-local object: the table is read at the first translation, not during
    // static initialisation, so a failure can be logged.
    static CLanguage table;
    static bool loaded = false;
    if (!loaded)
    {
        // Set before loading, so a table that fails to load is not tried again at every call.
        loaded = true;
        table.LoadFromResource(VERDALMONT_LANGUAGE_RESOURCE);
        // If the table has no "en", the call changes nothing and the first language stays
        // selected.
        table.SetLanguage("en");
    }
    return table;
}

// Looks in the module of the running program. The size comes from SizeofResource because resource
// data need not end in a null.
bool CLanguage::LoadFromResource(int id)
{
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!data)
    {
        LogPrint(&g_Log, "Language table: no resource %i\n", id);
        return false;
    }
    return LoadFromText(std::string(data, SizeofResource(nullptr, resource)));
}

// Each failure returns before a member is changed. A successful load appends, so a second one adds
// to the languages and blocks already there and keeps the current selection.
bool CLanguage::LoadFromText(const std::string& xml)
{
    std::string depthMessage;
    // Must come before Parse: TinyXML descends recursively, and very deep nesting would exhaust
    // the stack.
    if (!CheckXmlDepth(xml, kMaxXmlDepth, depthMessage))
    {
        LogPrint(&g_Log, "Language table: %s", depthMessage.c_str());
        return false;
    }
    TiXmlDocument document("Languages.xml");
    document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
    {
        LogPrint(&g_Log, "Language table: parse error at line %i: %s\n", document.ErrorRow(),
                 document.ErrorDesc());
        return false;
    }
    const TiXmlElement* root = document.FirstChildElement("Root");
    const TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
    const TiXmlElement* language = languages ? languages->FirstChildElement("Language") : nullptr;
    if (!language)
    {
        LogPrint(&g_Log, "Language table: no Root/Languages/Language elements\n");
        return false;
    }
    for (; language; language = language->NextSiblingElement("Language"))
    {
        Language entry;
        entry.tag = Attribute(language, "Tag");
        entry.name = Attribute(language, "Name");
        const std::string page = Attribute(language, "Codepage");
        char* end = nullptr;
        // The whole attribute has to be a decimal number up to 65535. "1251" gives 1251, while
        // "1251x" stops at the x and "70000" is too large, so both give 0, which the lookups
        // replace with the system's ANSI code page.
        const unsigned long number = std::strtoul(page.c_str(), &end, 10);
        entry.codePage =
            (!page.empty() && end && *end == 0 && number <= 65535) ? static_cast<unsigned>(number) : 0;
        m_Languages.push_back(entry);
    }
    for (const TiXmlElement* block = root->FirstChildElement("TextBlock"); block;
         block = block->NextSiblingElement("TextBlock"))
    {
        Block texts;
        for (const TiXmlElement* var = block->FirstChildElement("Var"); var;
             var = var->NextSiblingElement("Var"))
        {
            const char* key = var->Attribute("Tag");
            if (!key || !*key)
                continue;
            // A key repeated within a block adds to the same map, and a later String for the same
            // language replaces the earlier one.
            auto& translations = texts[key];
            for (const TiXmlElement* text = var->FirstChildElement("String"); text;
                 text = text->NextSiblingElement("String"))
                translations[Attribute(text, "Lang")] = Attribute(text, "Text");
        }
        // Blocks with the same tag are not merged; SetTextBlock finds the first.
        m_Blocks.emplace_back(Attribute(block, "Tag"), std::move(texts));
    }
    if (m_nLanguage < 0)
        m_nLanguage = 0;
    // A table without text blocks still loads. The index then stays negative, which the lookups
    // test before using it.
    if (m_nBlock < 0 && !m_Blocks.empty())
        m_nBlock = 0;
    return true;
}

// Matches the tag exactly, including case. An unknown tag returns false and leaves the selected
// language in place.
bool CLanguage::SetLanguage(const std::string& tag)
{
    for (std::size_t i = 0; i < m_Languages.size(); ++i)
        if (m_Languages[i].tag == tag)
        {
            m_nLanguage = static_cast<int>(i);
            return true;
        }
    return false;
}

bool CLanguage::SetTextBlock(const std::string& name)
{
    for (std::size_t i = 0; i < m_Blocks.size(); ++i)
        if (m_Blocks[i].first == name)
        {
            m_nBlock = static_cast<int>(i);
            return true;
        }
    return false;
}

std::string CLanguage::GetLanguageTag() const
{
    return m_nLanguage >= 0 ? m_Languages[m_nLanguage].tag : std::string();
}

std::string CLanguage::GetLanguageName() const
{
    return m_nLanguage >= 0 ? m_Languages[m_nLanguage].name : std::string();
}

// 0 stands both for no language and for a language without a usable code page.
unsigned CLanguage::GetCodePage() const
{
    return m_nLanguage >= 0 ? m_Languages[m_nLanguage].codePage : 0;
}

// Converts in two calls, the first only to learn the length. Passing the size explicitly keeps the
// terminator out of the result and lets embedded nulls through.
std::wstring CLanguage::ToWide(const std::string& text, unsigned codePage)
{
    // Windows treats a source length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return std::wstring();
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string CLanguage::FromWide(const std::wstring& text, unsigned codePage)
{
    if (text.empty())
        return std::string();
    // The last two arguments must be null when the target is UTF-8, or the call fails.
    const int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                           0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr,
                        nullptr);
    return narrow;
}

std::string CLanguage::AnsiToUtf8(const std::string& text)
{
    return FromWide(ToWide(text, CP_ACP), CP_UTF8);
}

std::string CLanguage::Utf8ToCodePage(const std::string& text, unsigned codePage)
{
    return FromWide(ToWide(text, CP_UTF8), codePage);
}

// The key must be UTF-8 as in the table, since it is looked up unconverted, unlike in
// TranslateString. A translation that exists but is empty comes back empty, not as the
// placeholder.
std::wstring CLanguage::GetWideString(const std::string& key) const
{
    if (m_nLanguage < 0 || m_nBlock < 0)
        return kNoTranslation;
    const Block& block = m_Blocks[m_nBlock].second;
    const auto found = block.find(key);
    if (found == block.end())
        return kNoTranslation;
    const auto text = found->second.find(m_Languages[m_nLanguage].tag);
    return text == found->second.end() ? std::wstring(kNoTranslation) : ToWide(text->second, CP_UTF8);
}

// The placeholder passes through the same conversion, so a missing key gives visible text here
// too.
std::string CLanguage::GetString(const std::string& key) const
{
    const std::wstring wide = GetWideString(key);
    if (wide.empty())
        return std::string();
    const unsigned codePage = GetCodePage();
    return FromWide(wide, codePage ? codePage : CP_ACP);
}

bool CLanguage::TranslateString(const std::string& text, std::string& out)
{
    // Copied first, so that each failure below hands back the original text.
    out = text;
    if (m_nLanguage < 0 || m_nBlock < 0)
        return false;
    const Block& block = m_Blocks[m_nBlock].second;
    // The text arrives in the ANSI code page while the keys are UTF-8; without the conversion,
    // keys with non-ASCII letters would not match.
    const auto found = block.find(AnsiToUtf8(text));
    const std::string& tag = m_Languages[m_nLanguage].tag;
    // With no such key there is no inner map to search, so a default iterator stands in. The next
    // condition tests the key first and so never compares that iterator.
    const auto translation = found == block.end() ? decltype(found->second.end())() : found->second.find(tag);
    if (found == block.end() || translation == found->second.end())
    {
        // Once per key: a text drawn every frame must not fill the log.
        if (m_LoggedKeys.insert(text).second)
            LogPrint(&g_Log, "Can't translate string \"%s\"\n", text.c_str());
        return false;
    }
    const unsigned codePage = GetCodePage();
    out = Utf8ToCodePage(translation->second, codePage ? codePage : CP_ACP);
    return true;
}

std::string CLanguage::TranslateText(const std::string& text)
{
    std::string out;
    TranslateString(text, out);
    return out;
}

// Covers the window and its direct children, not their children. A text without a translation is
// left on its window as it is.
void CLanguage::TranslateWindow(HWND window)
{
    auto translate = [this](HWND target) {
        const int length = GetWindowTextLengthA(target);
        // One extra character for the terminator GetWindowTextA writes: "Stop" needs 5. The resize
        // then cuts the string to the 4 copied.
        std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
        text.resize(
            static_cast<std::size_t>(GetWindowTextA(target, &text[0], static_cast<int>(text.size()))));
        std::string out;
        // Empty texts are skipped, so windows without a caption do not end up in the log as
        // missing keys.
        if (!text.empty() && TranslateString(text, out))
            SetWindowTextA(target, out.c_str());
    };
    translate(window);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        translate(child);
}
