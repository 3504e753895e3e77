// The language table: the user-visible texts of both programs in four languages. It
// reads the XML table from the program's resources (RT_RCDATA 111 in the renderer, 11
// in the settings program), selects a language by its two-letter tag and a text block
// by its name, and translates an English text into the chosen language's ANSI code
// page. Lookups go through an index by key, built when the block or language is chosen.
// Main thread only.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class CLanguage
{
public:
    // The process's table, built on first use from the program's resource.
    static CLanguage& Instance();

    CLanguage() = default;
    // Reads a table from XML text; false (with a log line) when it does not parse or
    // lacks its Root / Languages / Language elements. A table read adds to the earlier.
    bool LoadFromText(const std::string& xml);
    // Reads the RT_RCDATA resource `id` of the program's module.
    bool LoadFromResource(int id);

    bool SetLanguage(const std::string& tag);
    bool SetTextBlock(const std::string& name);
    std::string GetLanguageTag() const;
    std::string GetLanguageName() const;
    unsigned GetCodePage() const;
    // The translation of `key` into the current language as UTF-16; "translate me!" when
    // there is none.
    std::wstring GetWideString(const std::string& key) const;
    // GetWideString in the current language's code page: "translate me!" for a key the
    // block lacks, an empty text for an empty translation.
    std::string GetString(const std::string& key) const;
    // The translation in the current language's code page; `text` itself when none.
    // A key with no translation is logged once.
    std::string TranslateText(const std::string& text);
    bool TranslateString(const std::string& text, std::string& out);
    // Translates the text of a window and of its direct children.
    void TranslateWindow(HWND window);

    // Conversions, each sized by a length query first.
    static std::wstring ToWide(const std::string& text, unsigned codePage);
    static std::string FromWide(const std::wstring& text, unsigned codePage);
    static std::string AnsiToUtf8(const std::string& text);
    static std::string Utf8ToCodePage(const std::string& text, unsigned codePage);

    std::size_t GetLanguageCount() const { return m_Languages.size(); }
    std::size_t GetBlockCount() const { return m_Blocks.size(); }

private:
    struct Language
    {
        std::string tag;
        std::string name;
        unsigned codePage = 0;
    };
    // Per key (UTF-8), per language tag, the UTF-8 translation.
    using Block = std::map<std::string, std::map<std::string, std::string>>;

    std::vector<Language> m_Languages;
    std::vector<std::pair<std::string, Block>> m_Blocks;
    int m_nLanguage = -1;
    int m_nBlock = -1;
    std::set<std::string> m_LoggedKeys;
};
