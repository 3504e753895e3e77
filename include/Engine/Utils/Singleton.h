// Class-wide instance of a type, created on first use and deleted on request.
#pragma once

template <class T> class singleton
{
public:
    static T* Instance()
    {
        if (!s_pInstance)
            s_pInstance = new T();
        return s_pInstance;
    }

    // Takes the instance out of its global first, so that its destructor sees none.
    static void DestroyInstance()
    {
        T* instance = s_pInstance;
        s_pInstance = nullptr;
        delete instance;
    }

    static bool HasInstance() { return s_pInstance != nullptr; }

protected:
    singleton() = default;
    ~singleton() = default;

private:
    static inline T* s_pInstance = nullptr;
};
