// The scene file: ScenePack messages written with the generated classes and read back
// through a storage file.
#include "Engine/SceneFile/SceneFileStream.h"
#include "Engine/Storage/DiskStorage.h"
#include "Scene.pb.h"
#include "TestSupport.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Storage;

namespace
{

// Sets all four channels, alpha included: a colour that lacks one makes the whole scene fail as
// incomplete, as the required-field test shows by clearing a single alpha.
void SetColor(ScenePack::Color* color, float r, float g, float b, float a)
{
    color->set_r(r);
    color->set_g(g);
    color->set_b(b);
    color->set_a(a);
}

void SetIdentity(ScenePack::Matrix* matrix)
{
    // The sixteen values go in one after another, and i % 5 picks 0, 5, 10 and 15, the diagonal of
    // a 4 x 4 matrix. add_values appends, so the matrix must come in empty; a second call on it
    // would leave 32 values.
    for (int i = 0; i < 16; ++i)
        matrix->add_values(i % 5 == 0 ? 1.0f : 0.0f);
}

// Gives an object its name and one identity frame at time 0, and hands the same pointer back so
// that a caller can chain another setter, as the beach does with its parent name.
ScenePack::ObjectProperties* Describe(ScenePack::ObjectProperties* object, const std::string& name)
{
    object->set_name(name);
    ScenePack::MatrixFrame* frame = object->add_matrixframe();
    frame->set_time(0);
    SetIdentity(frame->mutable_matrix());
    return object;
}

// A small scene with one of every record.
ScenePack::Scene MakeScene()
{
    // Each call builds a new scene, so a test may change its copy freely. The tests reach into the
    // image, object, material, light and camera lists at index 0, so each of these needs at least
    // one entry.
    ScenePack::Scene scene;
    ScenePack::TextureImage* image = scene.add_textureimage();
    image->set_name("sand.dds");
    // The explicit length of 7 keeps the zero byte and the two after it; built from the bare
    // literal, the string would end after the first four characters.
    image->set_data(std::string("DDS \0\x01\x02", 7));

    ScenePack::Material* material = scene.add_material();
    material->set_name("Sand");
    SetColor(material->mutable_diffuse(), 0.9f, 0.8f, 0.6f, 1.0f);
    SetColor(material->mutable_ambient(), 0.2f, 0.2f, 0.2f, 1.0f);
    SetColor(material->mutable_specular(), 0.0f, 0.0f, 0.0f, 1.0f);
    SetColor(material->mutable_emissive(), 0.0f, 0.0f, 0.0f, 1.0f);
    material->set_power(8.0f);
    material->set_twosided(false);
    ScenePack::TextureMap* map = material->add_texturemap();
    // The generated setter carries a trailing underscore because typename is a C++ keyword.
    map->set_typename_("Diffuse");
    map->set_texcoordchannel(0);
    map->add_texture("sand.dds");

    ScenePack::GeomObject* beach = scene.add_geomobject();
    Describe(beach->mutable_object(), "Beach")->set_parentname("Root");
    ScenePack::MeshFrame* meshFrame = beach->add_meshframe();
    meshFrame->set_time(0);
    ScenePack::Mesh* mesh = meshFrame->add_mesh();
    mesh->set_materialname("Sand");
    mesh->set_vertexformat(0x112);
    mesh->set_numvertices(3);
    // Three vertices of 32 bytes make the 96 bytes that the round-trip test expects.
    mesh->set_vertices(std::string(3 * 32, '\x11'));
    mesh->set_numindices(3);
    // Three 16-bit indices, 0, 1 and 2, low byte first, in six bytes. The length has to be given,
    // since the first byte is zero and the literal alone would make an empty string.
    mesh->set_indices(std::string("\0\0\1\0\2\0", 6));

    ScenePack::Light* sun = scene.add_light();
    Describe(sun->mutable_object(), "Sun");
    sun->set_type(ScenePack::Light::DIRECTIONAL);
    SetColor(sun->mutable_diffuse(), 1.0f, 0.95f, 0.8f, 1.0f);
    SetColor(sun->mutable_specular(), 1.0f, 1.0f, 1.0f, 1.0f);
    SetColor(sun->mutable_ambient(), 0.1f, 0.1f, 0.1f, 1.0f);
    sun->add_excludedobject("Sky");

    ScenePack::Camera* camera = scene.add_camera();
    Describe(camera->mutable_object(), "Camera01");
    SetIdentity(camera->mutable_projectionmatrix());

    SetColor(scene.mutable_environment()->mutable_ambient(), 0.3f, 0.3f, 0.35f, 1.0f);
    scene.mutable_environment()->add_ambientexcludedobject("Sky");
    return scene;
}

// Gives each test its own scratch folder and a disk storage rooted there. m_Folder is declared
// before m_Disk, so it exists while the storage uses its path and is destroyed after it.
class SceneFile : public ::testing::Test
{
protected:
    SceneFile() : m_Folder("scene") { m_Disk.SetRootPath(m_Folder.Path()); }

