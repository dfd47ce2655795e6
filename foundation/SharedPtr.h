#pragma once
// A reference-counted owning handle for objects shared between threads (the
// packets and the frames that carry them). The count lives on the heap beside
// a heap critical section that guards it; the last handle to let go deletes
// the object through its virtual destructor, the count and the lock.

#include <utility>

#include "foundation/ThreadMutex.h"

template <class T>
class CmSharedPtr {
 public:
  // Takes ownership with a count of 1; a null pointer gets its count and lock
  // as well.
  explicit CmSharedPtr(T* pObject = nullptr)
      : m_pnCount(new long(1)), m_pObject(pObject), m_pLock(nullptr) {
    try {
      m_pLock = new NmThread::CmCriticalSection();
    } catch (...) {
      delete m_pnCount;
      delete pObject;
      throw;
    }
  }

  CmSharedPtr(const CmSharedPtr& other)
      : m_pnCount(other.m_pnCount), m_pObject(other.m_pObject), m_pLock(other.m_pLock) {
    AddReference();
  }

  // Takes over the other's share; the other is left empty (null, no count).
  CmSharedPtr(CmSharedPtr&& other) noexcept
      : m_pnCount(other.m_pnCount), m_pObject(other.m_pObject), m_pLock(other.m_pLock) {
    other.m_pnCount = nullptr;
    other.m_pObject = nullptr;
    other.m_pLock = nullptr;
  }

  ~CmSharedPtr() { Release(); }

  CmSharedPtr& operator=(const CmSharedPtr& other) {
    // Take the new share before dropping the old one, so self-assignment and
    // assignment between handles of one object are safe.
    CmSharedPtr copy(other);
    Swap(copy);
    return *this;
  }

  CmSharedPtr& operator=(CmSharedPtr&& other) noexcept {
    CmSharedPtr taken(std::move(other));
    Swap(taken);
    return *this;
  }

  T* Get() const { return m_pObject; }
  T* operator->() const { return m_pObject; }
  T& operator*() const { return *m_pObject; }
  bool IsNull() const { return m_pObject == nullptr; }

  // Drops this handle's share and becomes null.
  void Reset() {
    Release();
    m_pnCount = nullptr;
    m_pObject = nullptr;
    m_pLock = nullptr;
  }

 private:
  void Swap(CmSharedPtr& other) noexcept {
    std::swap(m_pnCount, other.m_pnCount);
    std::swap(m_pObject, other.m_pObject);
    std::swap(m_pLock, other.m_pLock);
  }

  void AddReference() {
    if (m_pnCount == nullptr) return;
    NmThread::CmAutoLock lock(*m_pLock);
    ++*m_pnCount;
  }

  void Release() {
    if (m_pnCount == nullptr) return;
    bool bLast;
    {
      NmThread::CmAutoLock lock(*m_pLock);
      bLast = --*m_pnCount == 0;
    }
    if (bLast) {
      delete m_pnCount;
      delete m_pObject;
      delete m_pLock;
    }
  }

  long* m_pnCount;
  T* m_pObject;
  NmThread::CmCriticalSection* m_pLock;
};
