/*
 * Checks the walkable grid that Surface lays over a piece of geometry. Objects go through
 * GenerateSurface into a RegularNet of nodes, which answers height, nearest-node and path queries;
 * SaveSurface writes the net to a file, and LoadSurfaceForObject takes it back only if the
 * geometry and cell counts match. Objects to be excluded must be added before generating. Loading
 * goes by bare file name through the main storage, so a ServedFolder has to be alive while its
 * files are read.
 */
#include "Engine/Navigation/Spline.h"
#include "Engine/Navigation/Surface.h"
#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"

#include "NavigationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace NavigationTest;

namespace
{

// A scratch folder served through the main storage for as long as it lives.
class ServedFolder
{
public:
    // The main storage is handed the address of a member, so the destructor has to take it out
    // again before that member is destroyed. The folder is declared before the storage and
    // therefore outlives it.
    ServedFolder() : m_Folder("navigation")
    {
        m_Storage.SetRootPath(m_Folder.Path());
        Storage::CMainStorage::Instance()->AddStorage(&m_Storage, true);
    }
    ~ServedFolder() { Storage::CMainStorage::Instance()->RemoveStorage(&m_Storage); }
    // No separator is added, so the folder's path has to end in one.
    std::string Path(const std::string& name) const { return m_Folder.Path() + name; }
    void Write(const std::string& name, const std::string& bytes) const { m_Folder.Write(name, bytes); }

private:
    CScratchFolder m_Folder;
    Storage::CDiskStorage m_Storage;
};

// A floor 10 units square: with 10 cells a side a node's indices equal its coordinates, which the
// tests below rely on.
std::unique_ptr<GeomObject> Floor(const std::string& name, float z = 2.0f)
{
    return MakeObject(name, {FlatRect(0, 0, 10, 10, z)});
}

} // namespace

TEST(SurfaceGeneration, FlatSquareGivesAFullGridAtItsHeight)
{
    auto floor = Floor("Lawn");
    Surface surface;
    ASSERT_TRUE(surface.GenerateSurface(floor.get(), 10, 10));
    EXPECT_TRUE(surface.IsValid());
    const RegularNet& net = surface.GetNet();
    EXPECT_FLOAT_EQ(net.GetCellX(), 1.0f);
    EXPECT_FLOAT_EQ(net.GetCellY(), 1.0f);
    // 10 cells a side need 11 nodes a side, and 11 * 11 = 121. The outermost nodes lie exactly on
    // the edge of the floor and still count as hits.
    EXPECT_EQ(net.GetNodeCount(), 121);
    EXPECT_FLOAT_EQ(surface.GetMinHeight(), 2.0f);
    EXPECT_FLOAT_EQ(surface.GetMaxHeight(), 2.0f);
    EXPECT_FLOAT_EQ(surface.GetMaxX(), 10.0f);
    EXPECT_NE(surface.GetNodeAt(10, 10), nullptr) << "the last row and column are hit too";
}

TEST(SurfaceGeneration, ExcludedBoxRemovesTheNodesUnderIt)
{
    auto floor = Floor("Yard", 0.0f);
    // The box reaches y 10.5, past the edge of the floor, so that it covers the last row of nodes
    // at y 10 as well.
    auto box = MakeObject("Crate", {Box(3.5f, 3.5f, 5.5f, 10.5f, 0.0f, 1.0f)});
    Surface surface;
    surface.AddExcludedObject(box.get());
    // A null object must be ignored; the node count below would show any effect.
    surface.AddExcludedObject(nullptr);
    ASSERT_TRUE(surface.GenerateSurface(floor.get(), 10, 10));
    // Columns 4 and 5 of rows 4 ... 10 lie under the box: 14 nodes, the last row included.
    EXPECT_EQ(surface.GetNet().GetNodeCount(), 121 - 14);
    // GetNodeAt takes the row (y) first and the column (x) second. So (3, 4) is just below the box
    // and (4, 6) just beside it, and both keep their nodes.
    EXPECT_EQ(surface.GetNodeAt(10, 5), nullptr);
    EXPECT_EQ(surface.GetNodeAt(4, 4), nullptr);
    EXPECT_NE(surface.GetNodeAt(3, 4), nullptr);
    EXPECT_NE(surface.GetNodeAt(4, 6), nullptr);
}