    // Writes `bytes` as a file and parses it back through the disk storage.
    bool Parse(const std::string& bytes, ScenePack::Scene& scene, int limit = kSceneFileBytesLimit)
    {
        m_Folder.Write("test.sss", bytes);
        IStorageFile* file = m_Disk.OpenFile("test.sss");
        // EXPECT and a plain return, because the ASSERT macros return without a value and cannot
        // be used in a function that returns bool.
        EXPECT_NE(file, nullptr);
        if (!file)
            return false;
        const bool parsed = ParseSceneFile(file, scene, limit);
        // The result is held back until the file is closed, so a refused file is closed as well
        // and the next call can write the same name again.
        m_Disk.CloseFile(file);
        return parsed;
    }

    CScratchFolder m_Folder;
    CDiskStorage m_Disk;
};

} // namespace

TEST_F(SceneFile, RoundTripsEveryRecord)
{
    const ScenePack::Scene written = MakeScene();
    // SerializeAsString needs every required field to be set. Checking first reports a gap in
    // MakeScene here, rather than as a puzzling mismatch further down.
    ASSERT_TRUE(written.IsInitialized());
    const std::string bytes = written.SerializeAsString();

    ScenePack::Scene read;
    // A value that is not in the file: if the parse merged into the scene instead of replacing its
    // contents, this text would still be there afterwards.
    read.set_metadata("cleared by the parse");
    ASSERT_TRUE(Parse(bytes, read));
    // Comparing the bytes covers all fields at once. The checks below add that single values come
    // back through the accessors a reader of the scene would use.
    EXPECT_EQ(read.SerializeAsString(), bytes);
    EXPECT_FALSE(read.has_metadata());
    ASSERT_EQ(read.geomobject_size(), 1);
    const ScenePack::Mesh& mesh = read.geomobject(0).meshframe(0).mesh(0);
    EXPECT_EQ(mesh.vertexformat(), 0x112);
    EXPECT_EQ(mesh.vertices().size(), 96u);
    EXPECT_EQ(read.geomobject(0).object().parentname(), "Root");
    EXPECT_EQ(read.light(0).type(), ScenePack::Light::DIRECTIONAL);
    EXPECT_FLOAT_EQ(read.material(0).diffuse().g(), 0.8f);
    EXPECT_EQ(read.camera(0).projectionmatrix().values_size(), 16);
    // Missing optional fields read as empty defaults.
    EXPECT_EQ(read.material(0).alpharef(), 0);
    // The has_ call tells a field that was never written from one written as zero; the value alone
    // could not.
    EXPECT_FALSE(read.light(0).has_range());
}

TEST_F(SceneFile, LargeFilesCrossTheStreamBlocks)
{
    ScenePack::Scene written = MakeScene();
    // The image alone is longer than one stream buffer, so its bytes cannot arrive in a single
    // block and the parser has to join them across the boundary.
    std::string pixels(StorageFileInputStream::kBufferSize + 123457, '\0');
    // i * 7 repeats every 256 bytes, so the i >> 13 term shifts the pattern by one every 8192
    // bytes: byte 0 is 0 and byte 8192 is 1. A block that was repeated or swapped would therefore
    // show.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>(i * 7 + (i >> 13));
    written.mutable_textureimage(0)->set_data(pixels);
    const std::string bytes = written.SerializeAsString();

    ScenePack::Scene read;
    ASSERT_TRUE(Parse(bytes, read));
    EXPECT_TRUE(read.textureimage(0).data() == pixels);
    EXPECT_EQ(read.SerializeAsString(), bytes);
}

