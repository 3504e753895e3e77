// Broken and hostile scene files and images, read by the real scene loader: a small
// scene cut from the shipped one is truncated, has bytes flipped and fields set to
// extreme values under a fixed seed; crafted images stand in the scene's loose image
// folder. Every load ends (true or false, never a crash or a hang), says what it
// refused in the log, and the scene draws afterwards.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneFileParse.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/SceneFile/SceneFileStream.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/MemoryFile.h"
#include "Engine/Text/PackedFont.h"
#include "MemoryStorage.h"
#include "TestDevice.h"
#include "TestImages.h"
#include "TestSupport.h"

#include "Scene.pb.h"

#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

using TestStorage::MemoryFiles;

// The device shape of this test program (the shore scene tests make it first).
constexpr TestDevice::Shape kShape = {1024, 576, false};
const char* const kSceneName = "brokenfiles.SSS";
// Fixed seed: every run tries the same damaged files.
constexpr unsigned kSeed = 20261214;

// ---- Small images written by hand -------------------------------------------------

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void PutU16(std::string& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

enum class DdsKind
{
    Argb,
    Dxt1,
    Dxt5
};

// A DDS file of `levels` mip levels, filled with a pattern.
std::string MakeDds(std::uint32_t width, std::uint32_t height, std::uint32_t levels, DdsKind kind)
{
    std::string bytes(128, '\0');
    std::memcpy(&bytes[0], "DDS ", 4);
    PutU32(bytes, 4, 124);
    PutU32(bytes, 8, 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000 : 0));
    PutU32(bytes, 12, height);
    PutU32(bytes, 16, width);
    PutU32(bytes, 28, levels);
    PutU32(bytes, 76, 32);
    std::uint64_t payload = 0;
    std::uint64_t w = width, h = height;
    for (std::uint32_t level = 0; level < std::max<std::uint32_t>(1, levels); ++level)
    {
        if (kind == DdsKind::Argb)
            payload += w * h * 4;
        else
            payload += std::max<std::uint64_t>(1, (w + 3) / 4) * std::max<std::uint64_t>(1, (h + 3) / 4) *
                       (kind == DdsKind::Dxt1 ? 8 : 16);
        w = std::max<std::uint64_t>(1, w / 2);
        h = std::max<std::uint64_t>(1, h / 2);
    }
    if (kind == DdsKind::Argb)
    {
        PutU32(bytes, 80, 0x41);
        PutU32(bytes, 88, 32);
        PutU32(bytes, 92, 0xFF0000);
        PutU32(bytes, 96, 0xFF00);
        PutU32(bytes, 100, 0xFF);
        PutU32(bytes, 104, 0xFF000000u);
    }
    else
    {
        PutU32(bytes, 80, 0x4);
        std::memcpy(&bytes[84], kind == DdsKind::Dxt1 ? "DXT1" : "DXT5", 4);
    }
    PutU32(bytes, 108, 0x1000 | (levels > 1 ? 0x400008 : 0));
    std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(payload, 1u << 24)), '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 37) ^ (i >> 5));
    return bytes + data;
}

// A cube DDS: six faces of the image MakeDds makes.
std::string MakeCubeDds(std::uint32_t edge, std::uint32_t levels)
{
    const std::string face = MakeDds(edge, edge, levels, DdsKind::Dxt1);
    std::string bytes = face;
    PutU32(bytes, 108, 0x1008 | (levels > 1 ? 0x400000 : 0));
    PutU32(bytes, 112, 0xFE00);
    for (int i = 1; i < 6; ++i)
        bytes += face.substr(128);
    return bytes;
}

