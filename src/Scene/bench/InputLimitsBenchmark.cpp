// Load times of large generated inputs: a scene file of many lights (parsed, loaded,
// bound to tuning values, destroyed), a values file of many values under one branch
// (loaded, saved) and a scene file of many materials (loaded, bound to tuning values,
// destroyed). Not a test: it prints its figures. Usage:
//   input_limits_benchmark [lights] [values] [materials]
// (defaults 100000, 200000 and 100000; 0 leaves a part out)
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Scene/Scene.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/MemoryFile.h"

#include "Scene.pb.h"
#include "TestDevice.h"
#include "TestImages.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace
{

struct BytesFile : Storage::CMemoryFile
{
    explicit BytesFile(const std::string& bytes)
        : CMemoryFile(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()))
    {
    }
};

// A storage that knows a single name and answers null for others. Each open makes a new BytesFile
// on the heap, and CloseFile deletes it, so a file must be closed through the storage and not used
// afterwards.
class OneFile : public Storage::IStorage
{
public:
    OneFile(std::string name, std::string bytes) : m_Name(std::move(name)), m_Bytes(std::move(bytes)) {}
    Storage::IStorageFile* OpenFile(const std::string& name) override
    {
        return name == m_Name ? new BytesFile(m_Bytes) : nullptr;
    }
    void CloseFile(Storage::IStorageFile* file) override { delete file; }
    bool FindFiles(const std::string&, std::vector<std::string>*) override { return false; }

private:
    std::string m_Name;
    std::string m_Bytes;
};

// Runs the step once and returns its wall time in seconds. The steady clock never goes backwards,
// so a change of the system time during a long step does not spoil the figure.
double Seconds(const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, int count, double seconds)
{
    std::printf("%-44s %8d  %9.3f s\n", what, count, seconds);
    // Flushing shows each figure before the next long step begins, even when the output goes to a
    // pipe or a file.
    std::fflush(stdout);
}

std::string LightsFile(int count)
{
    ScenePack::Scene scene;
    for (int i = 0; i < count; ++i)
    {
        ScenePack::Light* light = scene.add_light();
        light->mutable_object()->set_name("Light" + std::to_string(i));
        ScenePack::MatrixFrame* frame = light->mutable_object()->add_matrixframe();
        frame->set_time(0);
        // Entries 0, 5, 10 and 15 are the multiples of five, the diagonal of a 4 by 4 matrix, so
        // each light gets the identity as its single keyframe at time 0.
        for (int v = 0; v < 16; ++v)
            frame->mutable_matrix()->add_values(v % 5 == 0 ? 1.0f : 0.0f);
        light->set_type(ScenePack::Light::POINT);
        // The mutable_ calls create the colour messages as they hand them out, so diffuse,
        // specular and ambient are present in the file for every light.
        for (ScenePack::Color* c :
             {light->mutable_diffuse(), light->mutable_specular(), light->mutable_ambient()})
        {
            c->set_r(1);
            c->set_g(1);
            c->set_b(1);
            c->set_a(1);
        }
    }
    return scene.SerializeAsString();
}

