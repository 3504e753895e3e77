// Packed container files: keys from item names and types, and containers whose
// directory or items do not fit the file.
#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/SSSFileStorage.h"
#include "Engine/Utils/NameMatch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Storage;

namespace
{

// One item as BuildContainer packs it; type is the raw directory code, such as "GO", not the key
// suffix.
struct CItem
{
    std::string name;
    std::string type;
    std::string data;
};

void PutU16(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void PutU32(std::string& out, std::uint32_t value)
{
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

void SetU32(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    // Replaces exactly four bytes, so the total size and all other offsets in the container stay
    // put.
    std::string field;
    PutU32(field, value);
    bytes.replace(offset, 4, field);
}

// The container bytes: directory first, then the items in the same order.
std::string BuildContainer(const std::vector<CItem>& items)
{
    // Summed up first because each item's position depends on it: 2 for the count, then two length
    // fields, two texts and an 8-byte position per item. kTwoItems gives 2 + 18 + 17 = 37.
    std::size_t directorySize = 2;
    for (const CItem& item : items)
        directorySize += 2 + item.name.size() + 2 + item.type.size() + 8;
    std::string directory;
    PutU16(directory, static_cast<std::uint32_t>(items.size()));
    std::string data;
    for (const CItem& item : items)
    {
        PutU16(directory, static_cast<std::uint32_t>(item.name.size()));
        directory += item.name;
        PutU16(directory, static_cast<std::uint32_t>(item.type.size()));
        directory += item.type;
        // Positions count from the start of the file, past the 4-byte length and the directory. In
        // kTwoItems Rock sits at 4 + 37 = 41 and Sand 13 bytes later, at 54.
        PutU32(directory, static_cast<std::uint32_t>(4 + directorySize + data.size()));
        PutU32(directory, 0xDEADBEEF); // high half: stored, not used
        PutU32(data, static_cast<std::uint32_t>(item.data.size()));
        data += item.data;
    }
    std::string bytes;
    PutU32(bytes, static_cast<std::uint32_t>(directorySize));
    return bytes + directory + data;
}

std::string ReadItem(IStorage& storage, const std::string& key)
{
    IStorageFile* file = storage.OpenFile(key);
    if (!file)
        return "<missing>";
    std::string bytes(file->GetSize(), '\0');
    if (!bytes.empty())
        file->Read(&bytes[0], file->GetSize());
    storage.CloseFile(file);
    return bytes;
}

// Packs to 71 bytes: a 4-byte length, the 37-byte directory, Rock's 4 + 9 and Sand's 4 + 13.
// Offsets in the tests below rest on these sizes.
const std::vector<CItem> kTwoItems = {{"Rock", "GO", "rock mesh"}, {"Sand", "M", "sand material"}};

} // namespace

TEST(ContainerStorage, KeysFollowTheItemTypes)
{
    CScratchFolder folder("container-keys");
    // Nine items make eight keys: the first and last both give "A+object", while the unknown types
    // "Mesh", "" and "go" leave the name bare.
    folder.Write("scene.sssc", BuildContainer({{"A", "GO", "object"},
                                               {"A", "M", "material"},
                                               {"A", "C", "camera"},
                                               {"A", "L", "light"},
                                               {"A", "Env", "environment"},
                                               {"B", "Mesh", "untyped"},
                                               {"C", "", "no type"},
                                               {"D", "go", "lower case is no type"},
                                               {"A", "GO", "later entry wins"}}));
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());
    // Declared after disk, so it is destroyed first and can still hand the container file back.
    CSSSFileStorage container;
    ASSERT_TRUE(container.Open(&disk, "scene.sssc"));

    EXPECT_EQ(ReadItem(container, "A+object"), "later entry wins");
    EXPECT_EQ(ReadItem(container, "A+material"), "material");
    EXPECT_EQ(ReadItem(container, "A+camera"), "camera");
    EXPECT_EQ(ReadItem(container, "A+light"), "light");
    EXPECT_EQ(ReadItem(container, "A+environment"), "environment");
    EXPECT_EQ(ReadItem(container, "B"), "untyped");
    EXPECT_EQ(ReadItem(container, "C"), "no type");
    EXPECT_EQ(ReadItem(container, "D"), "lower case is no type");
    // Keys are exact: no completion, no case folding.
    EXPECT_EQ(ReadItem(container, "A"), "<missing>");
    EXPECT_EQ(ReadItem(container, "a+object"), "<missing>");

    std::vector<std::string> keys;
    // Patterns ignore case even though keys do not. The names come in key order, not in the order
    // they were packed.
    EXPECT_TRUE(container.FindFiles("a\\+.*", &keys));
    EXPECT_EQ(keys,
              (std::vector<std::string>{"A+camera", "A+environment", "A+light", "A+material", "A+object"}));
    EXPECT_TRUE(container.FindFiles("d", nullptr));
    EXPECT_FALSE(container.FindFiles("A", nullptr));
}

TEST(ContainerStorage, ItemsAreMemoryCopies)
{
    CScratchFolder folder("container-items");
    folder.Write("two.sssc", BuildContainer(kTwoItems));
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());
    CSSSFileStorage container;
    ASSERT_TRUE(container.Open(&disk, "two.sssc"));