// An uncompressed 24-bit bottom-up BMP.
std::string MakeBmp(std::int32_t width, std::int32_t height)
{
    const std::uint32_t row = (static_cast<std::uint32_t>(std::abs(width)) * 3 + 3) & ~3u;
    const std::uint32_t size = row * static_cast<std::uint32_t>(std::abs(height));
    std::string bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutU32(bytes, 2, 54 + size);
    PutU32(bytes, 10, 54);
    PutU32(bytes, 14, 40);
    PutU32(bytes, 18, static_cast<std::uint32_t>(width));
    PutU32(bytes, 22, static_cast<std::uint32_t>(height));
    PutU16(bytes, 26, 1);
    PutU16(bytes, 28, 24);
    PutU32(bytes, 34, size);
    std::string data(std::min<std::uint32_t>(size, 1u << 20), '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13);
    return bytes + data;
}

// A true-colour TGA (type 2), or run-length coded (type 10) with runs of 4 pixels.
std::string MakeTga(std::uint16_t width, std::uint16_t height, bool runLength)
{
    std::string bytes(18, '\0');
    bytes[2] = static_cast<char>(runLength ? 10 : 2);
    PutU16(bytes, 12, width);
    PutU16(bytes, 14, height);
    bytes[16] = 32;
    bytes[17] = 8;
    const std::size_t pixels = std::min<std::size_t>(static_cast<std::size_t>(width) * height, 1u << 18);
    std::string data;
    if (runLength)
        for (std::size_t i = 0; i < pixels; i += 4)
            data += std::string{static_cast<char>(0x83), 10, 20, 30, static_cast<char>(255)};
    else
        for (std::size_t i = 0; i < pixels; ++i)
            data += std::string{static_cast<char>(i), 50, static_cast<char>(i * 3), static_cast<char>(255)};
    return bytes + data;
}

// ---- The small scene ---------------------------------------------------------------

ScenePack::Scene ReadShippedScene()
{
    ScenePack::Scene scene;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile("verdalmont.SSS");
    if (!file)
        return scene;
    ParseSceneFile(file, scene);
    storage->CloseFile(file);
    return scene;
}

bool HasMap(const ScenePack::Material& material, const std::string& type)
{
    for (const ScenePack::TextureMap& map : material.texturemap())
        if (map.typename_() == type)
            return true;
    return false;
}

std::size_t VertexBytes(const ScenePack::GeomObject& object)
{
    std::size_t bytes = 0;
    for (const ScenePack::MeshFrame& frame : object.meshframe())
        for (const ScenePack::Mesh& mesh : frame.mesh())
            bytes += mesh.vertices().size();
    return bytes;
}

// A small image in place of a shipped one: same kind, a few texels.
std::string SmallImage(const std::string& name, const std::string& shipped)
{
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0)
        return MakeBmp(8, 8);
    if (shipped.size() > 88 && shipped.compare(84, 4, "DXT5") == 0)
        return MakeDds(16, 16, 5, DdsKind::Dxt5);
    if (shipped.size() > 88 && shipped.compare(84, 4, "DXT1") == 0)
        return MakeDds(16, 16, 5, DdsKind::Dxt1);
    return MakeDds(8, 8, 4, DdsKind::Argb);
}

// The first `triangles` triangles of a mesh record with the vertices they use,
// renumbered: the scene stays small while its records keep their shipped form.
void TrimMesh(ScenePack::Mesh& mesh, int triangles)
{
    const int stride =
        mesh.numvertices() > 0 ? static_cast<int>(mesh.vertices().size()) / mesh.numvertices() : 0;
    const std::string& indexBytes = mesh.indices();
    const int count = std::min<int>(mesh.numindices(), triangles * 3);
    if (stride <= 0 || static_cast<std::size_t>(count) * 2 > indexBytes.size())
        return;
    std::map<std::uint16_t, std::uint16_t> renumbered;
    std::string vertices, indices;
    for (int i = 0; i < count; ++i)
    {
        std::uint16_t index = 0;
        std::memcpy(&index, indexBytes.data() + i * 2, 2);
        auto found = renumbered.find(index);
        if (found == renumbered.end())
        {
            found = renumbered.emplace(index, static_cast<std::uint16_t>(renumbered.size())).first;
            vertices += mesh.vertices().substr(static_cast<std::size_t>(index) * stride, stride);
        }
        indices.append(reinterpret_cast<const char*>(&found->second), 2);
    }
    mesh.set_numvertices(static_cast<int>(renumbered.size()));
    mesh.set_vertices(vertices);
    mesh.set_numindices(count);
    mesh.set_indices(indices);
}

