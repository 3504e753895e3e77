// The start-up camera list: which cameras of the scene its lines name, and in what order.
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shore/VerdalmontApp.h"

#include "MemoryStorage.h"
#include "TestDevice.h"
#include "TestSupport.h"
#include "WaterTestScene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StartupCameras, TheListNamesCamerasLineByLineInNameOrder)
{
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    struct Case
    {
        const char* what;
        // False means that the file does not exist, which is silent; a file that exists but is
        // empty is reported in the log.
        bool listed;
        const char* list;
        std::vector<std::string> cameras;
        // Text the log must contain; nullptr demands that the log does not mention the list's file
        // at all.
        const char* logged;
    };
    // Each line is a pattern over object names. "Camera0[32]" gives 02 before 03, by name and not
    // by the order inside the brackets; "Camera0." then adds all three again, as repeats are kept.
    const Case cases[] = {
        {"no list", false, "", {}, nullptr},
        {"an empty list", true, "", {}, "Failed to open strings file name \"startup_cameras.txt\""},
        {"lines in file order, each line's cameras in name order, twice when two lines match",
         true,
         "Camera0[32]\r\nCamera0.\n",
         {"Camera02", "Camera03", "Camera01", "Camera02", "Camera03"},
         nullptr},
        {"an object that is no camera", true, "Rock01\nCamera01\n", {"Camera01"}, nullptr},
        {"a line that is no pattern",
         true,
         "Camera0[\nCamera03\n",
         {"Camera03"},
         "startup_cameras.txt: bad name pattern \"Camera0[\" skipped"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Scene scene(device);
        // Added out of name order, so that a result in name order cannot simply be the scene's own
        // order.
        for (const char* name : {"Camera03", "Camera01", "Camera02"})
            scene.AddObject(new Camera(name));
        scene.AddObject(WaterTestScene::Wall("Rock01", 0, 0, 0, 10, 10, 0xFF808080).release());
        TestStorage::MemoryFiles files;
        if (c.listed)
            files.files["startup_cameras.txt"] = c.list;
        // Marked after the scene is built, so that the log checks see only what is written from
        // the loading on.
        const std::size_t mark = LogMark();
        std::vector<std::string> names;
        for (Camera* camera : LoadStartupCameras(scene))
            names.push_back(camera->GetName());
        EXPECT_EQ(names, c.cameras);
        const std::string log = LogSince(mark);
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("startup_cameras.txt"), std::string::npos) << log;
    }
}
