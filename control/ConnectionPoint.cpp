/*
 * Delivers events to connected sinks through the global interface table and supplies the
 * enumerators that list them. Advise registers two entries per sink, a forwarder for calls and the
 * sink itself for enumeration, and keeps both cookies in a slot; Unadvise empties the slot and
 * revokes both. Fire copies the slots under the lock, then unmarshals and invokes the forwarders
 * outside it, where superseded events are dropped before the real sink is called. The firing and
 * current connection numbers, the cancel flag and the two thread ids are shared between threads
 * through interlocked operations, not the lock.
 */
#include "control/ConnectionPoint.h"

#include "control/QuorvelGuids.h"
#include "control/QuorvelModule.h"

#include <new>
#include <utility>

// Stands for one sink in the global interface table and calls it in the
// sink's apartment; only Invoke is ever used.
class CmSinkForwarder : public IDispatch
{
public:
    CmSinkForwarder(IDispatch* pSink, CProxyIQuorvelEvents* pProxy)
        : m_pSink(pSink),
          m_pProxy(pProxy)
    {
        // The global interface table can keep a forwarder after Advise has returned, so each one
        // holds a module lock until its destructor.
        g_module.Lock();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override
    {
        static const NmCom::SmInterfaceEntry INTERFACES[] = {
            {&IID_IDispatch, NmCom::InterfaceOffset<CmSinkForwarder, IDispatch>()},
            {nullptr, 0},
        };
        return NmCom::QueryInterfaceFromTable(this, INTERFACES, riid, ppvObject);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_nRefs.Increment(); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG nRefs = m_nRefs.Decrement();
        if (nRefs == 0)
            delete this;
        return nRefs;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return m_pSink->GetTypeInfoCount(pctinfo); }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override
    {
        return m_pSink->GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        return m_pSink->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        // The proxy outlives every call: its container ends event delivery
        // before it goes. Checked here, in the sink's apartment, where the
        // host replaces its connection: an event that waited for this
        // apartment while that happened is the old connection's.
        if (m_pProxy->IsFiringSuperseded())
            return S_OK;
        // The previous value is saved and put back rather than zeroed, so that a nested call on
        // the same thread does not erase the outer one's mark: 0 becomes 100, an inner call stores
        // 100 and restores 100, and the outer call restores 0.
        const LONG nOuter =
            InterlockedExchange(&m_pProxy->m_nThreadInsideEventCall, static_cast<LONG>(GetCurrentThreadId()));
        const HRESULT hr =
            m_pSink->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
        InterlockedExchange(&m_pProxy->m_nThreadInsideEventCall, nOuter);
        return hr;
    }

private:
    virtual ~CmSinkForwarder() { g_module.Unlock(); }

    NmCom::CmRefCount m_nRefs;
    NmCom::CmComPtr<IDispatch> m_pSink;
    CProxyIQuorvelEvents* const m_pProxy;
};

CProxyIQuorvelEvents::CProxyIQuorvelEvents(IUnknown* pOwner, IConnectionPointContainer* pContainer)
    : m_pOwner(pOwner),
      m_pContainer(pContainer),
      m_nThreadOfSinkInCall(0),
      m_nThreadInsideEventCall(0),
      m_bCancelled(0),
      m_nFiringConnection(0),
      m_nCurrentConnection(0)
{
}

CProxyIQuorvelEvents::~CProxyIQuorvelEvents()
{
    UnadviseAll();
}

STDMETHODIMP CProxyIQuorvelEvents::QueryInterface(REFIID riid, void** ppvObject)
{
    static const NmCom::SmInterfaceEntry INTERFACES[] = {
        {&IID_IConnectionPoint, NmCom::InterfaceOffset<CProxyIQuorvelEvents, IConnectionPoint>()},
        {nullptr, 0},
    };
    return NmCom::QueryInterfaceFromTable(this, INTERFACES, riid, ppvObject);
}

STDMETHODIMP_(ULONG) CProxyIQuorvelEvents::AddRef()
{
    return m_pOwner->AddRef();
}

STDMETHODIMP_(ULONG) CProxyIQuorvelEvents::Release()
{
    return m_pOwner->Release();
}

STDMETHODIMP CProxyIQuorvelEvents::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = DIID_IQuorvelEvents;
    return S_OK;
}