TEST(SurfaceQueries, HeightAtAPoint)
{
    // A ramp rising 1 per unit of x, with a hole cut out of the corner cell.
    auto ramp = MakeObject("Ramp", {{{0, 0, 0}, {0, 4, 0}, {4, 4, 4}, {0, 0, 0}, {4, 4, 4}, {4, 0, 4}}});
    Surface surface;
    ASSERT_TRUE(surface.GenerateSurface(ramp.get(), 4, 4));
    // Takes away the node at x 4, y 4. The cell from (3, 3) to (4, 4) then lacks a corner and can
    // give no height.
    surface.GetNet().RemoveNode(4, 4);
    struct Case
    {
        const char* what;
        float x, y;
        bool answers;
        float z;
    };
    // The ramp's height equals x, so each answered row expects z = x whatever y is.
    const Case cases[] = {
        {"inside a cell", 1.5f, 2.25f, true, 1.5f}, {"on the diagonal of a cell", 2.5f, 1.5f, true, 2.5f},
        {"on a node", 2.0f, 2.0f, true, 2.0f},      {"a cell with a missing corner", 3.5f, 3.5f, false, 0},
        {"off the grid", -1.0f, 2.0f, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The marker must survive a refused query, so callers keep the position they came with.
        D3DXVECTOR3 p(7, 7, 7);
        EXPECT_EQ(surface.GetHeightAt(c.x, c.y, &p), c.answers);
        if (c.answers)
        {
            EXPECT_FLOAT_EQ(p.x, c.x);
            EXPECT_NEAR(p.z, c.z, 1e-4f);
        }
        else
            EXPECT_EQ(p, D3DXVECTOR3(7, 7, 7));
    }
    // This point lies in the cell that GetHeightAt refuses for its missing corner, yet it is
    // walkable, because a node close by is enough.
    D3DXVECTOR3 p(3.9f, 3.9f, 3.9f);
    EXPECT_TRUE(surface.IsWalkable(3.9f, 3.9f, &p)) << "near a node";
    p = D3DXVECTOR3(-9, -9, 0);
    EXPECT_FALSE(surface.IsWalkable(-9, -9, &p));
    // The point is equally far from the corners that are left, and the lower one, (3, 3), is the
    // expected pick.
    EXPECT_EQ(surface.FindNodeNear(3.5f, 3.5f), surface.GetNodeAt(3, 3));
    EXPECT_EQ(surface.FindNodeNear(-5, -5), nullptr);

    // A surface that was never generated says yes to height and walkability and leaves the point
    // as it was, but its node queries give null. Callers must check a node before using it.
    Surface none;
    p = D3DXVECTOR3(1, 2, 3);
    EXPECT_TRUE(none.GetHeightAt(5, 5, &p)) << "no surface constrains nothing";
    EXPECT_EQ(p, D3DXVECTOR3(1, 2, 3));
    EXPECT_TRUE(none.IsWalkable(5, 5, &p));
    EXPECT_EQ(none.GetMinHeight(), 0.0f);
    EXPECT_EQ(none.GetMaxHeight(), 0.0f);
    EXPECT_EQ(none.FindNodeNear(0, 0), nullptr);
    EXPECT_EQ(none.GetRandomNode(), nullptr);
}

TEST(SurfaceQueries, PathsAndSplines)
{
    auto floor = Floor("Court", 0.0f);
    Surface surface;
    ASSERT_TRUE(surface.GenerateSurface(floor.get(), 10, 10));
    // The two null entries show that old contents are dropped: columns 0 to 6 make 7 nodes, where
    // appending would give 9.
    std::vector<NetNode*> path = {nullptr, nullptr};
    ASSERT_TRUE(surface.FindPath(surface.GetNodeAt(0, 0), surface.GetNodeAt(0, 6), path, false));
    EXPECT_EQ(path.size(), 7u) << "cleared first";
    // Start and goal are the same node, which counts as no path.
    EXPECT_FALSE(surface.FindPath(surface.GetNodeAt(0, 0), surface.GetNodeAt(0, 0), path, false));
    CSpline spline;
    ASSERT_TRUE(surface.FindPathToSpline(surface.GetNodeAt(0, 0), surface.GetNodeAt(6, 6), &spline, false));
    // Six diagonal steps of sqrt(2) give 7 points and a length of about 8.49. Without diagonal
    // links the same goal would take 12 steps and 13 points.
    EXPECT_EQ(spline.GetPointCount(), 7);
    EXPECT_NEAR(spline.GetLength(), 6 * std::sqrt(2.0f), 0.05f);
    // The start is a free position and not a node; only the goal at the end of the path is
    // checked.
    ASSERT_TRUE(surface.FindPathFromPosition({0.2f, 0.2f, 0}, surface.GetNodeAt(5, 0), path, true));
    EXPECT_EQ(path.back(), surface.GetNodeAt(5, 0));
}

TEST(SurfaceFile, SavedFileLoadsBackForTheSameGeometryOnly)
{
    ServedFolder folder;
    auto floor = Floor("Meadow");
    // The stone spans 4.5 to 5.5 both ways and so covers only the node at (5, 5), leaving 121 - 1
    // = 120.
    auto stone = MakeObject("Stone", {Box(4.5f, 4.5f, 5.5f, 5.5f, 0, 5)});
    Surface surface;
    surface.AddExcludedObject(stone.get());
    ASSERT_TRUE(surface.GenerateSurface(floor.get(), 10, 10));
    const int nodes = surface.GetNet().GetNodeCount();
    ASSERT_EQ(nodes, 120);
    ASSERT_TRUE(surface.SaveSurface(folder.Path("Meadow.bin")));
    const std::string bytes = ReadWholeFile(folder.Path("Meadow.bin"));
    // The file is a header of 52 bytes and 20 bytes for each node, here 52 + 20 * 120 = 2452. The
    // patched files in the broken-file test use the same layout.
    EXPECT_EQ(bytes.size(), 52u + 20u * static_cast<unsigned>(nodes));

    // No excluded object is added here, so the gap at (5, 5) can come only from the file.
    Surface loaded;
    ASSERT_TRUE(loaded.LoadSurfaceForObject("Meadow.bin", floor.get(), 10, 10));
    EXPECT_EQ(loaded.GetNet().GetNodeCount(), nodes);
    EXPECT_EQ(loaded.GetNodeAt(5, 5), nullptr) << "the file keeps the exclusion";
    for (int r = 0; r <= 10; ++r)
        for (int c = 0; c <= 10; ++c)
        {
            NetNode *a = surface.GetNodeAt(r, c), *b = loaded.GetNodeAt(r, c);
            // The same nodes must be missing on both sides before either pointer is used. Link
            // counts are compared too, so that the loaded net is joined up like the generated one.
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a)
            {
                EXPECT_EQ(a->GetPosition(), b->GetPosition());
                EXPECT_EQ(a->GetLinkCount(), b->GetLinkCount());
            }
        }
    Surface anySize;
    EXPECT_TRUE(anySize.LoadSurfaceForObject("Meadow.bin", floor.get(), 0, 0)) << "0 accepts any stored size";

    struct Refused
    {
        const char* what;
        std::unique_ptr<GeomObject> object;
        int width, height;
    };
    // All three objects keep the name Meadow, so the name cannot be what gets them refused. The
    // first differs only in the width asked for, 12 against the stored 10; the other two differ
    // only in their geometry.
    Refused refused[] = {
        {"other cell counts", Floor("Meadow"), 12, 10},
        {"moved vertices", Floor("Meadow", 2.5f), 10, 10},
        {"same vertices twice over",
         MakeObject("Meadow", {FlatRect(0, 0, 10, 10, 2), FlatRect(0, 0, 10, 10, 2)}), 10, 10},
    };
    for (Refused& r : refused)
    {
        SCOPED_TRACE(r.what);
        CLogCapture log;
        // A fresh surface for each row, so that being invalid afterwards means the refused load
        // left nothing behind.
        Surface s;
        EXPECT_FALSE(s.LoadSurfaceForObject("Meadow.bin", r.object.get(), r.width, r.height));
        EXPECT_FALSE(s.IsValid());
        EXPECT_NE(
            log.Text().find("Warning trying to load surface, while object (to generate surface from) is "
                            "different from hashed. \n"),
            std::string::npos);
    }
}

