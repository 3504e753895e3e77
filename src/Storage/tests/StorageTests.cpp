// The storages that serve files by name: the program's resources, a disk folder, and
// the meta storage that stacks them.
#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/ResourceStorage.h"
#include "Engine/Storage/StringsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>

using namespace Storage;

namespace
{

// Reads GetSize() bytes from the current position, so the file must be freshly opened to give its
// whole content.
std::string ReadAll(IStorageFile* file)
{
    std::string bytes(file->GetSize(), '\0');
    if (!bytes.empty())
        file->Read(&bytes[0], static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// Opens `name` through `storage`, reads it whole and closes it; "<missing>" when absent.
std::string ReadThrough(IStorage& storage, const std::string& name)
{
    IStorageFile* file = storage.OpenFile(name);
    if (!file)
        return "<missing>";
    std::string bytes = ReadAll(file);
    storage.CloseFile(file);
    return bytes;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// An open file blocks deleting it, which shows whether a storage really closed it.
bool CanDelete(const std::string& path)
{
    // A success really deletes the file, so it must be the last use a test makes of that path.
    return DeleteFileA(path.c_str()) != 0;
}

} // namespace

TEST(ResourceStorage, OpensByNameInAnyCaseAndListsStoredNames)
{
    CResourceStorage resources;
    EXPECT_EQ(ReadThrough(resources, "Environment.dds"), "DDS cube faces");
    EXPECT_EQ(ReadThrough(resources, "environment.DDS"), "DDS cube faces");
    EXPECT_EQ(ReadThrough(resources, "missing.dds"), "<missing>");

    std::vector<std::string> names;
    EXPECT_TRUE(resources.FindFiles("environment\\.dds", &names));
    EXPECT_EQ(names, std::vector<std::string>{"ENVIRONMENT.DDS"});

    // Every type is listed, integer identifiers as numbers; only RT_RCDATA opens.
    names.clear();
    EXPECT_TRUE(resources.FindFiles(".*", &names));
    EXPECT_TRUE(Contains(names, "104"));
    EXPECT_TRUE(Contains(names, "OTHER.TXT"));
    EXPECT_EQ(ReadThrough(resources, "Other.txt"), "<missing>");
    // FindResource reads a leading "#" as a decimal identifier, so the resource listed as "104"
    // opens as "#104".
    EXPECT_EQ(ReadThrough(resources, "#104"), "by number");

    // The pattern must match the whole name.
    EXPECT_FALSE(resources.FindFiles("environment", nullptr));
    EXPECT_TRUE(resources.FindFiles("ENV.*", nullptr));
    // A malformed pattern is not turned into "no match"; the regex error reaches the caller.
    EXPECT_THROW(resources.FindFiles("(", nullptr), std::regex_error);
}

TEST(ResourceStorage, ReadsAndSeeksStayInsideTheResource)
{
    CResourceStorage resources;
    IStorageFile* file = resources.OpenFile("Shared.txt");
    ASSERT_NE(file, nullptr);
    const std::uint32_t size = file->GetSize();
    ASSERT_EQ(size, 14u);

    // GetData does not move the position, so both calls start at 0 and give the same address in
    // the resource memory.
    const void* first = file->GetData(size);
    const void* second = file->GetData(size);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(static_cast<const char*>(first), size), "from resources");
    EXPECT_EQ(file->GetData(size + 1), nullptr);

    char buffer[8];
    ASSERT_TRUE(file->Seek(10));
    // From 10 of 14 only "rces" is left; the other four bytes of buffer are zeroed, which the
    // explicit length 8 lets the comparison see.
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 4u);
    EXPECT_EQ(std::string(buffer, 8), std::string("rces\0\0\0\0", 8));
    EXPECT_EQ(file->Tell(), 14);
    EXPECT_EQ(file->Read(buffer, 1), 0u);

    // 14 is the end and a valid position; 15 and -1 are refused and leave Tell() as it was.
    EXPECT_TRUE(file->Seek(14));
    EXPECT_FALSE(file->Seek(15));
    EXPECT_FALSE(file->Seek(-1));
    EXPECT_EQ(file->Tell(), 14);
    ASSERT_TRUE(file->Seek(12));
    EXPECT_EQ(file->GetData(3), nullptr);
    EXPECT_NE(file->GetData(2), nullptr);
    resources.CloseFile(file);
    resources.CloseFile(nullptr);
}

TEST(DiskStorage, ServesItsFolder)
{
    CScratchFolder folder("disk");
    folder.Write("root\\data.bin", "0123456789");
    folder.Write("root\\sub\\nested.txt", "nested");

    CDiskStorage disk;
    // The root gains a trailing backslash when it lacks one, and is not given a second.
    disk.SetRootPath(folder.Path() + "root");
    EXPECT_EQ(disk.GetRootPath(), folder.Path() + "root\\");
    disk.SetRootPath(folder.Path() + "root\\");
    EXPECT_EQ(disk.GetRootPath(), folder.Path() + "root\\");

    EXPECT_EQ(ReadThrough(disk, "DATA.BIN"), "0123456789");
    EXPECT_EQ(ReadThrough(disk, "sub\\nested.txt"), "nested");
    EXPECT_EQ(ReadThrough(disk, "sub/nested.txt"), "nested");
    EXPECT_EQ(ReadThrough(disk, "absent.bin"), "<missing>");
    EXPECT_NE(disk.GetFileTime("data.bin"), 0);
    // 0 stands for no time, which lets CMetaStorage go on to its next child.
    EXPECT_EQ(disk.GetFileTime("absent.bin"), 0);

    std::vector<std::string> names;
    EXPECT_TRUE(disk.FindFiles(".*", &names));
    EXPECT_TRUE(Contains(names, "."));
    EXPECT_TRUE(Contains(names, ".."));
    EXPECT_TRUE(Contains(names, "data.bin"));
    EXPECT_TRUE(Contains(names, "sub"));
    names.clear();
    // True here says the folder could be listed, not that a name matched; the resource and
    // container storages answer false in that case.
    EXPECT_TRUE(disk.FindFiles("nothing-matches", &names));
    EXPECT_TRUE(names.empty());
    // Without a list any listable folder answers true.
    EXPECT_TRUE(disk.FindFiles("nothing-matches", nullptr));

    CDiskStorage missing;
    missing.SetRootPath(folder.Path() + "no-such-folder");
    EXPECT_FALSE(missing.FindFiles(".*", nullptr));
    names.clear();
    EXPECT_FALSE(missing.FindFiles(".*", &names));
    EXPECT_TRUE(names.empty());
}

TEST(DiskStorage, FilePositionAndDataBuffers)
{
    CScratchFolder folder("diskfile");
    folder.Write("data.bin", "0123456789");
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());
    IStorageFile* file = disk.OpenFile("data.bin");
    ASSERT_NE(file, nullptr);

