/*
 * Supplies the effect tests with embedded resources, a single Direct3D device and its pixels, and
 * a small Lua host that expands script blocks. Expand runs the blocks of one text in one Lua
 * state, and the functions it registers there reach the current call through g_Expansion. Modules
 * that a script requires come from the same resources that ReadResource reads. The device is made
 * on the first request and the outcome, good or bad, is kept.
 */
#include "ContentSupport.h"

#include "TestDevice.h"

#include <cctype>
#include <map>
#include <set>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

namespace
{

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR out)
{
    // A resource can be identified by a number packed into the pointer; reading that as a string
    // would access an invalid address.
    if (!IS_INTRESOURCE(name))
        reinterpret_cast<std::vector<std::string>*>(out)->push_back(name);
    return TRUE;
}

} // namespace

std::vector<std::string> ResourceNames()
{
    std::vector<std::string> names;
    EnumResourceNamesA(nullptr, MAKEINTRESOURCEA(10) /* RT_RCDATA */, CollectName,
                       reinterpret_cast<LONG_PTR>(&names));
    return names;
}

bool ReadResource(const std::string& name, std::string& text)
{
    HRSRC found = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return false;
    // Resource data has no terminating zero, so the length has to come from the resource itself.
    // When the resource is not found, the function returns earlier and leaves text untouched.
    text.assign(static_cast<const char*>(data), SizeofResource(nullptr, found));
    return true;
}

namespace
{

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

IDirect3DDevice9* Device()
{
    static IDirect3DDevice9* device = nullptr;
    static bool tried = false;
    // A failed attempt is remembered too: later calls return null at once instead of registering
    // the class and creating a window again.
    if (tried)
        return device;
    tried = true;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "EffectContentTestWindow";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Effects", WS_POPUP, 0, 0, kSize, kSize,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !d3d)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = kSize;
    parameters.BackBufferHeight = kSize;
    parameters.hDeviceWindow = window;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        device = nullptr;
    TestDevice::EndAfterTheLastTest(device, window);
    return device;
}

// Copies render target 0 into system memory, where it can be locked. The copy must match the
// target's size and format, so this works for the kSize square X8R8G8B8 back buffer made by
// Device. Read before Present, since the discard swap effect leaves the contents undefined
// afterwards. Any failing step yields an empty vector; otherwise pixel (3, 2) is at index 2 * 64 +
// 3 = 131.
std::vector<std::uint32_t> ReadBackBuffer(IDirect3DDevice9* device, const std::string& pngName)
{
    std::vector<std::uint32_t> pixels;
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(0, &backBuffer)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(backBuffer, copy)))
    {
        if (!pngName.empty())
            D3DXSaveSurfaceToFileA(pngName.c_str(), D3DXIFF_PNG, copy, nullptr, nullptr);
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            for (UINT y = 0; y < kSize; ++y)
            {
                // Rows are Pitch bytes apart, which may be more than the width times four.
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
                // The top byte of an X8R8G8B8 pixel carries no defined value, so it is masked off
                // to make comparisons dependable.
                for (UINT x = 0; x < kSize; ++x)
                    pixels.push_back(row[x] & 0xFFFFFFu);
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    if (backBuffer)
        backBuffer->Release();
    return pixels;
}

// The texture has one mip level and the caller must release it. Null means that creation failed.
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, UINT size,
                               const std::function<D3DCOLOR(UINT, UINT)>& texel)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)))
    {
        for (UINT y = 0; y < size; ++y)
        {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < size; ++x)
                row[x] = texel(x, y);
        }
        texture->UnlockRect(0);
    }
    return texture;
}

// The renderer's own Lua host does this for materials; here a minimal host runs the same
// blocks in a state with the same libraries, so that the content is checked on its own.

