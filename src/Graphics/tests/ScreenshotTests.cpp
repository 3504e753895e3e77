// Screenshots of the real front buffer, and their file names.
#include "Engine/Graphics/Screenshot.h"
#include "Engine/Utils/Log.h"
#include "TestDevice.h"

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace
{

// Drives Screenshot and FindScreenshotFileName through real files and checks the outcome from
// outside. The picture test draws four coloured quadrants, captures them and decodes the JPEG back
// into pixels; the naming tests create empty files and look at which number comes next. The
// expected names are built here by the helpers, so these have to follow the same folder, padding
// and suffix rules as the engine. Tests that write numbered files delete them again, since they
// lie in the user's pictures folder.
std::string PicturesFolder()
{
    // Both outcomes below end in a backslash, so callers append a file name directly. The FALSE
    // argument keeps the lookup from creating a folder that does not exist.
    char folder[MAX_PATH] = {};
    return SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE) ? std::string(folder) + "\\"
                                                                             : std::string("C:\\");
}

// A prefix no other run uses, so that numbering starts from an empty folder.
std::string UniquePrefix(const char* name)
{
    // The name is an argument of the format, not the format itself, so per-cent signs in it
    // survive. In process 1234, "Numbering" becomes "Numbering 1234".
    return FormatString("%s %lu", name, GetCurrentProcessId());
}

std::string NumberedName(const std::string& prefix, int number)
{
    // Only the suffix goes through the format; the prefix is joined on as text. %02i is a minimum
    // width: 1 gives "01" and 100 gives "100".
    return PicturesFolder() + prefix + FormatString(" Screenshot %02i.jpg", number);
}

void Touch(const std::string& path)
{
    // CREATE_ALWAYS empties a file that already exists, so touching the same path twice is fine.
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A fatal assertion needs a void function and leaves only this helper; the calling test
    // records the failure but runs on.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    CloseHandle(file);
}

// Pixels of a JPEG as 0x00RRGGBB, and its size.
bool LoadImagePixels(const char* path, UINT* width, UINT* height, std::vector<std::uint32_t>* pixels)
{
    D3DXIMAGE_INFO info;
    // The format is read from the file's contents, so another image format under a .jpg name is
    // rejected.
    if (FAILED(D3DXGetImageInfoFromFileA(path, &info)) || info.ImageFileFormat != D3DXIFF_JPG)
        return false;
    IDirect3DSurface9* surface = nullptr;
    // A scratch surface can be locked whatever formats the device supports, and X8R8G8B8 makes
    // each pixel one 32-bit word.
    if (FAILED(TestDevice::Get()->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_X8R8G8B8,
                                                              D3DPOOL_SCRATCH, &surface, nullptr)))
        return false;
    bool loaded = false;
    // The surface has the image's own size, so no filter is needed and the pixels arrive unscaled.
    if (SUCCEEDED(
            D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, path, nullptr, D3DX_FILTER_NONE, 0, nullptr)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            // Rows are packed without gaps here, while the locked rows lie Pitch bytes apart,
            // which can be more than width * 4. The mask drops the unused top byte, whose content
            // is undefined.
            pixels->resize(static_cast<std::size_t>(info.Width) * info.Height);
            for (UINT y = 0; y < info.Height; ++y)
                for (UINT x = 0; x < info.Width; ++x)
                    (*pixels)[y * info.Width + x] =
                        reinterpret_cast<const std::uint32_t*>(static_cast<const BYTE*>(locked.pBits) +
                                                               y * locked.Pitch)[x] &
                        0xFFFFFF;
            surface->UnlockRect();
            loaded = true;
        }
    }
    // Reached whether or not loading worked. The size is then set even on failure, so callers must
    // go by the return value.
    surface->Release();
    *width = info.Width;
    *height = info.Height;
    return loaded;
}

} // namespace

// The file is a JPEG of the screen, which the test window and its back buffer cover
// exactly; its quadrants have the colours drawn into them.
TEST(Screenshot, SavesTheDrawnPictureAsJpeg)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    const UINT w = TestDevice::Width();
    const UINT h = TestDevice::Height();
    const D3DCOLOR colours[4] = {0xFFE02020, 0xFF20E020, 0xFF2020E0, 0xFFE0E020};
    // A few frames, as the testing mode does, so that the window shows the picture.
    for (int frame = 0; frame < 3; ++frame)
    {
        device->BeginScene();
        for (int q = 0; q < 4; ++q)
        {
            // On a 640 by 480 target, q = 1 gives (320, 0)-(640, 240) and q = 2 gives (0,
            // 240)-(320, 480). The casts are needed because the products are unsigned and braces
            // forbid narrowing.
            const D3DRECT rect = {static_cast<LONG>((q % 2) * w / 2), static_cast<LONG>((q / 2) * h / 2),
                                  static_cast<LONG>((q % 2 + 1) * w / 2),
                                  static_cast<LONG>((q / 2 + 1) * h / 2)};
            device->Clear(1, &rect, D3DCLEAR_TARGET, colours[q], 1.0f, 0);
        }
        device->EndScene();
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        // Emptying the queue each frame lets the window handle its messages, which no other loop
        // does during the test.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }

    // A picture left by an earlier run must not let the test pass.
    DeleteFileA("capture.jpg");
    ASSERT_EQ(Screenshot(D3DADAPTER_DEFAULT, false, device, "Unused", "capture.jpg"), S_OK);
    UINT width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(LoadImagePixels("capture.jpg", &width, &height, &pixels));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    for (int q = 0; q < 4; ++q)
    {
        // Samples the middle of each quadrant, far from the edges where JPEG blurs the colours: at
        // 640 by 480, q = 3 reads (480, 360). The tolerance of 12 allows for the lossy
        // compression.
        const UINT x = (q % 2) * w / 2 + w / 4;
        const UINT y = (q / 2) * h / 2 + h / 4;
        EXPECT_TRUE(TestDevice::ColorNear(pixels[y * width + x], colours[q], 12))
            << "quadrant " << q << " is " << TestDevice::ColorText(pixels[y * width + x]);
    }
}