    ASSERT_TRUE(file->Seek(3));
    EXPECT_EQ(file->GetSize(), 10u);
    EXPECT_EQ(file->Tell(), 3);

    // GetData reads from the position without moving it: 4 bytes from 3 are "3456", and Tell() is
    // still 3.
    const char* data = static_cast<const char*>(file->GetData(4));
    EXPECT_EQ(std::string(data, 4), "3456");
    EXPECT_EQ(file->Tell(), 3);
    // Past the end the buffer is zero, never stale memory.
    const char* tail = static_cast<const char*>(file->GetData(10));
    // Seven bytes remain from position 3, so three zeros follow. CMemoryFile would return null for
    // such a request.
    EXPECT_EQ(std::string(tail, 10), std::string("3456789\0\0\0", 10));
    file->ReleaseData();

    // A disk file may be placed past its end, here at 25 of 10, where CMemoryFile::Seek would
    // refuse.
    EXPECT_TRUE(file->Seek(25));
    EXPECT_EQ(file->Tell(), 25);
    // Filled with 'x' so the zeros found after the read must have been written by it.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(file->Read(buffer, 4), 0u);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    EXPECT_FALSE(file->Seek(-5));
    disk.CloseFile(file);
}

TEST(DiskStorage, RefusesNamesThatLeaveTheRoot)
{
    CScratchFolder folder("escape");
    // The file exists, so "<missing>" below comes from the refusal and not from an absent file.
    const std::string secret = folder.Write("secret.txt", "outside");
    folder.Write("root\\inside.txt", "inside");
    CDiskStorage disk;
    disk.SetRootPath(folder.Path() + "root");

    // Three groups are covered: parent steps with either slash, also after going down a folder or
    // with extra dots or spaces; absolute, drive-relative and "\\?\" paths; and names that are no
    // plain file in the folder, such as a stream, a device or the empty name.
    const std::string refused[] = {
        "..\\secret.txt",
        "../secret.txt",
        "sub\\..\\..\\secret.txt",
        "...\\secret.txt",
        ".. \\secret.txt",
        secret,
        folder.Path().substr(2) + "secret.txt", // "\temp\...": absolute on the current drive
        "C:secret.txt",
        "\\\\?\\" + secret,
        "inside.txt:stream",
        "CON",
        "nul.txt",
        "",
    };
    for (const std::string& name : refused)
    {
        EXPECT_FALSE(CDiskStorage::IsNameInsideRoot(name)) << name;
        EXPECT_EQ(ReadThrough(disk, name), "<missing>") << name;
        EXPECT_EQ(disk.GetFileTime(name), 0) << name;
    }
    // A ".\" step stays in the root, and ".." inside a longer name such as "..x" or "a..b.txt" is
    // ordinary text.
    for (const std::string name : {"inside.txt", ".\\inside.txt", "sub\\..x", "a..b.txt"})
        EXPECT_TRUE(CDiskStorage::IsNameInsideRoot(name)) << name;
    EXPECT_EQ(ReadThrough(disk, ".\\inside.txt"), "inside");
}

TEST(MetaStorage, EmptyListAnswersNothing)
{
    CMetaStorage meta;
    EXPECT_EQ(meta.OpenFile("Shared.txt"), nullptr);
    EXPECT_FALSE(meta.FindFiles(".*", nullptr));
    EXPECT_EQ(meta.GetFileTime("Shared.txt"), 0);
}