// The shipped scene cut down to one material of each map set that matters (bump with
// environment, alpha, diffuse with alpha, plain), the smallest object of each, the
// lights, two cameras and the environment; every image made small.
ScenePack::Scene SmallScene(const ScenePack::Scene& full)
{
    ScenePack::Scene small;
    *small.mutable_environment() = full.environment();
    for (const ScenePack::Light& light : full.light())
        *small.add_light() = light;
    for (int i = 0; i < full.camera_size() && i < 2; ++i)
        *small.add_camera() = full.camera(i);

    std::vector<std::string> wanted;
    std::set<std::string> images;
    auto pick = [&](auto accept) {
        for (const ScenePack::Material& material : full.material())
            if (accept(material) && std::find(wanted.begin(), wanted.end(), material.name()) == wanted.end())
            {
                wanted.push_back(material.name());
                *small.add_material() = material;
                for (const ScenePack::TextureMap& map : material.texturemap())
                    images.insert(map.texture().begin(), map.texture().end());
                return;
            }
    };
    pick([](const ScenePack::Material& m) { return HasMap(m, "Bump") && HasMap(m, "EnvAlpha"); });
    pick([](const ScenePack::Material& m) { return HasMap(m, "Alpha"); });
    pick([](const ScenePack::Material& m) { return HasMap(m, "DiffuseAlpha") && m.texturemap_size() == 1; });
    pick([](const ScenePack::Material& m) {
        return m.texturemap_size() == 1 && HasMap(m, "Diffuse") && m.texturemap(0).texture_size() == 1;
    });
    for (const std::string& material : wanted)
    {
        const ScenePack::GeomObject* smallest = nullptr;
        for (const ScenePack::GeomObject& object : full.geomobject())
        {
            if (object.meshframe_size() == 0 || object.meshframe(0).mesh_size() == 0 ||
                object.meshframe(0).mesh(0).materialname() != material)
                continue;
            if (!smallest || VertexBytes(object) < VertexBytes(*smallest))
                smallest = &object;
        }
        if (!smallest)
            continue;
        ScenePack::GeomObject* object = small.add_geomobject();
        *object = *smallest;
        for (ScenePack::MeshFrame& frame : *object->mutable_meshframe())
            for (ScenePack::Mesh& mesh : *frame.mutable_mesh())
                TrimMesh(mesh, 16);
    }
    for (const ScenePack::TextureImage& image : full.textureimage())
        if (images.count(image.name()))
        {
            ScenePack::TextureImage* copy = small.add_textureimage();
            copy->set_name(image.name());
            copy->set_data(SmallImage(image.name(), image.data()));
        }
    return small;
}

// ---- Loading and drawing -----------------------------------------------------------

struct Outcome
{
    bool loaded = false;
    std::string log;
};

// Loads `bytes` as the scene file into a fresh scene and draws one frame from each of
// its cameras (or none).
Outcome LoadAndDraw(const std::string& bytes)
{
    IDirect3DDevice9* device = TestDevice::Bound(kShape);
    MemoryFiles files;
    files.files[kSceneName] = bytes;
    CLogCapture log;
    Outcome outcome;
    {
        Scene scene(device);
        outcome.loaded = scene.Load(kSceneName, nullptr);
        std::vector<Camera*> cameras = scene.GetCameras();
        cameras.push_back(nullptr);
        for (Camera* camera : cameras)
        {
            if (camera)
                scene.SetCurrentCamera(camera);
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            if (SUCCEEDED(device->BeginScene()))
            {
                scene.Update();
                device->EndScene();
            }
        }
    }
    outcome.log = log.Text();
    return outcome;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

const std::string& BaseBytes()
{
    static const std::string bytes = SmallScene(ReadShippedScene()).SerializeAsString();
    return bytes;
}

} // namespace

