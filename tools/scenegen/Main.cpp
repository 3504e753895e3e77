// scenegen: writes the shore scene's content (scene file, environment cube,
// object lists, tuning values) and checks it.
//
//   scenegen generate <content folder> <output folder>
//   scenegen validate <scene file>
//   scenegen pictures <scene file> <environment cube> <output folder>
//   scenegen check-faults <scene file>
//   scenegen check-chunks <scene file>
//   scenegen preview <scene file> <output folder>
//   scenegen clearance <scene file>
//
// The scene unit is the centimetre (100 units = 1 m), Z up, water at z = 0.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "ChunkCheck.h"
#include "Chunks.h"
#include "Content.h"
#include "FaultCheck.h"
#include "ImageFiles.h"
#include "Pictures.h"
#include "Preview.h"
#include "SceneWriter.h"
#include "Terrain.h"
#include "Validator.h"

using namespace scenegen;

namespace
{

// Generate writes under these two names; the other commands take their paths from the command
// line.
const char* const kSceneFile = "verdalmont.SSS";
const char* const kCubeFile = "Environment.dds";
// Copied unchanged from the content folder. The three object lists are also checked against the
// scene, values.txt is not.
const char* const kTextFiles[] = {"values.txt", "UnderwaterObjects.txt", "AbovewaterObjects.txt",
                                  "Leaves.txt"};

// Returns the exit code 1, so a caller can print and leave in one statement.
int Fail(const std::string& text)
{
    std::fprintf(stderr, "scenegen: %s\n", text.c_str());
    return 1;
}

// Adds to faults and keeps what is already there. After false the scene must not be used; callers
// report the faults and stop.
bool LoadScene(const std::string& path, ScenePack::Scene& scene, std::vector<std::string>& faults)
{
    std::string bytes;
    if (!ReadFile(path, bytes))
    {
        faults.push_back("cannot read " + path);
        return false;
    }
    return ParseScene(bytes, scene, faults);
}

// Prints every fault to stderr, with `what` as its prefix, and turns the list into an exit code: 0
// if it is empty, otherwise 1.
int Report(const std::vector<std::string>& faults, const std::string& what)
{
    for (const std::string& f : faults)
        std::fprintf(stderr, "scenegen: %s: %s\n", what.c_str(), f.c_str());
    return faults.empty() ? 0 : 1;
}

// Every pattern line of the object lists must match some object of the scene.
std::vector<std::string> CheckLists(const ScenePack::Scene& scene, const std::string& dir)
{
    std::vector<std::string> faults;
    std::vector<std::string> names;
    for (const auto& g : scene.geomobject())
        names.push_back(g.object().name());
    for (const char* list : {"UnderwaterObjects.txt", "AbovewaterObjects.txt", "Leaves.txt"})
    {
        std::ifstream in(dir + "/" + list);
        if (!in)
        {
            // A missing list is a fault of its own, and the remaining lists are still checked.
            faults.push_back(std::string("missing list ") + list);
            continue;
        }
        std::string line;
        while (std::getline(in, line))
        {
            // getline leaves the carriage return of a Windows line ending in place, and the
            // pattern would then demand it in the object name.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Lines that start with a bracket are skipped like blank ones, so a pattern cannot
            // begin with a character class.
            if (line.empty() || line[0] == '[')
                continue;
            std::regex re(line);
            bool any = false;
            // regex_match has to cover the whole name: "Palm" would not match an object called
            // "Palm01", but "Palm.*" would.
            for (const std::string& n : names)
                any |= std::regex_match(n, re);
            if (!any)
                faults.push_back(std::string(list) + ": \"" + line + "\" matches no object");
        }
    }
    return faults;
}

// Camera paths and the flights between them stay above the ground and the water
// (the camera shakes by up to 1.2 m up and down, so they keep more room than that).
std::vector<std::string> CheckClearance(const ScenePack::Scene& scene)
{
    std::vector<std::string> faults;
    // The floor is the higher of ground and water plus 140 units. Over a sea bed at -300 the limit
    // is 140, over ground at 250 it is 390.
    auto low = [](const Vec3& p) { return p.z < std::max(0.f, terrain::Height(p.x, p.y)) + 140.f; };
    // The fourth row of a key's matrix holds the position.
    auto pos = [&](const ScenePack::Camera& c, int k) {
        return MatrixFromRecord(c.object().matrixframe(k).matrix()).Row(3);
    };
    for (const auto& c : scene.camera())
        for (int k = 0; k < c.object().matrixframe_size(); ++k)
            if (low(pos(c, k)))
            {
                // One fault per camera is enough, so the search stops at its first low key.
                faults.push_back("camera \"" + c.object().name() + "\" flies too low at key " +
                                 std::to_string(k));
                break;
            }
    for (const CameraLink& l : CameraLinks(scene, FlightLimits()))
    {
        const auto &a = scene.camera(l.from), &b = scene.camera(l.to);
        // The flight runs from the last key of one camera to the first key of the next, so both
        // need at least one key.
        Vec3 from = pos(a, a.object().matrixframe_size() - 1), to = pos(b, 0);
        // Tests 63 points on the straight line between the two. The end points are left out
        // because they are keys and were tested above.
        for (int i = 1; i < 64; ++i)
            if (low(Lerp(from, to, i / 64.f)))
            {
                faults.push_back("the flight from \"" + a.object().name() + "\" to \"" + b.object().name() +
                                 "\" runs too low");
                break;
            }
    }
    return faults;
}

// Failing to serialise the scene, or to read or write one of the main files, ends the run at once.
// Faults in the content are gathered instead and reported at the end, so one run shows them all
// and still leaves the files and pictures for inspection.
int Generate(const std::string& contentDir, const std::string& outDir)
{
    auto t0 = std::chrono::steady_clock::now();
    SceneContent c;
    c.ambient = {0.42f, 0.46f, 0.52f};
    // The environment cube comes back as the bytes of its own file, while the other results of
    // these steps gather in c.
    std::string cube = MakeTextures(c);
    MakeMaterials(c);
    MakeObjects(c);
    MakeCameras(c);
    // Baking comes after the objects exist and before the terrain is cut, so the light is computed
    // on the uncut terrain.
    BakeLightmaps(c);
    CutTerrainIntoChunks(c);
    ScenePack::Scene scene;
    WriteScene(c, scene);
    std::string bytes;
    // Protobuf refuses to serialise a message that lacks a required field, which is the failure
    // reported here.
    if (!scene.SerializeToString(&bytes))
        return Fail("the scene is incomplete and cannot be written");
    if (!WriteFile(outDir + "/" + kSceneFile, bytes) || !WriteFile(outDir + "/" + kCubeFile, cube))
        return Fail("cannot write into " + outDir);
    // Has to come before CheckLists, which reads the copies in the output folder.
    for (const char* name : kTextFiles)
    {
        std::string text;
        if (!ReadFile(contentDir + "/" + name, text))
            return Fail("cannot read " + contentDir + "/" + name);
        if (!WriteFile(outDir + "/" + name, text))
            return Fail("cannot write " + outDir + "/" + name);
    }
    std::vector<std::string> faults = ValidateScene(scene);
    std::vector<std::string> listFaults = CheckLists(scene, outDir);
    faults.insert(faults.end(), listFaults.begin(), listFaults.end());
    std::vector<std::string> clearance = CheckClearance(scene);
    faults.insert(faults.end(), clearance.begin(), clearance.end());
    float leastClearance = 1e30f;
    // The minimum is taken over every entry for the summary; only entries below the limit become
    // faults.
    for (const FlightClearance& c : ObstacleClearances(scene, FlightLimits()))
    {
        leastClearance = std::min(leastClearance, c.distance);
        // The cast drops the fraction, so a distance of 149.7 is reported as 149.
        if (c.distance < FlightLimits().obstacleClearance)
            faults.push_back("the " + c.piece + " comes within " + std::to_string(int(c.distance)) + " of " +
                             c.obstacle);
    }
    int sheetW, sheetH, planW, planH;
    int cells = WriteContactSheet(scene, cube, outDir, sheetW, sheetH);
    WritePlan(scene, FlightLimits(), outDir, planW, planH);

    size_t meshes = 0, triangles = 0;
    for (const auto& g : scene.geomobject())
        for (const auto& f : g.meshframe())
            for (const auto& m : f.mesh())
            {
                ++meshes;
                // Three indices make one triangle.
                triangles += size_t(m.numindices()) / 3;
            }
    // A BMP file begins with the letters "BM"; every other image is counted as DDS.
    int dds = 0, bmp = 0;
    for (const auto& img : scene.textureimage())
        (img.data().compare(0, 2, "BM") == 0 ? bmp : dds)++;
    std::ostringstream summary;
    summary << kSceneFile << ": " << bytes.size() << " bytes; " << scene.textureimage_size() << " images ("
            << dds << " DDS, " << bmp << " BMP), " << scene.material_size() << " materials, "
            << scene.geomobject_size() << " objects, " << meshes << " meshes, " << triangles << " triangles, "
            << scene.light_size() << " light, " << scene.camera_size() << " cameras\n"
            << kCubeFile << ": " << cube.size() << " bytes\n"
            << "contact_sheet.png: " << sheetW << "x" << sheetH << ", " << cells << " images\n"
            << "plan.png: " << planW << "x" << planH << "\n"
            << "camera flight: at least " << int(leastClearance) << " from every palm trunk, ruin and rock\n";
    WriteFile(outDir + "/content_summary.txt", summary.str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The time goes only to the console, so content_summary.txt does not vary with the speed of
    // the run.
    std::printf("%sgenerated in %.1f s\n", summary.str().c_str(), seconds);
    // Faults found after writing still make the command fail, although the output files are in
    // place.
    return Report(faults, kSceneFile);
}

} // namespace

// Each command needs its exact number of arguments; anything else falls through to the usage text.
// The exit code is 0 for success, 1 for a failure or faults found, and 2 for a wrong command line.
int main(int argc, char** argv)
{
    // Stops the program if the protobuf library it runs with does not fit the headers it was
    // compiled against.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "generate" && argc == 4)
        return Generate(argv[2], argv[3]);
    if (cmd == "validate" && argc == 3)
    {
        ScenePack::Scene scene;
        std::vector<std::string> faults;
        if (LoadScene(argv[2], scene, faults))
        {
            // Runs only on a scene that loaded. The new faults join those from loading, so one
            // report covers both.
            std::vector<std::string> more = ValidateScene(scene);
            faults.insert(faults.end(), more.begin(), more.end());
        }
        int rc = Report(faults, argv[2]);
        if (!rc)
            std::printf("%s: no faults\n", argv[2]);
        return rc;
    }
    if (cmd == "clearance" && argc == 3)
    {
        ScenePack::Scene scene;
        std::vector<std::string> faults;
        // The `| 1` makes the command fail even if loading returned false without recording a
        // fault.
        if (!LoadScene(argv[2], scene, faults))
            return Report(faults, argv[2]) | 1;
        // Prints every distance, including those above the limit, and does not judge them; only
        // generate turns a small one into a fault.
        for (const FlightClearance& c : ObstacleClearances(scene, FlightLimits()))
            std::printf("%-24s %7.1f from %s\n", c.piece.c_str(), c.distance, c.obstacle.c_str());
        return 0;
    }
    if (cmd == "pictures" && argc == 5)
    {
        ScenePack::Scene scene;
        std::vector<std::string> faults;
        std::string cube;
        // The cube is read only once the scene has loaded. A failed read adds nothing to faults,
        // so Report would return 0 and the `| 1` alone makes the exit code 1.
        if (!LoadScene(argv[2], scene, faults) || !ReadFile(argv[3], cube))
            return Report(faults, argv[2]) | 1;
        int w, h;
        WriteContactSheet(scene, cube, argv[4], w, h);
        WritePlan(scene, FlightLimits(), argv[4], w, h);
        return 0;
    }
    if (cmd == "preview" && argc == 4)
    {
        ScenePack::Scene scene;
        std::vector<std::string> faults;
        if (!LoadScene(argv[2], scene, faults))
            return Report(faults, argv[2]) | 1;
        std::printf("%d previews written\n", WritePreviews(scene, argv[3], 960, 720));
        return 0;
    }
    if (cmd == "check-faults" && argc == 3)
    {
        ScenePack::Scene scene;
        std::vector<std::string> faults;
        if (!LoadScene(argv[2], scene, faults))
            return Report(faults, argv[2]) | 1;
        // Reduces the result to 0 or 1, so a failed check cannot be taken for the usage code 2.
        return RunFaultChecks(scene) ? 1 : 0;
    }
    if (cmd == "check-chunks" && argc == 3)
    {
        ScenePack::Scene scene;
        std::vector<std::string> faults;
        if (!LoadScene(argv[2], scene, faults))
            return Report(faults, argv[2]) | 1;
        return RunChunkChecks(scene) ? 1 : 0;
    }
    std::fprintf(stderr, "usage: scenegen generate <content folder> <output folder>\n"
                         "       scenegen validate <scene file>\n"
                         "       scenegen pictures <scene file> <environment cube> <output folder>\n"
                         "       scenegen check-faults <scene file>\n"
                         "       scenegen check-chunks <scene file>\n"
                         "       scenegen preview <scene file> <output folder>\n"
                         "       scenegen clearance <scene file>\n");
    // A code of its own lets a calling script tell a wrong command line from faults in the scene.
    return 2;
}