STDMETHODIMP CProxyIQuorvelEvents::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    *ppCPC = m_pContainer;
    m_pContainer->AddRef();
    return S_OK;
}

IGlobalInterfaceTable* CProxyIQuorvelEvents::GetGlobalInterfaceTable()
{
    // Created on first use under the lock, so that two threads cannot both create it. A failed
    // creation leaves the pointer null and the next call tries again. The result carries no
    // reference of its own; it stays valid because m_pGit is not replaced once set.
    NmThread::CmAutoLock lock(m_csConnections);
    if (!m_pGit)
    {
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                         reinterpret_cast<void**>(&m_pGit));
    }
    return m_pGit.Get();
}

STDMETHODIMP CProxyIQuorvelEvents::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;

    // A sink must speak the event interface; a dispinterface is an IDispatch.
    NmCom::CmComPtr<IDispatch> pSink;
    if (FAILED(pUnkSink->QueryInterface(DIID_IQuorvelEvents, reinterpret_cast<void**>(&pSink))) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pSink))))
        return CONNECT_E_CANNOTCONNECT;

    IGlobalInterfaceTable* pGit = GetGlobalInterfaceTable();
    if (!pGit)
        return E_UNEXPECTED;
    CmSinkForwarder* pNewForwarder = new (std::nothrow) CmSinkForwarder(pSink.Get(), this);
    if (!pNewForwarder)
        return E_OUTOFMEMORY;
    // This reference lasts to the end of the method. After a successful registration the table's
    // own reference keeps the forwarder alive; after a failed one the forwarder is deleted on
    // return.
    NmCom::CmComPtr<CmSinkForwarder> pForwarder(pNewForwarder);
    // The thread id is taken here because Advise runs in the sink's apartment; Fire later
    // publishes it through GetThreadOfSinkInCall.
    SmConnection newConnection = {0, 0, GetCurrentThreadId()};
    HRESULT hr = pGit->RegisterInterfaceInGlobal(static_cast<IDispatch*>(pForwarder.Get()), IID_IDispatch,
                                                 &newConnection.dwCookie);
    if (FAILED(hr))
        return hr;
    // Registered separately so that EnumConnections can return the client's own sink instead of
    // the forwarder. From here on a failure has to revoke whatever was registered, or the table
    // would keep it.
    hr = pGit->RegisterInterfaceInGlobal(pUnkSink, IID_IUnknown, &newConnection.dwSinkCookie);
    if (FAILED(hr))
    {
        pGit->RevokeInterfaceFromGlobal(newConnection.dwCookie);
        return hr;
    }

    try
    {
        NmThread::CmAutoLock lock(m_csConnections);
        bool bStored = false;
        for (SmConnection& connection : m_vecConnections)
        {
            // Reuses a slot that Unadvise emptied, so the vector grows only when all slots are
            // taken. Firing follows slot order, not advise order: with cookies 5, 0, 7 a new 9
            // gives 5, 9, 7.
            if (connection.dwCookie == 0)
            {
                connection = newConnection;
                bStored = true;
                break;
            }
        }
        if (!bStored)
            m_vecConnections.push_back(newConnection);
    }
    catch (const std::bad_alloc&)
    {
        pGit->RevokeInterfaceFromGlobal(newConnection.dwCookie);
        pGit->RevokeInterfaceFromGlobal(newConnection.dwSinkCookie);
        return E_OUTOFMEMORY;
    }
    *pdwCookie = newConnection.dwCookie;
    return S_OK;
}