TEST(Screenshot, GivenNameIsOverwritten)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    // The file starts out empty, which is no JPEG, so the format check below passes only if it was
    // really replaced.
    Touch("overwritten.jpg");
    ASSERT_EQ(Screenshot(D3DADAPTER_DEFAULT, false, device, nullptr, "overwritten.jpg"), S_OK);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileA("overwritten.jpg", &info), D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
}

TEST(Screenshot, NumberingTakesTheFirstFreeNumber)
{
    const std::string prefix = UniquePrefix("Numbering");
    EXPECT_EQ(FindScreenshotFileName(prefix.c_str()), NumberedName(prefix, 1));
    Touch(NumberedName(prefix, 1));
    Touch(NumberedName(prefix, 2));
    EXPECT_EQ(FindScreenshotFileName(prefix.c_str()), NumberedName(prefix, 3));
    // Freeing a lower number shows that the search starts at 1 again and does not continue after
    // the highest number in use.
    DeleteFileA(NumberedName(prefix, 1).c_str());
    EXPECT_EQ(FindScreenshotFileName(prefix.c_str()), NumberedName(prefix, 1));
    DeleteFileA(NumberedName(prefix, 2).c_str());

    // Past 99 the numbers grow a digit; when all 999 are taken the last is reused.
    for (int i = 1; i <= 999; ++i)
        Touch(NumberedName(prefix, i));
    EXPECT_EQ(NumberedName(prefix, 100), PicturesFolder() + prefix + " Screenshot 100.jpg");
    EXPECT_EQ(FindScreenshotFileName(prefix.c_str()), NumberedName(prefix, 999));
    // A single gap in the middle must be found before the fallback to 999 applies.
    DeleteFileA(NumberedName(prefix, 500).c_str());
    EXPECT_EQ(FindScreenshotFileName(prefix.c_str()), NumberedName(prefix, 500));
    for (int i = 1; i <= 999; ++i)
        DeleteFileA(NumberedName(prefix, i).c_str());
}

// Names are text, never formats: per-cent signs and wildcards pass through as they are.
TEST(Screenshot, NamesWithFormatAndWildcardCharactersAreTakenLiterally)
{
    // Windows does not allow * and ? in file names, so this prefix is only compared as text and no
    // file is created with it.
    const std::string prefix = UniquePrefix("100% %s %n *?");
    const std::string expected = PicturesFolder() + prefix + " Screenshot 01.jpg";
    EXPECT_EQ(FindScreenshotFileName(prefix.c_str()), expected);
    // A file that a wildcard would match does not count as taken.
    const std::string plain = UniquePrefix("100% %s %n ab");
    // Differs from the prefix above only by "ab" in place of "*?", so a search that expanded
    // wildcards would find it and move on to 02.
    Touch(PicturesFolder() + plain + " Screenshot 01.jpg");
    EXPECT_EQ(FindScreenshotFileName(prefix.c_str()), expected);
    DeleteFileA((PicturesFolder() + plain + " Screenshot 01.jpg").c_str());
}

// A failed screenshot is a logged result, never an exception.
TEST(Screenshot, FailuresAreLoggedAndReturned)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    std::size_t mark = TestDevice::LogMark();
    HRESULT hr = S_OK;
    EXPECT_NO_THROW(hr = Screenshot(D3DADAPTER_DEFAULT, false, nullptr, "x", nullptr));
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_NE(TestDevice::LogSince(mark).find("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL."),
              std::string::npos);

    mark = TestDevice::LogMark();
    // The folder is missing, so creating the file fails; the %s in the path shows that the message
    // prints it unchanged.
    const char* path = "no such folder\\100% %s.jpg";
    EXPECT_NO_THROW(hr = Screenshot(D3DADAPTER_DEFAULT, false, device, nullptr, path));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(
        TestDevice::LogSince(mark).find("Function \"Screenshot\": The file \"no such folder\\100% %s.jpg\" "
                                        "could not be created."),
        std::string::npos)
        << TestDevice::LogSince(mark);
}