// Materials of distinct names, each drawing one diffuse image (one small picture the
// file carries, shared), so that each takes an effect and its tuning values.
std::string MaterialsFile(int count)
{
    ScenePack::Scene scene;
    // The image is added once, outside the loop, and the materials refer to it by name. The file
    // therefore grows with the number of materials and not with picture data.
    ScenePack::TextureImage* image = scene.add_textureimage();
    image->set_name("tile.tga");
    image->set_data(TinyTga(8, 8));
    for (int i = 0; i < count; ++i)
    {
        ScenePack::Material* material = scene.add_material();
        material->set_name("Material" + std::to_string(i));
        ScenePack::TextureMap* map = material->add_texturemap();
        map->set_typename_("Diffuse");
        map->set_texcoordchannel(0);
        // This must match the name given to the image above, since the name is the only link
        // between the two.
        map->add_texture("tile.tga");
        for (ScenePack::Color* c : {material->mutable_diffuse(), material->mutable_ambient(),
                                    material->mutable_specular(), material->mutable_emissive()})
        {
            c->set_r(0.5f);
            c->set_g(0.5f);
            c->set_b(0.5f);
            c->set_a(1);
        }
        material->set_power(8);
        material->set_twosided(false);
    }
    return scene.SerializeAsString();
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number makes atoi return 0, which leaves the part out just as an explicit
    // 0 does; negative counts fail the checks below in the same way.
    const int lights = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int values = argc > 2 ? std::atoi(argv[2]) : 200000;
    const int materials = argc > 3 ? std::atoi(argv[3]) : 100000;

    if (lights > 0)
    {
        OneFile file("lights.SSS", LightsFile(lights));
        // The storage is registered by the address of a local object, so it has to be removed
        // again before this block ends.
        Storage::CMainStorage::Instance()->AddStorage(&file, true);
        // Declared before the scene so that it outlives it: the scene is bound to this control and
        // is destroyed while the control still exists.
        TuningControl control;
        auto scene = std::make_unique<Scene>(nullptr);
        Report("scene: parse file of lights", lights, Seconds([&] { scene->ParseFile("lights.SSS"); }));
        Report("scene: load (build and link)", lights, Seconds([&] { scene->Load("lights.SSS", nullptr); }));
        Report("scene: bind light tuning values", lights,
               Seconds([&] { scene->SetTuningControl(&control, "Scene."); }));
        // Resetting the pointer here puts the destruction inside the timed step instead of leaving
        // it to the end of the block. It comes after the binding, so the time includes undoing
        // that as well.
        Report("scene: destroy (handlers removed)", lights, Seconds([&] { scene.reset(); }));
        Storage::CMainStorage::Instance()->RemoveStorage(&file);
    }

    if (values > 0)
    {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        // GetTempPathA returns a folder that ends in a backslash, so the name can be appended
        // directly.
        const std::string path = std::string(folder) + "verdalmont-benchmark-values.txt";
        {
            // The inner block closes the stream, and so flushes it, before the file is loaded. For
            // i = 3 the line reads "Many.Value3 3.5"; the shared prefix before the dot puts the
            // values under one branch.
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < values; ++i)
                out << "Many.Value" << i << " " << i << ".5\n";
        }
        TuningControl control;
        Report("values: load file, one branch", values, Seconds([&] { control.LoadFile(path, 2); }));
        // Saving goes to a second name, so the generated input stays as it was; both files are
        // deleted afterwards.
        Report("values: save file", values, Seconds([&] { control.Save(path + ".saved"); }));
        DeleteFileA(path.c_str());
        DeleteFileA((path + ".saved").c_str());
    }

    if (materials > 0)
    {
        // The materials' effects are built on a real device.
        TestDevice::Get(TestDevice::kSmallHidden);
        OneFile file("materials.SSS", MaterialsFile(materials));
        Storage::CMainStorage::Instance()->AddStorage(&file, true);
        TuningControl control;
        auto scene = std::make_unique<Scene>(nullptr);
        Report("scene: load file of materials", materials,
               Seconds([&] { scene->Load("materials.SSS", nullptr); }));
        Report("scene: bind material tuning values", materials,
               Seconds([&] { scene->SetTuningControl(&control, "Scene."); }));
        int visited = 0;
        Report("scene: visit every material by index", materials, Seconds([&] {
                   // The count is asked for again on each pass, so the figure covers that call as
                   // well as the lookup by index.
                   for (int i = 0; i < scene->GetMaterialCount(); ++i)
                       visited += scene->GetMaterialByIndex(i) ? 1 : 0;
               }));
        Report("scene: destroy", materials, Seconds([&] { scene.reset(); }));
        // The scene is already gone here, and the storage is taken out before the local file
        // object dies.
        Storage::CMainStorage::Instance()->RemoveStorage(&file);
    }
    return 0;
}