// The small scene itself loads and draws cleanly, so that what the damaged copies
// change is the damage alone.
TEST(BrokenSceneFile, TheSmallSceneLoads)
{
    ASSERT_NE(TestDevice::Bound(kShape), nullptr);
    ScenePack::Scene small = SmallScene(ReadShippedScene());
    EXPECT_GE(small.material_size(), 4);
    EXPECT_GE(small.geomobject_size(), 4);
    EXPECT_GE(small.camera_size(), 1);
    std::printf("small scene: %zu bytes, %d images, %d materials, %d objects\n", BaseBytes().size(),
                small.textureimage_size(), small.material_size(), small.geomobject_size());
    const Outcome outcome = LoadAndDraw(BaseBytes());
    EXPECT_TRUE(outcome.loaded);
    EXPECT_FALSE(Contains(outcome.log, "FAILED")) << outcome.log;
}

// The parse the renderer starts on a worker before the device exists gives what the
// caller's own parse gives; a file it cannot parse or open is read again by the
// caller's parse, which logs why as it always did.
TEST(BrokenSceneFile, AParseOnAWorkerCountsAsTheCallersOwn)
{
    ASSERT_NE(TestDevice::Bound(kShape), nullptr);
    const std::string& base = BaseBytes();
    struct Case
    {
        const char* what;
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {{"the small scene", kSceneName, base},
                          {"cut in its first record", kSceneName, base.substr(0, 3)},
                          {"no such file", "nowhere.SSS", std::string()}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemoryFiles files;
        files.files[kSceneName] = c.bytes;
        CLogCapture ownLog;
        const int own = Scene(TestDevice::Bound(kShape)).ParseFile(c.name);
        const std::vector<std::string> ownLines = ownLog.Lines();
        CLogCapture workerLog;
        SceneFileParse parse(c.name);
        const int onWorker = Scene(TestDevice::Bound(kShape)).ParseFile(parse);
        EXPECT_EQ(onWorker, own);
        EXPECT_EQ(own > 0, c.bytes == base) << own;
        const std::vector<std::string> workerLines = workerLog.Lines();
        for (const std::string& line : ownLines)
            EXPECT_NE(std::find(workerLines.begin(), workerLines.end(), line), workerLines.end()) << line;
    }
}

// Cut at many points: a cut inside a record fails the parse with the file's name in
// the log; a cut between records leaves a smaller scene that still loads.
TEST(BrokenSceneFile, TruncatedFilesAreRefusedOrLoadWhatTheyHold)
{
    ASSERT_NE(TestDevice::Bound(kShape), nullptr);
    const std::string& base = BaseBytes();
    std::vector<std::size_t> cuts = {0, 1, 2, 3, 5, 8, 16, 64, base.size() - 1};
    constexpr int kCuts = 20;
    for (int i = 1; i < kCuts; ++i)
        cuts.push_back(base.size() * i / kCuts);
    for (std::size_t cut : cuts)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Outcome outcome = LoadAndDraw(base.substr(0, cut));
        if (!outcome.loaded)
        {
            EXPECT_TRUE(Contains(outcome.log, kSceneName)) << outcome.log;
        }
    }
}

// Bytes flipped at random places: whatever the parser accepts is built or refused
// record by record.
TEST(BrokenSceneFile, FlippedBytesNeverCrash)
{
    ASSERT_NE(TestDevice::Bound(kShape), nullptr);
    const std::string& base = BaseBytes();
    std::mt19937 random(kSeed);
    constexpr int kRounds = 40;
    int loaded = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        std::string bytes = base;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int f = 0; f < flips; ++f)
            bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
        SCOPED_TRACE("round " + std::to_string(round));
        loaded += LoadAndDraw(bytes).loaded ? 1 : 0;
    }
    std::printf("%d of %d damaged files loaded\n", loaded, kRounds);
}

namespace
{

// Every set scalar field of the scene's records, for the field sweep.
struct FieldRef
{
    google::protobuf::Message* message;
    const google::protobuf::FieldDescriptor* field;
    int index; // -1 for a singular field
};

void CollectFields(google::protobuf::Message& message, std::vector<FieldRef>& out)
{
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Reflection* reflection = message.GetReflection();
    // Unset optional fields too: a hostile file may add what the shipped one leaves out.
    const google::protobuf::Descriptor* type = message.GetDescriptor();
    for (int f = 0; f < type->field_count(); ++f)
    {
        const FieldDescriptor* field = type->field(f);
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !field->is_repeated() &&
            !reflection->HasField(message, field))
            continue;
        const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
        for (int i = 0; i < count; ++i)
        {
            const int index = field->is_repeated() ? i : -1;
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
            {
                google::protobuf::Message* child =
                    index < 0 ? reflection->MutableMessage(&message, field)
                              : reflection->MutableRepeatedMessage(&message, field, i);
                CollectFields(*child, out);
            }
            else
                out.push_back({&message, field, index});
        }
    }
}