TEST(MetaStorage, FrontAndBackPrecedence)
{
    CScratchFolder folder("precedence");
    folder.Write("shared.txt", "from disk");
    folder.Write("diskonly.txt", "only on disk");
    CResourceStorage resources;
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());

    CMetaStorage behind;
    // Both are added at the back, so resources are asked first and win for a name held by both;
    // disk is reached only when they answer null.
    behind.AddStorage(&resources, false);
    behind.AddStorage(&disk, false);
    EXPECT_EQ(ReadThrough(behind, "Shared.txt"), "from resources");
    EXPECT_EQ(ReadThrough(behind, "DiskOnly.txt"), "only on disk");
    EXPECT_EQ(ReadThrough(behind, "ResourceOnly.txt"), "only in resources");
    // Resources have no time; the disk's is the first non-zero one.
    EXPECT_NE(behind.GetFileTime("shared.txt"), 0);

    // The same two storages with disk put in front: now it wins the shared name, and resources
    // still fill the gaps.
    CMetaStorage inFront;
    inFront.AddStorage(&resources, false);
    inFront.AddStorage(&disk, true);
    EXPECT_EQ(ReadThrough(inFront, "Shared.txt"), "from disk");
    EXPECT_EQ(ReadThrough(inFront, "ResourceOnly.txt"), "only in resources");

    // Every child is asked, names held twice are listed twice.
    std::vector<std::string> names;
    EXPECT_TRUE(inFront.FindFiles("shared\\.txt", &names));
    // The list follows the child order, each name spelled as its own storage holds it.
    EXPECT_EQ(names, (std::vector<std::string>{"shared.txt", "SHARED.TXT"}));
    EXPECT_TRUE(inFront.FindFiles("diskonly\\.txt", nullptr));
    EXPECT_TRUE(inFront.FindFiles("environment\\.dds", nullptr));
}

TEST(MetaStorage, FilesAreClosedThroughTheirOwner)
{
    CScratchFolder folder("owners");
    const std::string path = folder.Write("a.txt", "A");
    const std::string other = folder.Write("b.txt", "B");
    CResourceStorage resources;
    CDiskStorage disk;
    disk.SetRootPath(folder.Path());
    CMetaStorage meta;
    meta.AddStorage(&resources, false);
    meta.AddStorage(&disk, false);

    // The open handle blocks deletion. That the delete works after CloseFile shows the file went
    // back to disk, the second child, and not simply to the first.
    IStorageFile* file = meta.OpenFile("a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(CanDelete(path));
    meta.CloseFile(file);
    EXPECT_TRUE(CanDelete(path));

    // A file the meta storage never handed out is left open and usable.
    IStorageFile* foreign = disk.OpenFile("b.txt");
    ASSERT_NE(foreign, nullptr);
    meta.CloseFile(foreign);
    EXPECT_EQ(ReadAll(foreign), "B");
    EXPECT_FALSE(CanDelete(other));
    disk.CloseFile(foreign);

    // Removing a storage closes what is still open from it and nothing else.
    folder.Write("c.txt", "C");
    IStorageFile* fromDisk = meta.OpenFile("c.txt");
    IStorageFile* fromResources = meta.OpenFile("Shared.txt");
    ASSERT_NE(fromDisk, nullptr);
    ASSERT_NE(fromResources, nullptr);
    meta.RemoveStorage(&disk);
    EXPECT_EQ(meta.GetStorageCount(), 1u);
    EXPECT_TRUE(CanDelete(folder.Path() + "c.txt"));
    EXPECT_EQ(ReadAll(fromResources), "from resources");
    meta.CloseFile(fromResources);
    // b.txt still exists in the folder; it is out of reach because disk is no longer a child.
    EXPECT_EQ(meta.OpenFile("b.txt"), nullptr);
}

TEST(MainStorage, OneInstanceServingTheResources)
{
    CMainStorage* main = CMainStorage::Instance();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CMainStorage::Instance(), main);
    EXPECT_EQ(CMainStorage::ExistingInstance(), main);
    // One child, the resources added by the constructor; the count holds while no other code adds
    // a storage to this shared instance.
    EXPECT_EQ(main->GetStorageCount(), 1u);
    EXPECT_EQ(ReadThrough(*main, "environment.dds"), "DDS cube faces");
}

TEST(StringsFile, SplitsLinesAndReportsMissingFiles)
{
    std::vector<std::string> lines{"kept"};
    LoadStringsFile("strings.txt", lines);
    // New lines go after those already in the list. The empty strings between them come from
    // splitting at both "\r" and "\n".
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "first", "", "second", "", "third"}));

    // LoadStringsFile takes a size of 0 like a missing file: both log the error and leave the list
    // alone.
    for (const char* name : {"no-such-list.txt", "Empty.txt"})
    {
        CLogCapture log;
        std::vector<std::string> untouched{"kept"};
        LoadStringsFile(name, untouched);
        EXPECT_EQ(untouched, std::vector<std::string>{"kept"});
        EXPECT_NE(log.Text().find(std::string("Error: Failed to open strings file name \"") + name + "\".\n"),
                  std::string::npos);
    }
}
