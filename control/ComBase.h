#ifndef QUORVEL_CONTROL_COMBASE_H
#define QUORVEL_CONTROL_COMBASE_H

// Small reusable pieces for hand-written COM objects: an interlocked
// reference count, QueryInterface driven by a table, and an owning interface
// pointer.

#include <windows.h>
#include <ole2.h>

#include <cstddef>

namespace NmCom
{

class CmRefCount
{
public:
    explicit CmRefCount(LONG nInitial = 0)
        : m_nCount(nInitial)
    {
    }
    ULONG Increment() { return static_cast<ULONG>(InterlockedIncrement(&m_nCount)); }
    ULONG Decrement() { return static_cast<ULONG>(InterlockedDecrement(&m_nCount)); }
    LONG Get() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_nCount), 0, 0); }

private:
    volatile LONG m_nCount;
};

// One row of a QueryInterface table: the interface and the offset of its
// vtable pointer inside the object. A table ends with a null IID pointer.
struct SmInterfaceEntry
{
    const IID* pIid;
    std::ptrdiff_t nOffset;
};

// Offset of interface I inside class C, reached through the base V (which
// derives from I) when I is an ambiguous base.
template <class C, class V, class I = V> std::ptrdiff_t InterfaceOffset()
{
    // Any aligned non-null address serves for the pointer arithmetic.
    C* pObject = reinterpret_cast<C*>(static_cast<std::ptrdiff_t>(0x1000));
    I* pInterface = static_cast<I*>(static_cast<V*>(pObject));
    return reinterpret_cast<char*>(pInterface) - reinterpret_cast<char*>(pObject);
}

// Looks riid up in the table (IID_IUnknown answers the first row); on success
// stores the interface, AddRefs it and returns S_OK.
HRESULT QueryInterfaceFromTable(void* pObject, const SmInterfaceEntry* pTable, REFIID riid, void** ppvObject);

// Owns one reference to an interface.
template <class T> class CmComPtr
{
public:
    CmComPtr()
        : m_p(nullptr)
    {
    }
    CmComPtr(T* p)
        : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CmComPtr(const CmComPtr& other)
        : CmComPtr(other.m_p)
    {
    }
    ~CmComPtr() { Release(); }
    CmComPtr& operator=(const CmComPtr& other)
    {
        if (other.m_p)
            other.m_p->AddRef();
        Release();
        m_p = other.m_p;
        return *this;
    }

    void Release()
    {
        if (m_p)
        {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    // Adopts a reference that the caller already holds.
    void Attach(T* p)
    {
        Release();
        m_p = p;
    }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T** operator&()
    {
        Release();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Hands out an AddRef'ed copy; E_POINTER for a null destination.
    HRESULT CopyTo(T** pp) const
    {
        if (!pp)
            return E_POINTER;
        *pp = m_p;
        if (m_p)
            m_p->AddRef();
        return S_OK;
    }

private:
    T* m_p;
};

}  // namespace NmCom

#endif