namespace
{

// State of one Expand call. The variables stay owned by the caller, output is cleared before each
// block, and required lasts for the whole text.
struct Expansion
{
    const std::map<std::string, int>* variables = nullptr;
    std::string output;
    std::set<std::string> required;
    std::vector<std::string> errors;
};

// Lua calls the registered functions with nothing but its state, so they find the current
// expansion here. It is set only while Expand runs, which therefore must not be nested or run on
// two threads.
Expansion* g_Expansion = nullptr;

int LuaPrint(lua_State* state)
{
    for (int i = 1; i <= lua_gettop(state); ++i)
    {
        // lua_isstring accepts numbers as well. The arguments are joined without separators or a
        // newline, so print("oT", 2) adds "oT2"; a nil or a table raises an error.
        if (!lua_isstring(state, i))
            return luaL_error(state, "incorrect argument");
        g_Expansion->output += lua_tostring(state, i);
    }
    return 0;
}

int LuaRequire(lua_State* state)
{
    const std::string name = Upper(luaL_checkstring(state, 1)) + ".LUA";
    // The name is recorded before the module runs, so modules that require each other do not
    // recurse forever. A repeated require does nothing, as the module's globals are still in the
    // state.
    if (!g_Expansion->required.insert(name).second)
        return 0;
    std::string text;
    if (!ReadResource(name, text))
        return luaL_error(state, "no module %s", name.c_str());
    // Either failure leaves its message on top of the stack, and lua_error passes that on to the
    // block.
    if (luaL_loadbuffer(state, text.data(), text.size(), name.c_str()) != 0 || lua_pcall(state, 0, 0, 0) != 0)
        return lua_error(state);
    return 0;
}

int LuaVariable(lua_State* state)
{
    // An __index function receives the table and then the key. A key that is neither a string nor
    // a number gives null here and reads as 0, like an unknown name.
    const char* key = lua_tostring(state, 2);
    auto found = key ? g_Expansion->variables->find(key) : g_Expansion->variables->end();
    lua_pushnumber(state, found == g_Expansion->variables->end() ? 0 : found->second);
    return 1;
}

} // namespace

std::string Expand(const std::string& text, const std::map<std::string, int>& variables,
                   std::vector<std::string>& errors)
{
    Expansion expansion;
    expansion.variables = &variables;
    g_Expansion = &expansion;
    lua_State* state = luaL_newstate();
    const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_math, luaopen_string};
    for (lua_CFunction open : libraries)
    {
        lua_pushcfunction(state, open);
        lua_call(state, 0, 0);
    }
    // These are registered after the base library, whose own print would otherwise replace the one
    // that collects output.
    lua_register(state, "print", LuaPrint);
    lua_register(state, "require", LuaRequire);
    lua_newtable(state);
    // The second table is the metatable of the first. Variable itself stays empty, so each read of
    // a field falls through to LuaVariable.
    lua_newtable(state);
    lua_pushcfunction(state, LuaVariable);
    lua_setfield(state, -2, "__index");
    lua_setmetatable(state, -2);
    lua_setglobal(state, "Variable");

    std::string result;
    std::size_t pos = 0;
    for (;;)
    {
        const std::size_t open = text.find("<lua>", pos);
        const std::size_t close = open == std::string::npos ? open : text.find("</lua>", open);
        // Without a further complete block the rest is copied as it stands, including an opening
        // tag that is never closed.
        if (close == std::string::npos)
            break;
        result.append(text, pos, open - pos);
        // The tags are 5 and 6 characters long. In "a<lua>print(1)</lua>b" open is 1 and close is
        // 14, so the block is the 8 characters from 6, pos moves to 20 and the result is "a1b".
        const std::string block = text.substr(open + 5, close - open - 5);
        expansion.output.clear();
        if (luaL_loadbuffer(state, block.data(), block.size(), "block") != 0 ||
            lua_pcall(state, 0, 0, 0) != 0)
        {
            // An error does not stop the expansion: whatever the block printed before failing is
            // kept and the next block runs. Popping the message keeps the stack level.
            errors.push_back(std::string(lua_tostring(state, -1)) + " in block: " + block);
            lua_pop(state, 1);
        }
        result += expansion.output;
        pos = close + 6;
    }
    result.append(text, pos, std::string::npos);
    lua_close(state);
    g_Expansion = nullptr;
    return result;
}
