#pragma once
// A reference-counted owning handle for objects shared between threads (the
// packets and the frames that carry them). The count is an atomic on the heap;
// the last handle to let go deletes the object through its virtual destructor,
// and the count. A null handle has no count.

#include <atomic>
#include <utility>

template <class T> class CmSharedPtr
{
public:
    // Takes ownership with a count of 1. When the count cannot be made the
    // object is deleted and the exception goes on.
    explicit CmSharedPtr(T* pObject = nullptr)
        : m_pnCount(nullptr),
          m_pObject(pObject)
    {
        if (pObject == nullptr)
            return;
        try
        {
            m_pnCount = new std::atomic<long>(1);
        }
        catch (...)
        {
            delete pObject;
            throw;
        }
    }

    CmSharedPtr(const CmSharedPtr& other) noexcept
        : m_pnCount(other.m_pnCount),
          m_pObject(other.m_pObject)
    {
        AddReference();
    }

    // Takes over the other's share; the other is left empty (null, no count).
    CmSharedPtr(CmSharedPtr&& other) noexcept
        : m_pnCount(other.m_pnCount),
          m_pObject(other.m_pObject)
    {
        other.m_pnCount = nullptr;
        other.m_pObject = nullptr;
    }

    ~CmSharedPtr() { Release(); }

    CmSharedPtr& operator=(const CmSharedPtr& other) noexcept
    {
        // Take the new share before dropping the old one, so self-assignment and
        // assignment between handles of one object are safe.
        CmSharedPtr copy(other);
        Swap(copy);
        return *this;
    }

    CmSharedPtr& operator=(CmSharedPtr&& other) noexcept
    {
        CmSharedPtr taken(std::move(other));
        Swap(taken);
        return *this;
    }

    T* Get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    bool IsNull() const { return m_pObject == nullptr; }

    // Drops this handle's share and becomes null.
    void Reset()
    {
        Release();
        m_pnCount = nullptr;
        m_pObject = nullptr;
    }

private:
    void Swap(CmSharedPtr& other) noexcept
    {
        std::swap(m_pnCount, other.m_pnCount);
        std::swap(m_pObject, other.m_pObject);
    }

    void AddReference() noexcept
    {
        // A new share comes from one already held, so nothing can see the count
        // reach 0 meanwhile: no ordering is needed.
        if (m_pnCount != nullptr)
            m_pnCount->fetch_add(1, std::memory_order_relaxed);
    }

    void Release()
    {
        if (m_pnCount == nullptr)
            return;
        // Every handle's writes to the object happen before the last one deletes
        // it.
        if (m_pnCount->fetch_sub(1, std::memory_order_acq_rel) == 1)
            Delete(m_pnCount, m_pObject);
    }

    // Out of line: once several handles' releases are inlined into one
    // function, the compiler cannot know that only the last of them reaches
    // here, and warned that the others' decrements may touch the freed count.
    [[gnu::noinline]] static void Delete(std::atomic<long>* pnCount, T* pObject)
    {
        delete pnCount;
        delete pObject;
    }

    std::atomic<long>* m_pnCount;
    T* m_pObject;
};
