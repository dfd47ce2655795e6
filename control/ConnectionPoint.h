#ifndef QUORVEL_CONTROL_CONNECTIONPOINT_H
#define QUORVEL_CONTROL_CONNECTIONPOINT_H

#include "control/ComBase.h"
#include "foundation/ThreadMutex.h"

#include <ocidl.h>

#include <vector>

// The connection point for IQuorvelEvents and the event proxy that fires
// through it.
//
// A sink is registered in the global interface table on the thread that
// advises it, so that a delivery thread calls it in the sink's own apartment:
// a script engine's sink lives on the host's apartment thread and is only
// ever called there, while that thread pumps messages. What is registered is
// a small forwarder living in that apartment, which notes while it runs that
// its thread is inside an event call, so that the container can tell when
// host code releases it from inside its own event.
//
// The connection point is its own COM object for QueryInterface (it answers
// IUnknown and IConnectionPoint) but lives inside its container: AddRef and
// Release go to the container's controlling unknown.
class CProxyIQuorvelEvents : public IConnectionPoint
{
public:
    // pOwner: the controlling unknown of the container, pContainer: the
    // container itself; neither is owned, both outlive the proxy.
    CProxyIQuorvelEvents(IUnknown* pOwner, IConnectionPointContainer* pContainer);
    virtual ~CProxyIQuorvelEvents();

    CProxyIQuorvelEvents(const CProxyIQuorvelEvents&) = delete;
    CProxyIQuorvelEvents& operator=(const CProxyIQuorvelEvents&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* pIID) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    STDMETHODIMP Unadvise(DWORD dwCookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

    // Call every sink, first entry to last, with DISPID 1 and one VT_BOOL
    // argument, or DISPID 2 and none. Sinks that fail are skipped; the
    // result is that of the last sink called (S_OK when there is none).
    // Called on a thread that has entered COM (the delivery thread).
    HRESULT Fire_OnConnectionAttemptCompleted(bool bConnectionSuccessful);
    HRESULT Fire_OnConnectionLost();

    // Stops a firing in progress before its next sink, and every later one.
    void CancelFiring();

    // Events carry the number of the connection that raised them. The
    // delivery thread names it before each firing; the host's thread names
    // the current connection when it closes or replaces one. A call that
    // reaches a sink's apartment only after its connection was superseded
    // (the host was busy replacing it while the call waited) is not passed
    // on to the sink.
    void SetFiringConnection(DWORD nConnection);
    void SetCurrentConnection(DWORD nConnection);
    bool IsFiringSuperseded() const;

    // The thread whose apartment the sink now being called lives in, 0 when
    // no call is in progress (seen from the delivery thread: the call may
    // still wait for that apartment).
    DWORD GetThreadOfSinkInCall() const;
    // The thread that is running a sink's handler right now, 0 when none.
    DWORD GetThreadInsideEventCall() const;

    // Drops every connection (the container is going away).
    void UnadviseAll();

private:
    friend class CmSinkForwarder;

    struct SmConnection
    {
        DWORD dwCookie;      // of the forwarder in the global interface table; 0: empty entry
        DWORD dwSinkCookie;  // of the sink itself, for enumeration
        DWORD dwHomeThread;  // the thread that advised the sink
    };

    HRESULT Fire(DISPID dispid, DISPPARAMS* pParams);
    IGlobalInterfaceTable* GetGlobalInterfaceTable();

    IUnknown* const m_pOwner;
    IConnectionPointContainer* const m_pContainer;
    // Guards the connections and the table pointer; never held while a sink
    // is being called.
    mutable NmThread::CmCriticalSection m_csConnections;
    std::vector<SmConnection> m_vecConnections;
    NmCom::CmComPtr<IGlobalInterfaceTable> m_pGit;
    volatile LONG m_nThreadOfSinkInCall;
    volatile LONG m_nThreadInsideEventCall;
    volatile LONG m_bCancelled;
    volatile LONG m_nFiringConnection;
    volatile LONG m_nCurrentConnection;
};

// The one reference an enumerated item holds: a connection point itself, or
// the sink of a connection.
inline IUnknown* GetEnumeratedUnknown(IConnectionPoint* pPoint)
{
    return pPoint;
}
inline IUnknown* GetEnumeratedUnknown(const CONNECTDATA& data)
{
    return data.pUnk;
}

// Enumerates a snapshot of items of type T through the enumerator interface
// IEnum (whose IID is *pIid), each item holding one reference.
template <class IEnum, class T, const IID* pIid> class CmEnumSnapshot : public IEnum
{
public:
    // Takes over one reference of every item.
    explicit CmEnumSnapshot(std::vector<T> vecItems, size_t nPos = 0);
    virtual ~CmEnumSnapshot();

    CmEnumSnapshot(const CmEnumSnapshot&) = delete;
    CmEnumSnapshot& operator=(const CmEnumSnapshot&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cItems, T* pItems, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cItems) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnum** ppEnum) override;

private:
    NmCom::CmRefCount m_nRefs;
    std::vector<T> m_vecItems;
    size_t m_nPos;
};

// Enumerates a fixed set of connection points.
typedef CmEnumSnapshot<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints> CmEnumConnectionPoints;
// Enumerates a snapshot of connections.
typedef CmEnumSnapshot<IEnumConnections, CONNECTDATA, &IID_IEnumConnections> CmEnumConnections;

#endif
