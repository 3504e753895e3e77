// Exposes an engine class T to Lua: the global named T::className is the methods
// table (calling it, or its field "new", constructs an instance); instances are full
// userdata that own their object, carry a table of script fields and are destroyed by
// the collector. Methods are T's member functions listed in T::methods; each sees only
// its own arguments (indices 1..n) and returns the number of results it pushed.
//
// C++ exceptions never cross into Lua: a method that throws is logged and answers no
// result. The only Lua errors raised here are the type error of Check (a value that is
// not an instance of the class) and "C stack overflow" for calls nested too deeply;
// errors raised inside a method (by a script it called back) go on unchanged. A method
// that spent the script's instruction budget on work done for it (LuaChargeWork) ends
// the script's run when it returns.
#pragma once

#include "Engine/LuaSandbox/LuaSandbox.h"
#include "Engine/Utils/Log.h"

#include <lua.hpp>

#include <exception>
#include <type_traits>

// What any engine call costs a script's instruction budget besides the work it charges
// itself: the call, its argument checks and its results.
constexpr long long kLuaStepsPerEngineCall = 100;

template <class T> struct LuaMethodEntry
{
    const char* name;
    int (T::*method)(lua_State*);
};

// The userdata of one instance. The object pointer is null once engine code has taken
// the object away from its script (Detach).
struct LuaObjectHandle
{
    void* object;
    int instanceRef;
    // False for an engine-owned object lent to scripts (PushBorrowed).
    bool owned;
};

