// The registry helpers against Wine's real registry.
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/RegistryValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Deleted with all its subkeys, under both roots, before and after each test, so nothing worth
// keeping may live below it.
const char* const kTestKey = "Software\\Halcyra\\Verdalmont Graphics Tests";

// Gives each test an empty key under the current user, open for the whole test. Tests that need
// the machine root create that key themselves, and the clean-up here covers it too.
class RegistryHelpers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears what an interrupted run may have left. The result is ignored because the key is
        // normally absent.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            RegDeleteTreeA(root, kTestKey);
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // The handle goes first, because Windows keeps a deleted key alive until its last handle
        // is closed.
        RegCloseKey(key);
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            RegDeleteTreeA(root, kTestKey);
    }

    // Stores raw bytes, exactly as given, under a type.
    void SetRaw(const char* name, DWORD type, const void* data, DWORD size)
    {
        // The size is passed on unchanged, which lets a test store a string without its
        // terminating zero or with no bytes at all. A failed assertion here leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }

    HKEY key = nullptr;
};

} // namespace

TEST_F(RegistryHelpers, StringsRoundTripInBothRoots)
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    {
        // The percent signs would be altered if the text were ever used as a format string, and
        // the 3000 characters need more room than a small fixed buffer has.
        for (const std::string& text : {std::string("C:\\Program Files\\Verdalmont"), std::string(""),
                                        std::string("100% %s %n"), std::string(3000, 'w')})
        {
            ASSERT_EQ(Registry::WriteString(root, kTestKey, "Value", text, true), S_OK);
            // Filled beforehand, so that reading back the empty text proves the output was really
            // overwritten.
            std::string read = "previous";
            EXPECT_EQ(Registry::ReadString(root, kTestKey, "Value", read, true), S_OK);
            EXPECT_EQ(read, text);
        }
    }
    // Keys are created as needed.
    EXPECT_EQ(Registry::WriteString(HKEY_CURRENT_USER,
                                    "Software\\Halcyra\\Verdalmont Graphics Tests\\Deeper\\Still", "Value",
                                    "x", false),
              S_OK);
}

TEST_F(RegistryHelpers, ReadStringRefusesWhatIsNoStringAndKeepsTheOutput)
{
    const DWORD number = 7;
    SetRaw("Number", REG_DWORD, &number, sizeof(number));
    // The bytes are readable letters, but the stored type decides, so the value is still refused.
    SetRaw("Binary", REG_BINARY, "abc", 3);
    struct Case
    {
        const char* subKey;
        const char* name;
    };
    // The first two cases have the wrong type, the third lacks the value and the last lacks the
    // whole key; the caller sees E_FAIL for each.
    for (const Case& c : {Case{kTestKey, "Number"}, Case{kTestKey, "Binary"}, Case{kTestKey, "Missing"},
                          Case{"Software\\Halcyra\\No Such Key", "Value"}})
    {
        std::string text = "unchanged";
        EXPECT_EQ(Registry::ReadString(HKEY_CURRENT_USER, c.subKey, c.name, text, false), E_FAIL) << c.name;
        EXPECT_EQ(text, "unchanged");
    }
}

TEST_F(RegistryHelpers, ReadStringReadsLongTextsUpToAMebibyteAndRefusesLongerOnes)
{
    struct Case
    {
        size_t bytes; // stored, with the terminating zero
        bool read;
    };
    // The limit counts stored bytes, including the zero: 1,048,576 bytes are read and 1,048,577
    // are refused.
    for (const Case& c : {Case{64 * 1024 + 1, true}, Case{1024 * 1024, true}, Case{1024 * 1024 + 1, false},
                          Case{8 * 1024 * 1024, false}})
    {
        // One character fewer than the byte count, since the zero that c_str() adds is stored as
        // the last byte.
        const std::string stored(c.bytes - 1, 'p');
        SetRaw("Long", REG_SZ, stored.c_str(), static_cast<DWORD>(c.bytes));
        std::string text = "unchanged";
        const std::size_t mark = g_Log.GetText().size();
        EXPECT_EQ(Registry::ReadString(HKEY_CURRENT_USER, kTestKey, "Long", text, false),
                  c.read ? S_OK : E_FAIL)
            << c.bytes;
        // After a refusal the output must still have the nine characters of "unchanged".
        EXPECT_EQ(text.size(), c.read ? stored.size() : std::string("unchanged").size()) << c.bytes;
        const std::string logged = g_Log.GetText().substr(mark);
        // The log line has to appear exactly when the value is refused, so a successful read that
        // logs it fails as well.
        EXPECT_EQ(logged.find("Registry: value \"Long\" holds") != std::string::npos, !c.read)
            << c.bytes << ": " << logged;
    }
}

TEST_F(RegistryHelpers, ReadStringOfEmptyAndUnterminatedValues)
{
    SetRaw("ZeroBytes", REG_SZ, "", 0);
    SetRaw("JustTheZero", REG_SZ, "", 1);
    // Eight characters stored without their terminating zero.
    SetRaw("Unterminated", REG_SZ, "ABCDEFGHIJKL", 8);

    std::string text = "unchanged";
    // A value of no bytes succeeds but leaves the output as it was, while one holding just the
    // zero empties it. A caller cannot take S_OK as proof that the text was set.
    EXPECT_EQ(Registry::ReadString(HKEY_CURRENT_USER, kTestKey, "ZeroBytes", text, false), S_OK);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(Registry::ReadString(HKEY_CURRENT_USER, kTestKey, "JustTheZero", text, false), S_OK);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Registry::ReadString(HKEY_CURRENT_USER, kTestKey, "Unterminated", text, false), S_OK);
    EXPECT_EQ(text, "ABCDEFGH");
}