TEST(SurfaceFile, IdentityIsAHashOfEveryMesh)
{
    auto one = MakeObject("A", {FlatRect(0, 0, 1, 1, 0)});
    auto same = MakeObject("B", {FlatRect(0, 0, 1, 1, 0)});
    auto two = MakeObject("C", {FlatRect(0, 0, 1, 1, 0), FlatRect(0, 0, 2, 2, 0)});
    auto otherTwo = MakeObject("D", {FlatRect(0, 0, 1, 1, 0), FlatRect(0, 0, 3, 3, 0)});
    // Corners twice over cancel out when XOR-folded; a hash keeps them apart.
    auto doubled = MakeObject("E", {{{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {2, 2, 2}, {3, 3, 3}, {3, 3, 3}}});
    auto flat = MakeObject("F", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}});
    // The names differ and the identities match: only the geometry counts.
    EXPECT_EQ(ObjectIdentity(one.get()), ObjectIdentity(same.get()));
    // The first meshes are the same and only the second differ, so a hash of the first mesh alone
    // would fail here.
    EXPECT_NE(ObjectIdentity(two.get()), ObjectIdentity(otherTwo.get()));
    EXPECT_NE(ObjectIdentity(two.get()), SurfaceIdentity(0, 0, 0));
    EXPECT_NE(ObjectIdentity(doubled.get()), ObjectIdentity(flat.get()));
    // A null object, and below it a mesh index past the end, give the default identity instead of
    // failing.
    EXPECT_EQ(ObjectIdentity(nullptr), SurfaceIdentity());
    EXPECT_EQ(MeshIdentity(two.get(), 5), SurfaceIdentity());
    EXPECT_EQ(MeshIdentity(one.get(), 0), MeshIdentity(two.get(), 0));
}

