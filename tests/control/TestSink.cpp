/*
 * Provides COM objects and a message loop for tests of the control. CmTestSink records each Invoke
 * under a critical section, counts the calls from foreign threads, then runs the optional handler
 * and returns a preset result; the getters for the record take the same lock, so a test can read
 * it from another thread. Both classes delete themselves when their last reference goes.
 * PumpMessagesUntil keeps the calling thread dispatching while a test waits, which a
 * single-threaded apartment needs to receive calls from other threads.
 */
#include "TestSink.h"

#include "control/QuorvelGuids.h"

CmTestSink::CmTestSink(HRESULT hrInvoke)
    : m_hrInvoke(hrInvoke),
      m_dwHomeThread(GetCurrentThreadId()),
      m_nForeignCalls(0)
{
}

STDMETHODIMP CmTestSink::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    // A dispinterface has the vtable of IDispatch, so one pointer serves all three identifiers.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID_IQuorvelEvents))
    {
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CmTestSink::AddRef()
{
    return m_nRefs.Increment();
}

STDMETHODIMP_(ULONG) CmTestSink::Release()
{
    // The count is kept in a local because the member no longer exists after the delete.
    const ULONG nRefs = m_nRefs.Decrement();
    if (nRefs == 0)
        delete this;
    return nRefs;
}

STDMETHODIMP CmTestSink::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CmTestSink::GetTypeInfo(UINT, LCID, ITypeInfo**)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmTestSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmTestSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*, EXCEPINFO*,
                                UINT*)
{
    SmCall call = {dispIdMember, 0, VT_EMPTY, 0, GetCurrentThreadId()};
    if (pDispParams)
    {
        call.nArgs = pDispParams->cArgs;
        if (pDispParams->cArgs > 0 && pDispParams->rgvarg)
        {
            call.vtArg = pDispParams->rgvarg[0].vt;
            if (call.vtArg == VT_BOOL)
                call.bArg = pDispParams->rgvarg[0].boolVal;
        }
    }
    {
        // The inner block frees the lock before the handler runs, so a slow handler doesn't hold
        // up other threads that read the record.
        NmThread::CmAutoLock lock(m_csCalls);
        m_vecCalls.push_back(call);
        if (call.dwThread != m_dwHomeThread)
            ++m_nForeignCalls;
    }
    if (m_fnHandler)
    {
        // Keeps the sink alive should the handler drop the last connection.
        NmCom::CmComPtr<CmTestSink> pSelf(this);
        m_fnHandler(dispIdMember);
    }
    return m_hrInvoke;
}

std::vector<CmTestSink::SmCall> CmTestSink::GetCalls() const
{
    // The vector is copied under the lock; a reference would outlive it while Invoke may still
    // append.
    NmThread::CmAutoLock lock(m_csCalls);
    return m_vecCalls;
}

size_t CmTestSink::GetCallCount() const
{
    NmThread::CmAutoLock lock(m_csCalls);
    return m_vecCalls.size();
}

size_t CmTestSink::GetForeignCallCount() const
{
    NmThread::CmAutoLock lock(m_csCalls);
    return m_nForeignCalls;
}

STDMETHODIMP CmPlainObject::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown))
    {
        *ppvObject = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CmPlainObject::AddRef()
{
    return m_nRefs.Increment();
}

STDMETHODIMP_(ULONG) CmPlainObject::Release()
{
    const ULONG nRefs = m_nRefs.Decrement();
    if (nRefs == 0)
        delete this;
    return nRefs;
}

bool PumpMessagesUntil(const std::function<bool()>& fnDone, DWORD nTimeoutMs)
{
    const DWORD dwStart = GetTickCount();
    for (;;)
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (fnDone())
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 0x20, or 32 ms.
        const DWORD dwElapsed = GetTickCount() - dwStart;
        if (dwElapsed >= nTimeoutMs)
            return fnDone();
        // Wakes on new input or after 20 ms, so a condition that another thread sets without
        // posting a message is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}