STDMETHODIMP CProxyIQuorvelEvents::Unadvise(DWORD dwCookie)
{
    // 0 marks an empty slot, so letting it through could match one.
    if (dwCookie == 0)
        return CONNECT_E_NOCONNECTION;
    SmConnection removed = {0, 0, 0};
    {
        NmThread::CmAutoLock lock(m_csConnections);
        for (SmConnection& connection : m_vecConnections)
        {
            if (connection.dwCookie == dwCookie)
            {
                // Copied out and cleared in one locked step, so that of two threads passing the
                // same cookie one revokes it and the other gets CONNECT_E_NOCONNECTION. The slot
                // stays in the vector for Advise to refill.
                removed = connection;
                connection = SmConnection{0, 0, 0};
                break;
            }
        }
    }
    if (removed.dwCookie == 0)
        return CONNECT_E_NOCONNECTION;
    // Revoked outside the lock: releasing the sink may call into its
    // apartment.
    m_pGit->RevokeInterfaceFromGlobal(removed.dwCookie);
    m_pGit->RevokeInterfaceFromGlobal(removed.dwSinkCookie);
    return S_OK;
}

void CProxyIQuorvelEvents::UnadviseAll()
{
    std::vector<SmConnection> vecConnections;
    {
        NmThread::CmAutoLock lock(m_csConnections);
        // Swapping empties the member under the lock and leaves the revoking for after it; a
        // second call finds nothing to do.
        vecConnections.swap(m_vecConnections);
    }
    for (const SmConnection& connection : vecConnections)
    {
        if (connection.dwCookie != 0)
        {
            m_pGit->RevokeInterfaceFromGlobal(connection.dwCookie);
            m_pGit->RevokeInterfaceFromGlobal(connection.dwSinkCookie);
        }
    }
}

STDMETHODIMP CProxyIQuorvelEvents::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    std::vector<DWORD> vecCookies;
    try
    {
        {
            NmThread::CmAutoLock lock(m_csConnections);
            for (const SmConnection& connection : m_vecConnections)
            {
                if (connection.dwCookie != 0)
                {
                    // Stored in pairs: the forwarder's cookie at even positions, the sink's right
                    // after it. The interfaces are fetched after the lock is released, since
                    // unmarshalling may call into another apartment.
                    vecCookies.push_back(connection.dwCookie);
                    vecCookies.push_back(connection.dwSinkCookie);
                }
            }
        }
        // The sinks as the calling apartment sees them.
        std::vector<CONNECTDATA> vecData;
        for (size_t i = 0; i < vecCookies.size(); i += 2)
        {
            IUnknown* pUnk = nullptr;
            // The caller sees the forwarder's cookie, the one Advise returned and Unadvise
            // expects, beside the sink itself. A sink revoked since the cookies were copied fails
            // here and is left out.
            if (SUCCEEDED(
                    m_pGit->GetInterfaceFromGlobal(vecCookies[i + 1], IID_IUnknown, reinterpret_cast<void**>(&pUnk))))
                vecData.push_back(CONNECTDATA{pUnk, vecCookies[i]});
        }
        CmEnumConnections* pEnum = new CmEnumConnections(std::move(vecData));  // takes the references
        pEnum->AddRef();
        *ppEnum = pEnum;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CProxyIQuorvelEvents::Fire_OnConnectionAttemptCompleted(bool bConnectionSuccessful)
{
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_BOOL;
    arg.boolVal = bConnectionSuccessful ? VARIANT_TRUE : VARIANT_FALSE;
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    return Fire(1, &params);
}

HRESULT CProxyIQuorvelEvents::Fire_OnConnectionLost()
{
    DISPPARAMS params = {nullptr, nullptr, 0, 0};
    return Fire(2, &params);
}

void CProxyIQuorvelEvents::CancelFiring()
{
    // A sink already being called is not interrupted; Fire reads the flag before each one. No
    // method clears it, so no later firing reaches a sink.
    InterlockedExchange(&m_bCancelled, 1);
}

void CProxyIQuorvelEvents::SetFiringConnection(DWORD nConnection)
{
    InterlockedExchange(&m_nFiringConnection, static_cast<LONG>(nConnection));
}

void CProxyIQuorvelEvents::SetCurrentConnection(DWORD nConnection)
{
    InterlockedExchange(&m_nCurrentConnection, static_cast<LONG>(nConnection));
}

bool CProxyIQuorvelEvents::IsFiringSuperseded() const
{
    volatile LONG* pFiring = const_cast<volatile LONG*>(&m_nFiringConnection);
    volatile LONG* pCurrent = const_cast<volatile LONG*>(&m_nCurrentConnection);
    // Compare-exchange with 0 and 0 serves as an atomic read that changes nothing. Any difference
    // counts, not just a lower number: firing 3 with current 4 is superseded, 4 with 4 is not, and
    // both start at 0, equal.
    return InterlockedCompareExchange(pFiring, 0, 0) != InterlockedCompareExchange(pCurrent, 0, 0);
}

DWORD CProxyIQuorvelEvents::GetThreadOfSinkInCall() const
{
    return static_cast<DWORD>(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_nThreadOfSinkInCall), 0, 0));
}