TEST_F(SceneFile, UnknownFieldsSurvive)
{
    ScenePack::Scene written = MakeScene();
    ScenePack::GeomObject* object = written.mutable_geomobject(0);
    // Planted through reflection, as the generated class has no setter for it. The number must
    // stay unused in the schema of GeomObject, or the value would be read as a known field and the
    // count below would be 0.
    object->GetReflection()->MutableUnknownFields(object)->AddVarint(2, 77);
    written.GetReflection()->MutableUnknownFields(&written)->AddLengthDelimited(99, "later addition");
    const std::string bytes = written.SerializeAsString();

    ScenePack::Scene read;
    ASSERT_TRUE(Parse(bytes, read));
    const google::protobuf::UnknownFieldSet& unknown =
        read.geomobject(0).GetReflection()->GetUnknownFields(read.geomobject(0));
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), 2);
    EXPECT_EQ(unknown.field(0).varint(), 77u);
    // Field 99 of the scene has no check of its own; the equal bytes show that it was kept too.
    EXPECT_EQ(read.SerializeAsString(), bytes);
}

TEST_F(SceneFile, MissingRequiredFieldsFailTheParse)
{
    // One change to a complete scene and its expected outcome. For a case that must fail, missing
    // is the path the log has to name; it is null where the scene still parses.
    struct CCase
    {
        const char* what;
        std::function<void(ScenePack::Scene&)> change;
        bool parses;
        const char* missing;
    };
    const CCase cases[] = {
        {"material without a name", [](ScenePack::Scene& s) { s.mutable_material(0)->clear_name(); }, false,
         "material[0].name"},
        {"colour without alpha",
         [](ScenePack::Scene& s) { s.mutable_material(0)->mutable_specular()->clear_a(); }, false,
         "material[0].specular.a"},
        {"mesh without vertices",
         [](ScenePack::Scene& s) {
             s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0)->clear_vertices();
         },
         false, "geomObject[0].meshFrame[0].mesh[0].vertices"},
        {"light type outside the enum",
         [](ScenePack::Scene& s) {
             // A raw varint stands in for the enum field, as the typed setter takes only declared
             // values. On reading, protobuf moves an undeclared value of a proto2 enum to the
             // unknown fields, which leaves the required type unset.
             ScenePack::Light* light = s.mutable_light(0);
             light->clear_type();
             light->GetReflection()->MutableUnknownFields(light)->AddVarint(2, 3);
         },
         false, "light[0].type"},
        {"mesh without indices",
         [](ScenePack::Scene& s) {
             // Both index fields go together; a mesh without them is still complete.
             ScenePack::Mesh* mesh = s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0);
             mesh->clear_numindices();
             mesh->clear_indices();
         },
         true, nullptr},
        {"matrix of three values",
         [](ScenePack::Scene& s) {
             // The number of values in a repeated field is not checked by the parse, so a scene
             // that loads may still hold a matrix with fewer than sixteen; code that reads one has
             // to check the size itself.
             ScenePack::Matrix* m = s.mutable_camera(0)->mutable_projectionmatrix();
             m->clear_values();
             m->add_values(1.0f);
             m->add_values(2.0f);
             m->add_values(3.0f);
         },
         true, nullptr},
    };
    for (const CCase& test : cases)
    {
        ScenePack::Scene written = MakeScene();
        test.change(written);
        CLogCapture log;
        ScenePack::Scene read;
        // The partial form writes the scene although required fields are missing, which
        // SerializeAsString treats as an error.
        EXPECT_EQ(Parse(written.SerializePartialAsString(), read), test.parses) << test.what;
        if (test.missing)
        {
            EXPECT_FALSE(read.IsInitialized()) << test.what;
            EXPECT_NE(log.Text().find("missing required fields"), std::string::npos) << test.what;
            EXPECT_NE(log.Text().find(test.missing), std::string::npos) << test.what << "\n" << log.Text();
        }
    }
}

