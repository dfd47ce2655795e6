#ifndef QUORVEL_TESTS_CONTROL_TESTSINK_H
#define QUORVEL_TESTS_CONTROL_TESTSINK_H

#include "control/ComBase.h"
#include "foundation/ThreadMutex.h"

#include <oaidl.h>

#include <functional>
#include <vector>

// An event sink that behaves like a script engine's: it belongs to the
// single-threaded apartment of the thread that created it and records every
// call, with the thread it arrived on, so that a test can fail calls that
// come from any other thread.
class CmTestSink : public IDispatch
{
public:
    struct SmCall
    {
        DISPID dispid;
        UINT nArgs;
        VARTYPE vtArg;      // of the first argument, VT_EMPTY without one
        VARIANT_BOOL bArg;  // its value when it is VT_BOOL
        DWORD dwThread;
    };

    // hrInvoke: what Invoke returns after recording.
    explicit CmTestSink(HRESULT hrInvoke = S_OK);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // Runs inside Invoke, on the thread of the call, after the call has been
    // recorded: host code reacting to the event.
    void SetHandler(std::function<void(DISPID)> fnHandler) { m_fnHandler = std::move(fnHandler); }

    std::vector<SmCall> GetCalls() const;
    size_t GetCallCount() const;
    DWORD GetHomeThread() const { return m_dwHomeThread; }
    // Calls that arrived on a thread other than the one that created the sink.
    size_t GetForeignCallCount() const;

private:
    virtual ~CmTestSink() {}

    NmCom::CmRefCount m_nRefs;
    const HRESULT m_hrInvoke;
    const DWORD m_dwHomeThread;
    mutable NmThread::CmCriticalSection m_csCalls;
    std::vector<SmCall> m_vecCalls;
    size_t m_nForeignCalls;
    std::function<void(DISPID)> m_fnHandler;  // set before the sink is advised
};

// An object that is no event sink: it answers IUnknown only.
class CmPlainObject : public IUnknown
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

private:
    virtual ~CmPlainObject() {}

    NmCom::CmRefCount m_nRefs;
};

// Pumps the calling thread's messages until fnDone() holds or nTimeoutMs
// has passed; returns fnDone()'s last value.
bool PumpMessagesUntil(const std::function<bool()>& fnDone, DWORD nTimeoutMs);

// A generous bound for anything a test waits for.
const DWORD TEST_WAIT_MS = 60000;

#endif
