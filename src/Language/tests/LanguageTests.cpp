// The language table: the shipped table's contents, translation into each code page,
// the fallback for keys without a translation, and broken tables.
#include <gtest/gtest.h>

#include "Engine/Language/Language.h"
#include "TestSupport.h"

namespace
{
// The keys the renderer translates.
const char* const kRendererKeys[] = {"- Help",
                                     "- Widescreen emulation",
                                     "- Show FPS",
                                     "- Mute",
                                     "- Take a screenshot to My Pictures",
                                     "- Open settings",
                                     "Loading... %.1i%%",
                                     "This screensaver will now exit.",
                                     "Not enough memory.",
                                     "Not enough video memory for selected mode.",
                                     "Settings...",
                                     "Start",
                                     "Restart",
                                     "Stop",
                                     "Exit",
                                     "Animated Wallpaper",
                                     "Run at Windows startup",
                                     "Wallpaper has been stopped.",
                                     "Enable music",
                                     "Enable sounds",
                                     "Can't find the resource file! Please reinstall screensaver.",
                                     "Error!",
                                     "No hardware-accelerated Direct3D devices were found.\nPlease refer to "
                                     "https://www.halcyra.com/verdalmont/help"};

// The tests using this share one object, so the selected language, the block and the keys already
// logged carry over between them. Each test has to select what it depends on. The load runs once,
// but its result is checked at every call, so a failed load shows in each test that needs the
// table.
CLanguage& Shipped()
{
    static CLanguage table;
    static bool loaded = table.LoadFromResource(111);
    EXPECT_TRUE(loaded);
    return table;
}
} // namespace

TEST(LanguageTable, ShipsFourLanguagesAndBothBlocks)
{
    CLanguage& table = Shipped();
    EXPECT_EQ(table.GetLanguageCount(), 4u);
    EXPECT_EQ(table.GetBlockCount(), 2u);
    struct Case
    {
        const char* tag;
        unsigned codePage;
        const char* name;
    };
    // Names are expected in UTF-8, as GetLanguageName does not convert them to the language's code
    // page. The French literal is split because a hex escape keeps taking hex digits, and the "a"
    // after \xA7 is one.
    const Case cases[] = {{"ru", 1251, "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"},
                          {"en", 1252, "English"},
                          {"de", 1252, "Deutsch"},
                          {"fr", 1252,
                           "Fran\xC3\xA7"
                           "ais"}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(table.SetLanguage(c.tag)) << c.tag;
        EXPECT_EQ(table.GetCodePage(), c.codePage) << c.tag;
        EXPECT_EQ(table.GetLanguageName(), c.name) << c.tag;
    }
    // A refused tag must leave the last language of the loop selected.
    EXPECT_FALSE(table.SetLanguage("xx"));
    EXPECT_EQ(table.GetLanguageTag(), "fr");
}

TEST(LanguageTable, EveryRendererKeyHasATranslationInEachLanguage)
{
    CLanguage& table = Shipped();
    ASSERT_TRUE(table.SetTextBlock("Screensaver"));
    for (const char* tag : {"ru", "en", "de", "fr"})
    {
        table.SetLanguage(tag);
        for (const char* key : kRendererKeys)
        {
            std::string out;
            // The return value matters here: for a missing key TranslateString still fills the
            // output with the key itself, so a check for non-empty text would not notice it.
            EXPECT_TRUE(table.TranslateString(key, out)) << tag << ": " << key;
            EXPECT_FALSE(out.empty()) << tag << ": " << key;
            // English is left out because its text may rightly equal the key.
            if (std::string(tag) != "en")
            {
                EXPECT_NE(out, key) << tag << " leaves it untranslated: " << key;
            }
        }
    }
}

TEST(LanguageTable, TranslatesIntoTheLanguagesCodePage)
{
    CLanguage& table = Shipped();
    table.SetTextBlock("Screensaver");
    struct Case
    {
        const char* tag;
        const char* expected; // in the language's code page
    };
    // The texts are format strings, so "%.1i%%" has to come through unchanged in each language.
    const Case cases[] = {{"ru", "\xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE0... %.1i%%"}, // cp1251
                          {"en", "Loading... %.1i%%"},
                          {"de", "Laden... %.1i%%"},
                          {"fr", "Chargement... %.1i%%"}};
    for (const Case& c : cases)
    {
        table.SetLanguage(c.tag);
        EXPECT_EQ(table.TranslateText("Loading... %.1i%%"), c.expected) << c.tag;
    }
    table.SetLanguage("fr");
    // The table holds é as the two UTF-8 bytes C3 A9; in code page 1252 it becomes the single byte
    // E9.
    EXPECT_EQ(table.TranslateText("Wallpaper has been stopped."), "Wallpaper a \xE9t\xE9 suspendu.");
    // GetWideString returns UTF-16 and takes no part in the code page conversion.
    EXPECT_EQ(table.GetWideString("- Mute"), L"- Muet");
    EXPECT_EQ(table.GetWideString("No such key"), L"translate me!");
}