    // Both items are open at once; each has its own buffer and position, though they come from one
    // container file.
    IStorageFile* rock = container.OpenFile("Rock+object");
    IStorageFile* sand = container.OpenFile("Sand+material");
    ASSERT_NE(rock, nullptr);
    ASSERT_NE(sand, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(rock->GetData(9)), 9), "rock mesh");
    EXPECT_EQ(rock->GetData(10), nullptr);
    ASSERT_TRUE(sand->Seek(5));
    char buffer[16];
    // From position 5 of 13 only 8 bytes remain.
    EXPECT_EQ(sand->Read(buffer, sizeof(buffer)), 8u);
    EXPECT_EQ(std::string(buffer, 8), "material");
    EXPECT_FALSE(sand->Seek(14));
    container.CloseFile(rock);
    container.CloseFile(sand);
}

TEST(ContainerStorage, EmptyAndMissingContainers)
{
    CScratchFolder folder("container-empty");
    // Six bytes: a directory length of 2 and a count of 0.
    folder.Write("empty.sssc", BuildContainer({}));
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());

    CSSSFileStorage empty;
    EXPECT_TRUE(empty.Open(&disk, "empty.sssc"));
    EXPECT_FALSE(empty.FindFiles(".*", nullptr));

    CSSSFileStorage missing;
    EXPECT_FALSE(missing.Open(&disk, "absent.sssc"));
    EXPECT_EQ(missing.OpenFile("Rock+object"), nullptr);
    EXPECT_FALSE(missing.FindFiles(".*", nullptr));
}

TEST(ContainerStorage, ContainerInTheResourcesThroughTheMainStorage)
{
    CSSSFileStorage container;
    ASSERT_TRUE(container.Open(CMainStorage::Instance(), "bundle.sssc"));
    EXPECT_EQ(ReadItem(container, "Rock+object"), "rock-bytes");
    EXPECT_EQ(ReadItem(container, "readme.txt"), "text");
}

TEST(ContainerStorage, ClosingGivesTheContainerFileBack)
{
    CScratchFolder folder("container-close");
    const std::string path = folder.Write("two.sssc", BuildContainer(kTwoItems));
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());
    // A meta storage passes on CloseFile only for files it opened itself, so the container must go
    // back to the very source it came from.
    CMetaStorage source;
    source.AddStorage(&disk, false);
    {
        CSSSFileStorage container;
        ASSERT_TRUE(container.Open(&source, "two.sssc"));
        EXPECT_FALSE(DeleteFileA(path.c_str())); // held open by the container storage
    }
    // Leaving the scope ran the destructor, whose Release closed the file through source and then
    // disk.
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(ContainerStorage, BrokenDirectoriesAreRefused)
{
    const std::string good = BuildContainer(kTwoItems);
    // Worked out by hand as a check on the layout: the count, then the Rock and Sand entries, 37
    // in all.
    const std::uint32_t directorySize = 2 + (2 + 4 + 2 + 2 + 8) + (2 + 4 + 2 + 1 + 8);
    struct CCase
    {
        const char* what;
        std::string bytes;
    };
    // The cases follow the order of the checks in ReadDirectory. The cut to 40 bytes leaves 36 for
    // a directory of 37. A count of 3 finds no bytes for its third entry, and a name length of 255
    // meets only 33 remaining bytes. The last two set Rock's position to 71 and 68, both above the
    // limit of 71 - 4 = 67.
    std::vector<CCase> cases = {
        {"shorter than the length field", good.substr(0, 3)},
        {"directory longer than the file", good.substr(0, 4 + directorySize - 1)},
        {"directory length past the end",
         [&] {
             std::string b = good;
             // Compared with the 67 bytes left before any buffer of that size is allocated.
             SetU32(b, 0, 0xFFFFFFF0u);
             return b;
         }()},
        {"directory too short for its count",
         [&] {
             std::string b = good;
             SetU32(b, 0, 1);
             return b;
         }()},
        {"more entries than the directory holds",
         [&] {
             std::string b = good;
             b[4] = 3;
             return b;
         }()},
        {"name length past the directory",
         [&] {
             std::string b = good;
             b[6] = static_cast<char>(0xFF);
             return b;
         }()},
        {"item position past the end",
         [&] {
             std::string b = good;
             // Offset 16 is the low half of Rock's position, after the directory length, count,
             // name and type.
             SetU32(b, 4 + 2 + 2 + 4 + 2 + 2, static_cast<std::uint32_t>(good.size()));
             return b;
         }()},
        {"item position leaves no room for its length",
         [&] {
             std::string b = good;
             SetU32(b, 4 + 2 + 2 + 4 + 2 + 2, static_cast<std::uint32_t>(good.size() - 3));
             return b;
         }()},
    };

    CScratchFolder folder("container-broken");
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());
    for (const CCase& broken : cases)
    {
        folder.Write("broken.sssc", broken.bytes);
        // A fresh capture and storage per case, so neither log text nor entries carry over from
        // the one before.
        CLogCapture log;
        CSSSFileStorage container;
        EXPECT_FALSE(container.Open(&disk, "broken.sssc")) << broken.what;
        EXPECT_NE(log.Text().find("Error: Container \"broken.sssc\" refused: "), std::string::npos)
            << broken.what << "\n"
            << log.Text();
        // Entries stored before the failure must be gone too, as with the count of 3, where two
        // were read.
        EXPECT_FALSE(container.FindFiles(".*", nullptr)) << broken.what;
        EXPECT_EQ(container.OpenFile("Rock+object"), nullptr) << broken.what;
        // The refused container was given back to its storage.
        EXPECT_TRUE(DeleteFileA((folder.Path() + "broken.sssc").c_str())) << broken.what;
    }
}