DWORD CProxyIQuorvelEvents::GetThreadInsideEventCall() const
{
    return static_cast<DWORD>(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_nThreadInsideEventCall), 0, 0));
}

HRESULT CProxyIQuorvelEvents::Fire(DISPID dispid, DISPPARAMS* pParams)
{
    // The sinks are called from a snapshot, so that a handler may advise or
    // unadvise while the event is being fired.
    std::vector<SmConnection> vecConnections;
    IGlobalInterfaceTable* pGit = nullptr;
    try
    {
        NmThread::CmAutoLock lock(m_csConnections);
        vecConnections = m_vecConnections;
        // The extra reference keeps the table usable for the whole firing, whatever happens to the
        // member once the lock is gone.
        pGit = m_pGit.Get();
        if (pGit)
            pGit->AddRef();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    NmCom::CmComPtr<IGlobalInterfaceTable> pHeldGit;
    pHeldGit.Attach(pGit);

    HRESULT hr = S_OK;
    for (const SmConnection& connection : vecConnections)
    {
        if (connection.dwCookie == 0)
            continue;
        if (InterlockedCompareExchange(&m_bCancelled, 0, 0))
            break;
        // Getting the sink's proxy may already call into its apartment, as
        // the call and the release do.
        InterlockedExchange(&m_nThreadOfSinkInCall, static_cast<LONG>(connection.dwHomeThread));
        NmCom::CmComPtr<IDispatch> pSink;
        if (SUCCEEDED(
                pGit->GetInterfaceFromGlobal(connection.dwCookie, IID_IDispatch, reinterpret_cast<void**>(&pSink))))
        {
            VARIANT result;
            VariantInit(&result);
            // hr is overwritten per sink and a failure does not end the loop: if the first sink
            // fails and the second succeeds, the result is success. The same parameters go to
            // every sink.
            hr = pSink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, pParams, &result, nullptr,
                               nullptr);
            VariantClear(&result);
            // Released by hand so that a call into the sink's apartment still happens while its
            // thread is published; the destructor would run after the reset to 0.
            pSink.Release();
        }
        // (A sink that fails to unmarshal was unadvised meanwhile.)
        InterlockedExchange(&m_nThreadOfSinkInCall, 0);
    }
    return hr;
}

// ---------------------------------------------------------------------------

template <class IEnum, class T, const IID* pIid>
CmEnumSnapshot<IEnum, T, pIid>::CmEnumSnapshot(std::vector<T> vecItems, size_t nPos)
    : m_vecItems(std::move(vecItems)),
      m_nPos(nPos)
{
    g_module.Lock();
}

template <class IEnum, class T, const IID* pIid> CmEnumSnapshot<IEnum, T, pIid>::~CmEnumSnapshot()
{
    // Gives back the one reference per item that the constructor took over, including items that
    // Next has already handed out, since the caller got its own.
    for (const T& item : m_vecItems)
        GetEnumeratedUnknown(item)->Release();
    g_module.Unlock();
}

