// The shipped tuning-values file: it loads through the program's own loader
// without a failing line, and it gives the shore scene the values it is tuned by.
#include "Engine/Tuning/TuningControl.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Shipped
{
    const char* name;
    float value;
};

// Values whose absence would leave a broken 0, and a sample of those the scene
// is tuned by, with the numbers the file must give.
const Shipped kShipped[] = {
    {"ControlledCamera.NearPlane", 55.f},
    {"ControlledCamera.FarPlane", 69000.f},
    {"Camera.Aspect_5_4.FOVScale", 1.f},
    {"Camera.Aspect_4_3.FOVScale", 1.f},
    {"Camera.Aspect_16_10.FOVScale", 1.f},
    {"Camera.Aspect_16_9.FOVScale", 1.f},
    {"Sounds.Ambient.MaxVolume", 100.f},
    {"Windowed", 0.f},
    {"MipMapNumber", 0.f},
    {"Camera.Control.MoveSpeed", 15.f},
    {"Camera.Control.CameraTunnelRadius", 20.f},
    {"Camera.Control.NextCameraRadius", 5000.f},
    {"Camera.Control.Noise.TranslationModifier.Strength.z", 120.f},
    {"Fog.LinearStart", 2000.f},
    {"Fog.LinearEnd", 13000.f},
    {"Fog.Mode", 2.f},
    {"Skybox.RotationSpeed", 0.001086f},
    {"Water.Bump.TexAnimFPS", 30.f},
    {"Wave.CoastMoveAmplitude", 32.f},
    {"Wave.CoastMoveSpeed", 0.8f},
    {"WavePieces.PositionOffsetYMin", 880.f},
    {"WavePieces.UseBackCycle", 1.f},
    {"Bottom01.DepthBias", -0.000008f},
    {"FoamPost.DepthBias", -0.000002f},
    {"Leaves.Leaves.WaveFrequency", 0.000389f},
    {"Leaves.Leaves.WaveDirX.W", 20.048f},
    {"LoadingColors.ProgressLineForeground.R", 1.f},
    {"Tuning.FontScale", 1.f},
};

} // namespace

TEST(ContentValues, TheShippedFileLoadsWithoutAFailingLine)
{
    TuningControl control;
    EXPECT_TRUE(control.Load());
    // The last line of the file was reached.
    EXPECT_TRUE(control.Exists("Sounds.Ambient.MaxVolume"));
}

TEST(ContentValues, TheSceneGetsItsShippedValues)
{
    TuningControl control;
    ASSERT_TRUE(control.Load());
    for (const Shipped& s : kShipped)
    {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(control.Exists(s.name));
        EXPECT_FLOAT_EQ(*control.GetValue(s.name), s.value);
    }
}