// What comes back is the key text itself, while German stays selected; the "en" entries are not
// consulted.
TEST(LanguageTable, AKeyWithoutTranslationFallsBackToEnglishAndLogsOnce)
{
    CLanguage& table = Shipped();
    table.SetTextBlock("Screensaver");
    table.SetLanguage("de");
    // Capturing has to start before the first lookup, the only one that logs. The table remembers
    // logged keys for its lifetime, so no other test may look up this key on the shared table
    // first.
    CLogCapture log;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(table.TranslateText("A text nobody translated"), "A text nobody translated");
    const std::string text = log.Text();
    const std::string line = "Can't translate string \"A text nobody translated\"";
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    // Searching from one character past the first match finds a second line, if the later two
    // lookups wrote one.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged more than once:\n" << text;
}

TEST(LanguageTable, BrokenTablesAreRefusedWithALogLine)
{
    // Closing tags with nothing open, then nesting far deeper than the reader's stack.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";
    // A checker that simply subtracted closing tags would stand at -200000 here and climb back
    // only to 0, never passing the limit of 256. The excess must be noticed in spite of the stray
    // closing tags.
    for (int i = 0; i < 200000; ++i)
        deep += "<Root>";
    // Besides the deep one, the cases are empty text, unclosed elements, a root without Languages,
    // an empty Languages and a wrong root element. Each must be refused.
    const std::string cases[] = {
        "", "<Root><Languages>", "<Root></Root>", "<Root><Languages></Languages></Root>", "<Other/>", deep,
    };
    for (const std::string& xml : cases)
    {
        // A new table for each case, so nothing loaded or logged earlier can affect the result.
        CLanguage table;
        CLogCapture log;
        EXPECT_FALSE(table.LoadFromText(xml)) << xml.substr(0, 60);
        EXPECT_NE(log.Text().find("Language table"), std::string::npos) << xml.substr(0, 60);
        if (xml == deep)
            EXPECT_NE(log.Text().find("Language table: Error: XML nests elements deeper than 256 levels"),
                      std::string::npos)
                << log.Text();
        // After a refused load no language is selected, so the text comes back unchanged.
        EXPECT_EQ(table.TranslateText("Stop"), "Stop");
    }
}

TEST(LanguageTable, ConversionsHandleLongTexts)
{
    // Sized by a length query: a text far longer than any fixed buffer converts whole.
    const std::string longText(100000, 'a');
    // The letter "a" takes one byte in UTF-8 and in the code page, so equal sizes mean that
    // nothing was cut off.
    EXPECT_EQ(CLanguage::Utf8ToCodePage(longText, 1252).size(), longText.size());
    EXPECT_EQ(CLanguage::AnsiToUtf8(longText).size(), longText.size());
    EXPECT_EQ(CLanguage::Utf8ToCodePage("", 1251), "");
}

TEST(LanguageTable, GetStringGivesTheTranslationInTheCodePageOrTranslateMe)
{
    // "Leer" has an empty Russian text; "Nur Deutsch" has no Russian text at all.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><Languages>"
        "<Language Tag=\"ru\" Codepage=\"1251\" Name=\"R\"/>"
        "<Language Tag=\"de\" Codepage=\"1252\" Name=\"D\"/></Languages>"
        "<TextBlock Tag=\"Screensaver\">"
        "<Var Tag=\"- Mute\"><String Lang=\"ru\" Text=\"- \xD0\x9E\xD1\x82\xD0\xBA\xD0\xBB"
        "\xD1\x8E\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xD0\xB7\xD0\xB2\xD1\x83\xD0\xBA"
        "\xD0\xB0\"/><String Lang=\"de\" Text=\"- Stumm\"/></Var>"
        "<Var Tag=\"Leer\"><String Lang=\"ru\" Text=\"\"/><String Lang=\"de\" Text=\"x\"/></Var>"
        "<Var Tag=\"Nur Deutsch\"><String Lang=\"de\" Text=\"\xC3\x84rger\"/></Var>"
        "</TextBlock></Root>";
    // A table of its own, so the selection and contents of the shared one stay untouched.
    CLanguage table;
    ASSERT_TRUE(table.LoadFromText(xml));
    ASSERT_TRUE(table.SetTextBlock("Screensaver"));
    struct Case
    {
        const char* tag;
        const char* key;
        const char* expected; // in the language's code page
    };
    // The cases separate an empty translation, which stays empty, from a missing one, which gives
    // the placeholder. "- mute" and "- Mute " show that keys match exactly, down to case and
    // trailing spaces. In "Nur Deutsch" the UTF-8 pair C3 84 becomes the single byte C4.
    const Case cases[] = {
        {"ru", "- Mute", "- \xCE\xF2\xEA\xEB\xFE\xF7\xE5\xED\xE8\xE5 \xE7\xE2\xF3\xEA\xE0"}, // cp1251
        {"de", "- Mute", "- Stumm"},
        {"de", "Nur Deutsch", "\xC4rger"}, // cp1252
        {"ru", "Leer", ""},
        {"ru", "Nur Deutsch", "translate me!"},
        {"ru", "- mute", "translate me!"},
        {"de", "- Mute ", "translate me!"},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(table.SetLanguage(c.tag)) << c.tag;
        // Quotes around the key keep a trailing space visible in the failure message.
        EXPECT_EQ(table.GetString(c.key), c.expected) << c.tag << ": '" << c.key << "'";
    }
    // Without a language nothing is translated: a table read from nothing has none.
    CLanguage empty;
    EXPECT_EQ(empty.GetString("- Mute"), "translate me!");
}