// Sets one field to a value a hostile file could hold.
void Spoil(const FieldRef& ref, std::mt19937& random)
{
    using google::protobuf::FieldDescriptor;
    static const std::int32_t kInts[] = {INT_MIN, INT_MIN + 1, -65536, -1,    0,       1,       3,      16,
                                         255,     256,         65535,  65536, 1 << 20, 1 << 30, INT_MAX};
    static const float kFloats[] = {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    3.0e38f,
                                    -3.0e38f,
                                    0.0f,
                                    1.0e-40f,
                                    -1.0f};
    const google::protobuf::Reflection* r = ref.message->GetReflection();
    const bool repeated = ref.index >= 0;
    switch (ref.field->cpp_type())
    {
    case FieldDescriptor::CPPTYPE_INT32: {
        const std::int32_t value = kInts[random() % (sizeof(kInts) / sizeof(kInts[0]))];
        repeated ? r->SetRepeatedInt32(ref.message, ref.field, ref.index, value)
                 : r->SetInt32(ref.message, ref.field, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
        const float value = kFloats[random() % (sizeof(kFloats) / sizeof(kFloats[0]))];
        repeated ? r->SetRepeatedFloat(ref.message, ref.field, ref.index, value)
                 : r->SetFloat(ref.message, ref.field, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
        if (!repeated)
            r->SetBool(ref.message, ref.field, !r->GetBool(*ref.message, ref.field));
        break;
    case FieldDescriptor::CPPTYPE_STRING: {
        std::string value = repeated ? r->GetRepeatedString(*ref.message, ref.field, ref.index)
                                     : r->GetString(*ref.message, ref.field);
        switch (random() % 6)
        {
        case 0:
            value.clear();
            break;
        case 1:
            value.resize(value.size() / 2);
            break;
        case 2:
            if (!value.empty())
                value.pop_back();
            break;
        case 3:
            value += value;
            break;
        case 4:
            value.assign(70000, static_cast<char>('A' + random() % 26));
            break;
        default:
            for (char& c : value)
                c = static_cast<char>(random());
            break;
        }
        repeated ? r->SetRepeatedString(ref.message, ref.field, ref.index, value)
                 : r->SetString(ref.message, ref.field, value);
        break;
    }
    default:
        break;
    }
}

} // namespace

// Counts, sizes, times, formats, names and colours set to extreme values, a few at a
// time: each record is refused or built within its limits.
TEST(BrokenSceneFile, ExtremeFieldValuesNeverCrash)
{
    ASSERT_NE(TestDevice::Bound(kShape), nullptr);
    ScenePack::Scene base;
    ASSERT_TRUE(base.ParseFromString(BaseBytes()));
    std::mt19937 random(kSeed + 1);
    constexpr int kRounds = 40;
    int loaded = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        ScenePack::Scene scene = base;
        std::vector<FieldRef> fields;
        CollectFields(scene, fields);
        // A field of the schema first, then one of its places: the many matrix values
        // would take most rounds otherwise.
        std::map<const google::protobuf::FieldDescriptor*, std::vector<FieldRef>> byField;
        for (const FieldRef& ref : fields)
            byField[ref.field].push_back(ref);
        const int spoiled = 1 + static_cast<int>(random() % 3);
        std::string what;
        for (int s = 0; s < spoiled; ++s)
        {
            auto kind = byField.begin();
            std::advance(kind, random() % byField.size());
            const FieldRef& ref = kind->second[random() % kind->second.size()];
            what += ref.field->full_name() + " ";
            Spoil(ref, random);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + what);
        loaded += LoadAndDraw(scene.SerializePartialAsString()).loaded ? 1 : 0;
    }
    std::printf("%d of %d spoiled files loaded\n", loaded, kRounds);
}

namespace
{

std::string Varint(std::uint64_t value)
{
    std::string bytes;
    do
    {
        bytes += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
        value >>= 7;
    } while (value);
    return bytes;
}

// A length-delimited field of the top record.
std::string Field(int number, const std::string& payload)
{
    return Varint(static_cast<std::uint64_t>(number) << 3 | 2) + Varint(payload.size()) + payload;
}

std::string Noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// A light with the fields the schema requires.
ScenePack::Light MinimalLight(const std::string& name)
{
    ScenePack::Light light;
    light.mutable_object()->set_name(name);
    light.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* color :
         {light.mutable_diffuse(), light.mutable_specular(), light.mutable_ambient()})
    {
        color->set_r(1);
        color->set_g(1);
        color->set_b(1);
        color->set_a(1);
    }
    return light;
}

// The small scene with its rock's first mesh replaced by `vertices` copies of one
// point, joined into degenerate triangles: every corner meets at the same position.
std::string CollapsedMeshScene(int vertices)
{
    ScenePack::Scene scene;
    scene.ParseFromString(BaseBytes());
    ScenePack::Mesh* mesh = scene.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0);
    const int stride = static_cast<int>(mesh->vertices().size()) / mesh->numvertices();
    const std::string one = mesh->vertices().substr(0, stride);
    std::string bytes, indices;
    for (int i = 0; i < vertices; ++i)
        bytes += one;
    for (int i = 0; i + 2 < vertices; i += 3)
        for (int c = 0; c < 3; ++c)
        {
            const auto index = static_cast<std::uint16_t>(i + c);
            indices.append(reinterpret_cast<const char*>(&index), 2);
        }
    mesh->set_numvertices(vertices);
    mesh->set_vertices(bytes);
    mesh->set_numindices(static_cast<int>(indices.size() / 2));
    mesh->set_indices(indices);
    return scene.SerializeAsString();
}

} // namespace