TEST(SurfaceFile, BrokenFilesAreRefusedWithALogLine)
{
    ServedFolder folder;
    auto floor = Floor("Field");
    Surface good;
    ASSERT_TRUE(good.GenerateSurface(floor.get(), 4, 4));
    ASSERT_TRUE(good.SaveSurface(folder.Path("Field.bin")));
    // 4 x 4 cells make 25 nodes, so the good file has 52 + 20 * 25 = 552 bytes.
    const std::string bytes = ReadWholeFile(folder.Path("Field.bin"));
    // Works on a copy, so the good bytes stay intact for the other cases. The cases use offset 0
    // for the format, 4 for the version and 44 for a cell count.
    auto patched = [&](std::size_t at, std::int32_t value) {
        std::string b = bytes;
        std::memcpy(&b[at], &value, 4);
        return b;
    };
    // Every record moved off the grid, or given a height that is no number.
    auto everyRecord = [&](std::size_t field, std::int32_t value) {
        // Records start right after the 52-byte header. Within a record the cases patch the row at
        // 0, the column at 4 and the height at 16.
        std::string b = bytes;
        for (std::size_t at = 52; at + 20 <= b.size(); at += 20)
            std::memcpy(&b[at + field], &value, 4);
        return b;
    };
    // The bits of a quiet NaN in a 32-bit IEEE float.
    const std::int32_t nanBits = 0x7FC00000;
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* logged;
        bool loads;
        int nodes; // when it loads
    };
    // The file may end at any byte. 52 + 20 * 3 + 7 bytes hold three whole records, and the 7 left
    // over are dropped; 51 bytes are one short of a header. On 4 x 4 cells the rows run from 0 to
    // 4, so row 5 is the first one off the grid. One usable node is enough to load, none is a
    // refusal.
    const Case cases[] = {
        {"empty", "", "shorter than its header", false, 0},
        {"truncated inside the header", bytes.substr(0, 51), "shorter than its header", false, 0},
        {"bad format", patched(0, 7), "Error while loading surface, bad surface format. \n", false, 0},
        {"bad version", patched(4, 2), "Error while loading surface, bad surface file header version. \n",
         false, 0},
        {"huge cell counts", patched(44, 0x7FFFFFFF), "is not usable", false, 0},
        {"truncated in a record: whole records only", bytes.substr(0, 52 + 20 * 3 + 7), nullptr, true, 3},
        {"one node", bytes.substr(0, 52 + 20), nullptr, true, 1},
        {"no node at all", bytes.substr(0, 52),
         "Error while loading surface, the file holds no node on its grid of 4 x 4 cells (0 records).", false,
         0},
        {"half a record and no node", bytes.substr(0, 52 + 19),
         "holds no node on its grid of 4 x 4 cells (0 records)", false, 0},
        {"every record off the grid", everyRecord(0, 5),
         "holds no node on its grid of 4 x 4 cells (25 records)", false, 0},
        {"every record at a negative column", everyRecord(4, -1), "holds no node", false, 0},
        {"every height not a number", everyRecord(16, nanBits), "holds no node", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        folder.Write("Broken.bin", c.bytes);
        CLogCapture log;
        Surface s;
        // Width and height 0 accept any stored size, so a refusal here comes from the file's
        // contents and not from a size that differs.
        EXPECT_EQ(s.LoadSurfaceForObject("Broken.bin", floor.get(), 0, 0), c.loads);
        EXPECT_EQ(s.IsValid(), c.loads);
        if (c.logged)
        {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        // A refused file must leave an empty net, not the nodes read before the fault was found.
        EXPECT_EQ(s.GetNet().GetNodeCount(), c.nodes);
    }
    // A grid larger than any surface we make is refused before anything is sized by it.
    folder.Write("Huge.bin", patched(44, 0x7FFFFFFF));
    CLogCapture log;
    Surface s;
    // The width asked for equals the huge stored count, so a mismatch in size cannot be what
    // refuses the file.
    EXPECT_FALSE(s.LoadSurfaceForObject("Huge.bin", floor.get(), 0x7FFFFFFF, 0));
    EXPECT_NE(log.Text().find("is not usable"), std::string::npos);
    CLogCapture missing;
    EXPECT_FALSE(s.LoadSurfaceForObject("Nowhere.bin", floor.get(), 0, 0));
    EXPECT_EQ(missing.Text(), "") << "a missing file is no error";
}

TEST(SurfaceBroken, DegenerateObjectsAreRefusedWithALogLine)
{
    // The generates flag is kept apart from the log line because one case logs a complaint and
    // still returns true.
    struct Case
    {
        const char* what;
        std::unique_ptr<GeomObject> object;
        int width, height;
        bool generates;
        const char* logged;
    };
    // The line has x 0 throughout and so no width. The wall does have extent in x and y, so
    // generating returns true, but no node finds ground: a true result alone does not promise a
    // walkable point. The last two rows fall on either side of the allowed cell counts.
    Case cases[] = {
        {"no object", nullptr, 4, 4, false,
         "Error while generating surface. Object to generate surface does not exist.\n"},
        {"no meshes", MakeObject("Empty", {}), 4, 4, false, "has no extent"},
        {"a line without width", MakeObject("Line", {{{0, 0, 0}, {0, 5, 0}, {0, 5, 1}}}), 4, 4, false,
         "has no extent"},
        {"a wall: nothing to stand on", MakeObject("Wall", {{{0, 0, 0}, {5, 5, 0}, {5, 5, 3}}}), 4, 4, true,
         "has no walkable point"},
        {"zero cells", Floor("Zero"), 0, 4, false, "outside 1 ... 2048"},
        {"too many cells", Floor("Many"), 4, 100000, false, "outside 1 ... 2048"},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CLogCapture log;
        Surface s;
        EXPECT_EQ(s.GenerateSurface(c.object.get(), c.width, c.height), c.generates);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        // The answers are not compared; these calls check that queries survive a surface that is
        // empty or was refused.
        D3DXVECTOR3 p(1, 1, 0);
        s.IsWalkable(1, 1, &p);
        s.GetHeightAt(1, 1, &p);
    }
    Surface unsaved;
    CLogCapture log;
    EXPECT_FALSE(unsaved.SaveSurface("never.bin"));
    EXPECT_NE(log.Text().find("Error while saving surface. Trying to save uninitialized surface.\n"),
              std::string::npos);
}

TEST(SurfaceFile, NamesAreSanitisedAndSavedInTheUserFolder)
{
    struct Case
    {
        const char* object;
        const char* file;
    };
    // Leading dots are dropped, then path separators and characters such as : | * ? become
    // underscores. In the second row the first two dots go and the backslash after them turns into
    // the leading underscore; the later dots stay, harmless without a separator beside them.
    const Case cases[] = {
        {"Grass_Surface01", "Grass_Surface01.bin"},
        {"..\\..\\Windows\\evil", "_.._Windows_evil.bin"},
        {"C:/x|y*z?", "C__x_y_z_.bin"},
        {"...hidden", "hidden.bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Surface::GetSurfaceFileName(c.object), c.file) << c.object;
    // 300 letters come out as 120 characters, so a long object name cannot make an overlong file
    // name.
    EXPECT_EQ(Surface::GetSurfaceFileName(std::string(300, 'a')).size(), 120u);

    // The slash would name a subfolder if it were used as it stands; the file has to appear as
    // Saved_Lawn.bin.
    auto floor = Floor("Saved/Lawn");
    Surface surface;
    ASSERT_TRUE(surface.GenerateSurface(floor.get(), 3, 3));
    std::string written;
    ASSERT_TRUE(surface.SaveSurfaceForObject(&written));
    EXPECT_NE(written.find("Halcyra\\Verdalmont 3D Screensaver\\Saved_Lawn.bin"), std::string::npos)
        << written;
    // No ServedFolder is set up in this test, so the load has to find the file in the user folder
    // by itself.
    Surface loaded;
    EXPECT_TRUE(loaded.LoadSurfaceForObject(Surface::GetSurfaceFileName("Saved/Lawn"), floor.get(), 3, 3))
        << "found again in the user folder";
    // The file lies outside any scratch folder, so the test has to delete it or a later run would
    // find it.
    std::remove(written.c_str());
}
