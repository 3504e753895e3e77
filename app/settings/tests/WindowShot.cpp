/*
 * Copies a rectangle of the screen into 32-bit pixel words and encodes such words as a PNG file.
 * ReadScreen lets GDI draw into a bitmap whose memory it can read, then returns a copy that needs
 * no GDI object. WritePng passes that copy to the Windows Imaging Component. An empty rectangle
 * gives an empty picture, which WritePng refuses.
 */
#include "WindowShot.h"

#include <wincodec.h>

ScreenPixels ReadScreen(const RECT& rect)
{
    ScreenPixels pixels;
    pixels.width = rect.right - rect.left;
    pixels.height = rect.bottom - rect.top;
    if (pixels.width <= 0 || pixels.height <= 0)
        return ScreenPixels();
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = pixels.width;
    // A negative height makes the rows run from the top down.
    info.bmiHeader.biHeight = -pixels.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, pixels.width, pixels.height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch its calls; the copy must be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    const auto* source = static_cast<const std::uint32_t*>(bits);
    pixels.data.assign(source, source + static_cast<std::size_t>(pixels.width) * pixels.height);
    // The top byte carries no colour, so it is cleared to let equal colours compare equal.
    for (std::uint32_t& pixel : pixels.data)
        pixel &= 0x00FFFFFFu;
    // A bitmap must be out of the device context before it is deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

namespace
{
// Releases a COM interface at the end of its scope.
template <class T> struct Com
{
    T* p = nullptr;
    ~Com()
    {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
    // For output parameters; use it only while the pointer is null, because nothing held is
    // released first.
    T** operator&() { return &p; }
};
} // namespace

bool WritePng(const std::string& path, const ScreenPixels& pixels)
{
    if (pixels.width <= 0 || pixels.height <= 0)
        return false;
    // The test thread may already be in an apartment; only a call that entered one
    // leaves it again.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Declared outside the block, whose end releases the interfaces before CoUninitialize runs.
    bool written = false;
    {
        // Windows' own PNG encoder (the one Direct3D's picture saving uses), so the
        // settings tests need no device to keep a picture.
        Com<IWICImagingFactory> factory;
        Com<IWICStream> stream;
        Com<IWICBitmapEncoder> encoder;
        Com<IWICBitmapFrameEncode> frame;
        // The length includes the terminating null, so 0 means failure.
        const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
        // 0x00RRGGBB words are the bytes B, G, R, unused: WIC's 32-bit BGR.
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
        const UINT stride = static_cast<UINT>(pixels.width) * 4;
        // The chain stops at the first failure, and its order is required: size and format before
        // the pixels, the frame's commit before the encoder's. SetPixelFormat may put another
        // format in `format`, hence the comparison after it.
        written =
            length > 0 &&
            SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
            SUCCEEDED(factory->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE)) &&
            SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
            SUCCEEDED(frame->SetSize(static_cast<UINT>(pixels.width), static_cast<UINT>(pixels.height))) &&
            SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat32bppBGR) &&
            SUCCEEDED(frame->WritePixels(
                static_cast<UINT>(pixels.height), stride, stride * static_cast<UINT>(pixels.height),
                reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(pixels.data.data())))) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    // S_FALSE, for a thread already initialized, also counts as success and needs its matching
    // call.
    if (SUCCEEDED(com))
        CoUninitialize();
    return written;
}