// Files made by hand at the wire level: empty, noise, lengths past the end or beyond
// what a varint holds, unknown groups nested far deeper than any stack, and scenes of
// many records. Each ends in a refusal with the file's name in the log, or loads.
TEST(BrokenSceneFile, CraftedFilesAreRefusedOrLoad)
{
    ASSERT_NE(TestDevice::Bound(kShape), nullptr);
    std::string manyLights;
    for (int i = 0; i < 20000; ++i)
        manyLights += Field(4, MinimalLight("Lamp" + std::to_string(i)).SerializeAsString());
    std::string manyMaterials;
    {
        ScenePack::Scene scene;
        scene.ParseFromString(BaseBytes());
        for (int i = 0; i < 5000; ++i)
        {
            ScenePack::Material* material = scene.add_material();
            *material = scene.material(0);
            material->set_name("Copy" + std::to_string(i));
        }
        manyMaterials = scene.SerializeAsString();
    }
    struct Case
    {
        const char* what;
        std::string bytes;
        bool loads;
    };
    const std::string refused = std::string("FAILED to load scene file: ") + kSceneName;
    const Case cases[] = {
        {"empty file", "", true},
        {"noise", Noise(65536, kSeed), false},
        {"image longer than the file", Field(1, "").substr(0, 1) + Varint(0x7FFFFFFF) + "0123456789", false},
        {"length of eleven varint bytes", "\x0A" + std::string(10, '\xFF') + "\x01", false},
        {"length of 4 GiB", "\x0A" + Varint(0xFFFFFFFFull) + "abc", false},
        {"unknown groups nested 100000 deep", std::string(100000, '\x7B'), false},
        {"unknown group left open", BaseBytes() + "\x7B", false},
        {"a light missing its required fields", Field(4, ""), false},
        {"20000 lights", manyLights, true},
        {"5000 copies of a material", manyMaterials, true},
        {"65535 vertices at one point", CollapsedMeshScene(65535), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Outcome outcome = LoadAndDraw(c.bytes);
        EXPECT_EQ(outcome.loaded, c.loads);
        EXPECT_EQ(Contains(outcome.log, refused), !c.loads) << outcome.log;
        if (c.bytes.empty())
        {
            EXPECT_TRUE(Contains(outcome.log, "holds no images, materials, objects, cameras or lights"));
        }
    }
}

namespace
{

std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
    {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string BigEndian(std::uint32_t value)
{
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A PNG of one IHDR chunk with a correct check sum, claiming `width` × `height`.
std::string PngHeader(std::uint32_t width, std::uint32_t height)
{
    const std::string ihdr =
        "IHDR" + BigEndian(width) + BigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + BigEndian(13) + ihdr + BigEndian(Crc32(ihdr)) +
           BigEndian(0) + "IEND" + BigEndian(Crc32("IEND"));
}

std::string WithU32(std::string bytes, std::size_t at, std::uint32_t value)
{
    PutU32(bytes, at, value);
    return bytes;
}

std::string WithU16(std::string bytes, std::size_t at, std::uint16_t value)
{
    PutU16(bytes, at, value);
    return bytes;
}

// The program folder's image folder of the test scene, emptied when the test ends.
class LooseImageFolder
{
public:
    LooseImageFolder() : m_Path(InProgramFolder("brokenfiles.textures"))
    {
        CreateDirectoryA(m_Path.c_str(), nullptr);
    }
    ~LooseImageFolder()
    {
        for (const std::string& name : m_Names)
            if (!DeleteFileA((m_Path + "\\" + name).c_str()))
                RemoveDirectoryA((m_Path + "\\" + name).c_str());
        RemoveDirectoryA(m_Path.c_str());
    }
    LooseImageFolder(const LooseImageFolder&) = delete;
    LooseImageFolder& operator=(const LooseImageFolder&) = delete;

    void Write(const std::string& name, const std::string& bytes)
    {
        m_Names.push_back(name);
        std::FILE* file = std::fopen((m_Path + "\\" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    void Folder(const std::string& name)
    {
        m_Names.push_back(name);
        CreateDirectoryA((m_Path + "\\" + name).c_str(), nullptr);
    }

private:
    std::string m_Path;
    std::vector<std::string> m_Names;
};

} // namespace

// Images in the scene's loose folder, for a map whose image the file does not carry:
// broken ones leave the map with the checker and a log line naming the image; sound
// ones load without one.
TEST(BrokenSceneFile, BrokenLooseImagesShowTheCheckerWithALogLine)
{
    ASSERT_NE(TestDevice::Bound(kShape), nullptr);
    const std::string dds = MakeDds(16, 16, 5, DdsKind::Dxt1);
    const std::string tga = MakeTga(8, 8, false);
    const std::string bmp = MakeBmp(8, 8);
    const std::string cube = MakeCubeDds(16, 5);
    const std::string longName = std::string(70000, 'n') + ".dds";
    std::string chain;
    for (int i = 0; i < 5000; ++i)
        chain += "d\\";
    chain += "deep.dds";
    struct Case
    {
        std::string name;
        std::string bytes;
        bool sound;
        int width = 0; // the size the map asks for in the scene file
        const char* type = "Diffuse";
    };
    const Case cases[] = {
        {"good.dds", dds, true},
        {"good.tga", tga, true},
        {"good-rle.tga", MakeTga(8, 8, true), true},
        {"good.bmp", bmp, true},
        {"good-asked-huge.dds", dds, true, 1 << 30},
        {"good-asked-negative.bmp", bmp, true, INT_MIN},
        {"empty.dds", "", false},
        {"empty.tga", "", false},
        {"noise.dds", Noise(4096, kSeed + 2), false},
        {"noise.png", Noise(4096, kSeed + 3), false},
        {"cut-magic.dds", dds.substr(0, 3), false},
        {"cut-header.dds", dds.substr(0, 100), false},
        {"cut-after-header.dds", dds.substr(0, 128), false},
        {"cut-data.dds", dds.substr(0, dds.size() - 9), false},
        {"zero-size.dds", WithU32(WithU32(dds, 12, 0), 16, 0), false},
        {"huge-size.dds", WithU32(WithU32(dds, 12, 0x7FFFFFFF), 16, 0x7FFFFFFF), false},
        {"huge-mips.dds", WithU32(dds, 28, 0xFFFFFFFF), false},
        {"other-compression-cut.dds", WithU32(WithU32(dds, 84, 0x32495441), 12, 4096).substr(0, 160), false},
        {"dx10-header-cut.dds", WithU32(dds, 84, 0x30315844).substr(0, 140), false},
        {"cut-header.tga", tga.substr(0, 10), false},
        {"cut-data.tga", tga.substr(0, 100), false},
        {"huge.tga", WithU16(WithU16(tga, 12, 0xFFFF), 14, 0xFFFF), false},
        {"zero-size.tga", WithU16(WithU16(tga, 12, 0), 14, 0), false},
        {"runs-past-end.tga", MakeTga(8, 8, true).substr(0, 30), false},
        {"palette-past-end.tga",
         [] {
             std::string t(18, '\0');
             t[1] = 1;
             t[2] = 1;
             PutU16(t, 5, 0xFFFF);
             t[7] = 32;
             PutU16(t, 12, 8);
             PutU16(t, 14, 8);
             t[16] = 8;
             return t + std::string(64, '\x01');
         }(),
         false},
        {"cut-data.bmp", bmp.substr(0, 60), false},
        {"huge.bmp", WithU32(WithU32(bmp, 18, 100000), 22, 100000), false},
        {"offset-past-end.bmp", WithU32(bmp, 10, 0x7FFFFFFF), false},
        {"zero-bits.bmp", WithU16(bmp, 28, 0), false},
        {"huge.png", PngHeader(0x7FFFFFFF, 0x7FFFFFFF), false},
        {"zero.png", PngHeader(0, 0), false},
        {"huge.jpg",
         std::string(
             "\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9",
             23),
         false},
        {"folder.dds", "", false},
        // Headers claiming pictures that crash, hang or exhaust memory in decoding.
        {"claims-65536.dds", TinyDds(65536, 65536), false},
        {"claims-16384.jpg", TinyJpeg(16384, 16384), false},
        {"claims-65500.jpg", TinyJpeg(65500, 65500), false},
        {"claims-60000-rle.bmp", RunLengthBmp(60000, 60000), false},
        {"claims-65536-cube.dds", TinyDds(65536, 65536, 1, true), false, 0, "Environment"},
        {"good-cube.dds", cube, true, 0, "Environment"},
        {"cube-of-one-face.dds", cube.substr(0, 128 + (cube.size() - 128) / 6), false, 0, "Environment"},
        {"cube-cut.dds", cube.substr(0, cube.size() - 9), false, 0, "Environment"},
        {"..\\outside.dds", dds, false},
        {longName, dds, false},
        {chain, dds, false},
    };
    LooseImageFolder folder;
    for (const Case& c : cases)
    {
        if (c.name == "folder.dds")
            folder.Folder(c.name);
        else if (c.name.size() < 200)
            folder.Write(c.name, c.bytes);
    }
    ScenePack::Scene base;
    ASSERT_TRUE(base.ParseFromString(BaseBytes()));
    // The plain material (one diffuse image) is the one whose image comes from the folder.
    const int plain = base.material_size() - 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.substr(0, 40));
        ScenePack::Scene scene = base;
        ScenePack::TextureMap* map = scene.mutable_material(plain)->mutable_texturemap(0);
        map->set_texture(0, c.name);
        map->set_typename_(c.type);
        if (c.width)
        {
            map->set_width(c.width);
            map->set_height(c.width);
        }
        const Outcome outcome = LoadAndDraw(scene.SerializeAsString());
        EXPECT_TRUE(outcome.loaded);
        // The log shortens long lines: a long name shows by its start.
        const std::string shown = c.name.substr(0, 200);
        const bool named = Contains(outcome.log, "texture " + shown) ||
                           Contains(outcome.log, "texture: " + shown) ||
                           Contains(outcome.log, "EnvironmentMap " + shown);
        EXPECT_EQ(named, !c.sound) << outcome.log;
        if (c.width > 0)
        {
            EXPECT_TRUE(Contains(outcome.log, "Texture " + c.name + ": asked size " +
                                                  std::to_string(c.width) + "x" + std::to_string(c.width) +
                                                  " is larger than the image's 16x16"))
                << outcome.log;
        }
    }
}