template <class IEnum, class T, const IID* pIid>
STDMETHODIMP CmEnumSnapshot<IEnum, T, pIid>::QueryInterface(REFIID riid, void** ppvObject)
{
    static const NmCom::SmInterfaceEntry INTERFACES[] = {
        {pIid, NmCom::InterfaceOffset<CmEnumSnapshot, IEnum>()},
        {nullptr, 0},
    };
    return NmCom::QueryInterfaceFromTable(this, INTERFACES, riid, ppvObject);
}

template <class IEnum, class T, const IID* pIid> STDMETHODIMP_(ULONG) CmEnumSnapshot<IEnum, T, pIid>::AddRef()
{
    return m_nRefs.Increment();
}

template <class IEnum, class T, const IID* pIid> STDMETHODIMP_(ULONG) CmEnumSnapshot<IEnum, T, pIid>::Release()
{
    const ULONG nRefs = m_nRefs.Decrement();
    if (nRefs == 0)
        delete this;
    return nRefs;
}

template <class IEnum, class T, const IID* pIid>
STDMETHODIMP CmEnumSnapshot<IEnum, T, pIid>::Next(ULONG cItems, T* pItems, ULONG* pcFetched)
{
    // The fetched count may be left out only when one item is asked for, because S_OK or S_FALSE
    // then tells the whole story.
    if (!pItems || (cItems != 1 && !pcFetched))
        return E_POINTER;
    ULONG nFetched = 0;
    while (nFetched < cItems && m_nPos < m_vecItems.size())
    {
        pItems[nFetched] = m_vecItems[m_nPos++];
        GetEnumeratedUnknown(pItems[nFetched])->AddRef();
        ++nFetched;
    }
    if (pcFetched)
        *pcFetched = nFetched;
    // S_FALSE reports a short batch: with 3 items and position 2, asking for 2 stores one, reports
    // 1 and ends at position 3. Asking for 0 gives S_OK.
    return nFetched == cItems ? S_OK : S_FALSE;
}

template <class IEnum, class T, const IID* pIid> STDMETHODIMP CmEnumSnapshot<IEnum, T, pIid>::Skip(ULONG cItems)
{
    const size_t nLeft = m_vecItems.size() - m_nPos;
    // Comparing with the remainder keeps the position within the vector and avoids an overflowing
    // sum: with 3 items and position 1, skipping 5 stops at 3 and returns S_FALSE, while skipping
    // 2 also reaches 3 but returns S_OK.
    if (cItems > nLeft)
    {
        m_nPos = m_vecItems.size();
        return S_FALSE;
    }
    m_nPos += cItems;
    return S_OK;
}

template <class IEnum, class T, const IID* pIid> STDMETHODIMP CmEnumSnapshot<IEnum, T, pIid>::Reset()
{
    m_nPos = 0;
    return S_OK;
}

template <class IEnum, class T, const IID* pIid> STDMETHODIMP CmEnumSnapshot<IEnum, T, pIid>::Clone(IEnum** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    try
    {
        std::vector<T> vecItems(m_vecItems);
        for (const T& item : vecItems)
            GetEnumeratedUnknown(item)->AddRef();  // for the clone, which takes them over
        // The clone starts at the current position, not at the beginning, and moves independently
        // from then on.
        CmEnumSnapshot* pClone = new (std::nothrow) CmEnumSnapshot(std::move(vecItems), m_nPos);
        if (!pClone)
        {
            for (const T& item : vecItems)
                GetEnumeratedUnknown(item)->Release();
            return E_OUTOFMEMORY;
        }
        pClone->AddRef();
        *ppEnum = pClone;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The member bodies are in this source file, so an enumerator type that other code uses has to be
// instantiated here.
template class CmEnumSnapshot<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints>;
template class CmEnumSnapshot<IEnumConnections, CONNECTDATA, &IID_IEnumConnections>;
