// Intrusive reference count of shared engine objects (meshes, managed textures).
#pragma once

class RefCounter
{
public:
    RefCounter() = default;
    // A copy is a new object: it starts without holders.
    RefCounter(const RefCounter&) : m_RefCount(0) {}
    RefCounter& operator=(const RefCounter&) { return *this; }
    virtual ~RefCounter() = default;

    // A holder that stores a pointer takes a reference...
    void AddRef() { ++m_RefCount; }
    // ...and gives it back when it lets go; the last one deletes the object.
    void Release()
    {
        if (--m_RefCount == 0)
            delete this;
    }
    int GetRefCount() const { return m_RefCount; }

private:
    int m_RefCount = 0;
};