TEST_F(SceneFile, MalformedAndOversizedFilesAreRefused)
{
    const std::string bytes = MakeScene().SerializeAsString();
    ScenePack::Scene read;
    // The limit is inclusive: a file of exactly that many bytes loads, and one byte less refuses
    // it.
    EXPECT_TRUE(Parse(bytes, read, static_cast<int>(bytes.size())));
    EXPECT_FALSE(Parse(bytes, read, static_cast<int>(bytes.size()) - 1));
    EXPECT_FALSE(Parse(bytes.substr(0, bytes.size() - 5), read));
    // A field tag followed by a length whose five bytes decode to 4294967295, with no data behind
    // it.
    EXPECT_FALSE(Parse(std::string("\x0a\xff\xff\xff\xff\x0f", 6), read));
}

// The parser ends a message at a zero tag or an end-of-group tag and calls that a
// success: a file damaged there once loaded its first part and silently dropped the rest.
TEST_F(SceneFile, DataThatStopsBeforeTheFileEndsIsRefused)
{
    const std::string bytes = MakeScene().SerializeAsString();
    struct CCase
    {
        const char* what;
        std::string file;
        // The offset just past the tag that ended the parse, which the log must report. A scene of
        // 500 bytes followed by a zero gives 501; a file that starts with the tag gives 1, however
        // many zeros follow.
        std::size_t stop;
    };
    // The low three bits of a tag are its wire type, and 4 ends a group: 0x0C is field 1 and 0x7C
    // is field 15, both with type 4.
    const CCase cases[] = {
        {"zero tag between two scenes", bytes + std::string(1, '\0') + bytes, bytes.size() + 1},
        {"end-of-group tag after the scene", bytes + "\x0C" + bytes, bytes.size() + 1},
        {"zero tag first", std::string(1, '\0') + bytes, 1},
        {"zeros, then a scene", std::string(64, '\0') + bytes, 1},
        {"end-of-group tag of an unknown field first", "\x7C" + bytes, 1},
    };
    for (const CCase& test : cases)
    {
        SCOPED_TRACE(test.what);
        CLogCapture log;
        ScenePack::Scene read;
        EXPECT_FALSE(Parse(test.file, read));
        EXPECT_NE(log.Text().find("Scene file parser: the data stops at byte " + std::to_string(test.stop) +
                                  " of " + std::to_string(test.file.size())),
                  std::string::npos)
            << log.Text();
    }
    // Zeros to the end are padding.
    ScenePack::Scene read;
    EXPECT_TRUE(Parse(bytes, read));
    EXPECT_TRUE(Parse(bytes + std::string(5000, '\0'), read));
    EXPECT_EQ(read.SerializeAsString(), bytes);
    // An empty file is a scene without records, not an error.
    EXPECT_TRUE(Parse("", read));
}

// A repeated float may arrive as one tagged value after another or as a single block, and the
// parser must accept both. The bytes are built by hand because the generated class writes only one
// of the forms.
TEST(SceneSchema, PackedAndPlainMatricesReadAlike)
{
    const float values[3] = {1.5f, -2.0f, 0.25f};
    std::string plain;
    std::string packedBody;
    for (float value : values)
    {
        char raw[4];
        // Copies the float as it lies in memory. The wire format is little-endian, so the test
        // expects a little-endian machine.
        std::memcpy(raw, &value, 4);
        plain += '\x0d'; // field 1, 32-bit
        plain.append(raw, 4);
        packedBody.append(raw, 4);
    }
    // Tag, length, data: 1 + 1 + 12 = 14 bytes against 3 x 5 = 15 for the plain form. One byte
    // holds the length only while it stays below 128.
    const std::string packed = std::string("\x0a", 1) + static_cast<char>(packedBody.size()) + packedBody;

    ScenePack::Matrix fromPlain, fromPacked;
    ASSERT_TRUE(fromPlain.ParseFromString(plain));
    ASSERT_TRUE(fromPacked.ParseFromString(packed));
    ASSERT_EQ(fromPlain.values_size(), 3);
    ASSERT_EQ(fromPacked.values_size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(fromPlain.values(i), values[i]);
        EXPECT_EQ(fromPacked.values(i), values[i]);
    }
    // Written the plain way: the schema declares no packed fields.
    EXPECT_EQ(fromPacked.SerializeAsString(), plain);
}