TEST_F(RegistryHelpers, DwordsAndDeletionUnderTheMachineKey)
{
    HKEY machine = nullptr;
    // ReadDword and DeleteValue take no root and work under the machine key, so the fixture's key
    // under the current user would not serve here.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &machine,
                              nullptr),
              ERROR_SUCCESS);
    const DWORD number = 0xC0FFEE;
    RegSetValueExA(machine, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    // Three bytes, the two digits and their zero. Digits stored as text are not converted to a
    // number.
    RegSetValueExA(machine, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("12"), 3);
    RegCloseKey(machine);

    DWORD value = 5;
    EXPECT_EQ(Registry::ReadDword(kTestKey, "Number", value), S_OK);
    EXPECT_EQ(value, 0xC0FFEEu);
    // Set back to 5, so that the check after both failed reads shows that neither wrote to it.
    value = 5;
    EXPECT_EQ(Registry::ReadDword(kTestKey, "Text", value), E_FAIL);
    EXPECT_EQ(Registry::ReadDword(kTestKey, "Missing", value), E_FAIL);
    EXPECT_EQ(value, 5u);

    EXPECT_EQ(Registry::DeleteValue(kTestKey, "Number"), S_OK);
    EXPECT_EQ(Registry::ReadDword(kTestKey, "Number", value), E_FAIL);
    // The value is already gone, and deleting a missing value is reported as a failure, not as
    // success.
    EXPECT_EQ(Registry::DeleteValue(kTestKey, "Number"), E_FAIL);
    EXPECT_EQ(Registry::DeleteValue("Software\\Halcyra\\No Such Key", "Number"), E_FAIL);
}

TEST_F(RegistryHelpers, ValuesOfAnOpenKeyFallBackToTheirDefaults)
{
    DWORD number = 0;
    // Unlike the Registry functions above, these report S_OK for a missing value and hand out the
    // default, so the result does not tell whether the value existed.
    EXPECT_EQ(DXUtil::RegReadInt(key, "Missing", &number, 42), S_OK);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(DXUtil::RegWriteInt(key, "Number", 17), S_OK);
    EXPECT_EQ(DXUtil::RegReadInt(key, "Number", &number, 42), S_OK);
    EXPECT_EQ(number, 17u);

    BOOL flag = FALSE;
    EXPECT_EQ(DXUtil::RegReadBool(key, "Missing", &flag, TRUE), S_OK);
    EXPECT_TRUE(flag);
    // The stored FALSE differs both from the default and from what the flag holds by now, so only
    // a real read can produce it.
    EXPECT_EQ(DXUtil::RegWriteBool(key, "Flag", FALSE), S_OK);
    EXPECT_EQ(DXUtil::RegReadBool(key, "Flag", &flag, TRUE), S_OK);
    EXPECT_FALSE(flag);

    const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID fallback = {};
    // Left unset, because the first read has to fill the whole structure from the fallback before
    // it is compared.
    GUID read;
    EXPECT_EQ(DXUtil::RegReadGuid(key, "Guid", &read, fallback), S_OK);
    EXPECT_EQ(std::memcmp(&read, &fallback, sizeof(GUID)), 0);
    EXPECT_EQ(DXUtil::RegWriteGuid(key, "Guid", guid), S_OK);
    EXPECT_EQ(DXUtil::RegReadGuid(key, "Guid", &read, fallback), S_OK);
    EXPECT_EQ(std::memcmp(&read, &guid, sizeof(GUID)), 0);
}

// Strings read into a caller's buffer always end in a zero inside it.
TEST_F(RegistryHelpers, StringsOfAnOpenKeyStayInsideTheBuffer)
{
    EXPECT_EQ(DXUtil::RegWriteString(key, "Text", "Palm beach"), S_OK);
    SetRaw("Unterminated", REG_SZ, "ABCDEFGH", 8);
    struct Case
    {
        const char* name;
        DWORD size;
        const char* expected;
    };
    // "Palm beach" has 10 characters and needs 11 bytes with its zero, so 11 is the smallest size
    // that returns it. The unterminated value stores 8 bytes and needs a ninth for the zero that
    // the read adds.
    const Case cases[] = {
        {"Text", 32, "Palm beach"},
        {"Text", 11, "Palm beach"},
        {"Text", 10, "default"}, // too small for the value: the default instead
        {"Text", 4, "def"},      // and the default cut to the buffer
        {"Missing", 32, "default"},
        {"Unterminated", 9, "ABCDEFGH"},
        {"Unterminated", 8, "default"}, // no room for its terminator
        {"Unterminated", 32, "ABCDEFGH"},
    };
    for (const Case& c : cases)
    {
        // Larger than the largest size passed, 32, so that the byte just past the stated size can
        // be inspected. The X filling shows whether that byte was touched.
        char buffer[40];
        std::memset(buffer, 'X', sizeof(buffer));
        EXPECT_EQ(DXUtil::RegReadString(key, c.name, buffer, c.size, "default"), S_OK);
        EXPECT_STREQ(buffer, c.expected) << c.name << " in " << c.size << " bytes";
        EXPECT_EQ(buffer[c.size], 'X') << "written past the buffer";
    }
}