template <class T> class LuaClass
{
public:
    static void Register(lua_State* L)
    {
        lua_newtable(L);
        const int methods = lua_gettop(L);
        luaL_newmetatable(L, T::className);
        const int metatable = lua_gettop(L);
        lua_pushvalue(L, methods);
        lua_setfield(L, LUA_GLOBALSINDEX, T::className);
        SetField(L, metatable, "__metatable", methods);
        lua_pushcfunction(L, Index);
        lua_setfield(L, metatable, "__index");
        lua_pushcfunction(L, NewIndex);
        lua_setfield(L, metatable, "__newindex");
        lua_pushcfunction(L, ToString);
        lua_setfield(L, metatable, "__tostring");
        lua_pushcfunction(L, Collect);
        lua_setfield(L, metatable, "__gc");
        lua_newtable(L);
        lua_pushcfunction(L, New);
        lua_pushvalue(L, -1);
        lua_setfield(L, methods, "new");
        lua_setfield(L, -2, "__call");
        lua_setmetatable(L, methods);
        for (const LuaMethodEntry<T>* entry = T::methods; entry->name; ++entry)
        {
            lua_pushlightuserdata(L, const_cast<LuaMethodEntry<T>*>(entry));
            lua_pushvalue(L, -1);
            lua_pushcclosure(L, Invoke, 1);
            lua_pushcclosure(L, Thunk, 2);
            lua_setfield(L, methods, entry->name);
        }
        lua_pop(L, 2);
    }

    // The object of the instance at `index`; raises the type error for anything else.
    static T* Check(lua_State* L, int index)
    {
        LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(luaL_checkudata(L, index, T::className));
        return static_cast<T*>(handle->object);
    }

    // The same without raising: null for anything that is not a live instance.
    static T* Test(lua_State* L, int index)
    {
        LuaObjectHandle* handle = TestHandle(L, index);
        return handle ? static_cast<T*>(handle->object) : nullptr;
    }

    static LuaObjectHandle* TestHandle(lua_State* L, int index)
    {
        void* data = lua_touserdata(L, index);
        if (!data || !lua_getmetatable(L, index))
            return nullptr;
        luaL_getmetatable(L, T::className);
        const bool same = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        return same ? static_cast<LuaObjectHandle*>(data) : nullptr;
    }

    // Takes the object away from the instance at `index` (engine code is about to
    // delete it): the userdata loses its metatable, so its methods are gone and the
    // collector destroys nothing. The stack is unchanged.
    static void Detach(lua_State* L, int index)
    {
        if (LuaObjectHandle* handle = TestHandle(L, index))
        {
            handle->object = nullptr;
            luaL_unref(L, LUA_REGISTRYINDEX, handle->instanceRef);
            handle->instanceRef = LUA_NOREF;
            lua_pushnil(L);
            lua_setmetatable(L, index < 0 ? index - 1 : index);
        }
    }

    // Pushes an instance for an object the engine owns and outlives the state's use
    // of it: the collector never destroys it.
    static void PushBorrowed(lua_State* L, T* object)
    {
        LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(lua_newuserdata(L, sizeof(LuaObjectHandle)));
        handle->object = object;
        handle->instanceRef = LUA_NOREF;
        handle->owned = false;
        luaL_getmetatable(L, T::className);
        lua_setmetatable(L, -2);
        lua_newtable(L);
        handle->instanceRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    // What one constructed object is charged: itself and what it allocates at once.
    static constexpr std::size_t kBytes = sizeof(T) + 1024;

private:
    static void SetField(lua_State* L, int table, const char* key, int valueIndex)
    {
        lua_pushstring(L, key);
        lua_pushvalue(L, valueIndex);
        lua_settable(L, table);
    }

    static T* Create(lua_State* L)
    {
        if constexpr (std::is_constructible_v<T, lua_State*>)
            return new T(L);
        else
        {
            (void)L;
            return new T();
        }
    }

    static int New(lua_State* L)
    {
        // Called through __call the methods table comes first; construction reads no
        // arguments.
        lua_settop(L, 0);
        // The object lives outside the state, far larger than its userdata: its bytes
        // count against the script's engine memory until the collector frees it.
        if (!LuaChargeEngineMemory(L, kBytes))
        {
            LogPrint(&g_Log, "Error: constructing %s refused: the script's engine memory is spent.\n",
                     T::className);
            lua_pushnil(L);
            return 1;
        }
        T* object = nullptr;
        try
        {
            object = Create(L);
        }
        catch (const std::exception& error)
        {
            LogPrint(&g_Log, "Error: constructing %s failed: %s\n", T::className, error.what());
        }
        if (!object)
        {
            LuaReturnEngineMemory(L, kBytes);
            lua_pushnil(L);
            return 1;
        }
        LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(lua_newuserdata(L, sizeof(LuaObjectHandle)));
        handle->object = object;
        handle->instanceRef = LUA_NOREF;
        handle->owned = true;
        luaL_getmetatable(L, T::className);
        lua_setmetatable(L, -2);
        lua_newtable(L);
        handle->instanceRef = luaL_ref(L, LUA_REGISTRYINDEX);
        return 1;
    }

    static int Thunk(lua_State* L)
    {
        T* object = Check(L, 1);
        const auto* entry = static_cast<const LuaMethodEntry<T>*>(lua_touserdata(L, lua_upvalueindex(1)));
        if (!object)
        {
            LogPrint(&g_Log, "Error: %s:%s called on an object that no longer exists.\n", T::className,
                     entry->name);
            return 0;
        }
        // Methods call back into scripts (constructors, metamethods of the globals
        // they read): one C level each. The method runs inside a protected call, so
        // that its level is given back on every way out, a raised error included (a
        // script catching errors of engine calls with pcall would otherwise use up the
        // levels); the error then goes on unchanged.
        if (!LuaChargeWork(L, kLuaStepsPerEngineCall))
            LuaRaiseWhenOutOfTime(L);
        if (!LuaEnterCLevel())
            return luaL_error(L, "C stack overflow");
        // The instance stays at index 1, out of the collector's reach, while the
        // method sees only its own arguments.
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_insert(L, 2);
        lua_pushlightuserdata(L, object);
        lua_insert(L, 3);
        const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0);
        LuaLeaveCLevel();
        if (status != 0)
            return lua_error(L);
        // Work the method charged to the script may have spent its budget: the run
        // ends here, where no C++ object lives.
        LuaRaiseWhenOutOfTime(L);
        return lua_gettop(L) - 1;
    }

    static int Invoke(lua_State* L)
    {
        T* object = static_cast<T*>(lua_touserdata(L, 1));
        lua_remove(L, 1);
        return Call(L, object, static_cast<const LuaMethodEntry<T>*>(lua_touserdata(L, lua_upvalueindex(1))));
    }

    // A frame of its own, so that no C++ object lives where a Lua error unwinds.
    static int Call(lua_State* L, T* object, const LuaMethodEntry<T>* entry)
    {
        const int top = lua_gettop(L);
        try
        {
            return (object->*(entry->method))(L);
        }
        catch (const std::exception& error)
        {
            LogPrint(&g_Log, "Error: %s:%s failed: %s\n", T::className, entry->name, error.what());
        }
        lua_settop(L, top < lua_gettop(L) ? top : lua_gettop(L));
        return 0;
    }

    static int Index(lua_State* L)
    {
        // The methods table sits in the metatable under "__metatable" (one per state).
        LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(lua_touserdata(L, 1));
        if (!lua_getmetatable(L, 1))
            lua_newtable(L);
        lua_getfield(L, -1, "__metatable");
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_newtable(L);
        }
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        if (!lua_isnil(L, -1) || !handle)
            return 1;
        lua_pop(L, 3);
        lua_rawgeti(L, LUA_REGISTRYINDEX, handle->instanceRef);
        if (!lua_istable(L, -1))
        {
            lua_pushnil(L);
            return 1;
        }
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        return 1;
    }

    static int NewIndex(lua_State* L)
    {
        LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(lua_touserdata(L, 1));
        if (handle)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, handle->instanceRef);
            if (lua_istable(L, -1))
            {
                lua_pushvalue(L, 2);
                lua_pushvalue(L, 3);
                lua_settable(L, -3);
            }
        }
        lua_settop(L, 0);
        return 0;
    }

    static int ToString(lua_State* L)
    {
        LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(lua_touserdata(L, 1));
        lua_pushfstring(L, "%s (%p)", T::className, handle ? handle->object : nullptr);
        return 1;
    }

    static int Collect(lua_State* L)
    {
        LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(lua_touserdata(L, 1));
        if (!handle)
            return 0;
        luaL_unref(L, LUA_REGISTRYINDEX, handle->instanceRef);
        T* object = static_cast<T*>(handle->object);
        handle->object = nullptr;
        if (handle->owned && object)
        {
            delete object;
            LuaReturnEngineMemory(L, kBytes);
        }
        return 0;
    }
};