TEST(ContainerStorage, ItemsRunningPastTheEndAreRefused)
{
    CScratchFolder folder("container-items-broken");
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());

    // Cut inside the last item's data: the first item still opens.
    const std::string good = BuildContainer(kTwoItems);
    // 69 bytes remain. Sand's length field at 54 still fits, so Open accepts the file, but its 13
    // data bytes meet only 69 - 54 - 4 = 11.
    folder.Write("cut.sssc", good.substr(0, good.size() - 2));
    CSSSFileStorage cut;
    ASSERT_TRUE(cut.Open(&disk, "cut.sssc"));
    EXPECT_EQ(ReadItem(cut, "Rock+object"), "rock mesh");
    CLogCapture log;
    EXPECT_EQ(cut.OpenFile("Sand+material"), nullptr);
    EXPECT_NE(log.Text().find(
                  "Error: Container \"cut.sssc\": item \"Sand+material\" runs past the end of the file."),
              std::string::npos);

    // A length field claiming more than the file holds.
    std::string huge = good;
    const std::size_t rockRecord = 4 + 2 + (2 + 4 + 2 + 2 + 8) + (2 + 4 + 2 + 1 + 8);
    // Rock's length field is at 41, and 71 - 41 - 4 = 26 bytes follow it, so the claim is refused
    // before a buffer is allocated; Sand is unaffected.
    SetU32(huge, rockRecord, 0x7FFFFFFF);
    folder.Write("huge.sssc", huge);
    CSSSFileStorage hugeItem;
    ASSERT_TRUE(hugeItem.Open(&disk, "huge.sssc"));
    EXPECT_EQ(hugeItem.OpenFile("Rock+object"), nullptr);
    EXPECT_EQ(ReadItem(hugeItem, "Sand+material"), "sand material");
}

// A container's item names run up to 65,535 bytes; libstdc++'s matcher recursed once or
// more per character of a name, so one long name ran the stack out in FindFiles. Names
// past the bound are refused with a log line; a name at the bound still matches.
TEST(ContainerStorage, LongItemNamesNeverReachThePattern)
{
    // The leading "a" counts toward the limit, so this name is exactly kLongestMatchedName long.
    const std::string atLimit = "a" + std::string(kLongestMatchedName - 1, 'x');
    // 65,001 characters still fit the 16-bit length field of the directory.
    const std::string tooLong = "a" + std::string(65000, 'x');
    CScratchFolder folder("container-long-names");
    // An empty type keeps the key equal to the name, so no suffix adds to the lengths.
    folder.Write("scene.sssc",
                 BuildContainer({{atLimit, "", "kept"}, {tooLong, "", "refused"}, {"ab", "", "short"}}));
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());
    CSSSFileStorage container;
    ASSERT_TRUE(container.Open(&disk, "scene.sssc"));

    std::vector<std::string> names;
    CLogCapture log;
    EXPECT_TRUE(container.FindFiles("A.*", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"ab", atLimit}));
    EXPECT_NE(log.Text().find("Storage::FindFiles: name \"axxx"), std::string::npos);
    EXPECT_NE(log.Text().find("of 65001 characters is longer than 260; not matched"), std::string::npos);
    // The bound applies to pattern matching; opening by exact key still finds the long name.
    EXPECT_EQ(ReadItem(container, tooLong), "refused");
}
