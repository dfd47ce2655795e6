/*
 * Checks event delivery from the connection point to sinks living in one or two single-threaded
 * apartments. The event tests advise sinks on the proxy inside a small container, post events
 * through CmQuorvelCallbacks, whose own thread makes the calls, and pump messages so that those
 * calls can enter the test's apartment. They shut the callbacks down before comparing what each
 * sink recorded, so that no late call changes the result. One further test checks the arguments
 * and return codes of the connection point itself, without posting anything.
 */
#include "TestSink.h"

#include "control/ConnectionPoint.h"
#include "control/QuorvelCallbacks.h"
#include "control/QuorvelGuids.h"

#include <gtest/gtest.h>

#include <process.h>

#include <memory>
#include <vector>

namespace
{

// The smallest container of the event proxy: it owns the connection point,
// as the control does.
class CmTestContainer : public IConnectionPointContainer
{
public:
    // The container passes itself to its own member. m_nRefs is declared before m_proxy and is
    // therefore already constructed if the proxy counts a reference here.
    CmTestContainer()
        : m_proxy(this, this)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPointContainer))
        {
            *ppvObject = static_cast<IConnectionPointContainer*>(this);
            // The returned pointer carries a reference, which the caller has to release.
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_nRefs.Increment(); }
    // Reaching zero deletes nothing: the fixture's unique_ptr destroys the container, and a delete
    // here would destroy it a second time.
    STDMETHODIMP_(ULONG) Release() override { return m_nRefs.Decrement(); }  // owned by the test
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // Whatever interface is asked for, the answer is the one proxy, with a reference for the
    // caller.
    STDMETHODIMP FindConnectionPoint(REFIID, IConnectionPoint** ppCP) override
    {
        *ppCP = &m_proxy;
        m_proxy.AddRef();
        return S_OK;
    }

    CProxyIQuorvelEvents& Proxy() { return m_proxy; }

private:
    NmCom::CmRefCount m_nRefs;
    CProxyIQuorvelEvents m_proxy;
};

// What a sink should have recorded for one event. A call without arguments is written as VT_EMPTY
// and 0.
struct SmExpectedCall
{
    DISPID dispid;
    UINT nArgs;
    VARTYPE vtArg;
    VARIANT_BOOL bArg;
};

// Compares number, order and content of the calls. The ASSERT on the sizes keeps the loop inside
// both vectors; when it fails it leaves only this function, and the calling test runs on.
void ExpectCalls(const std::vector<SmExpectedCall>& vecExpected, const CmTestSink& sink)
{
    const std::vector<CmTestSink::SmCall> vecCalls = sink.GetCalls();
    ASSERT_EQ(vecExpected.size(), vecCalls.size());
    for (size_t i = 0; i < vecCalls.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(vecExpected[i].dispid, vecCalls[i].dispid);
        EXPECT_EQ(vecExpected[i].nArgs, vecCalls[i].nArgs);
        EXPECT_EQ(vecExpected[i].vtArg, vecCalls[i].vtArg);
        EXPECT_EQ(vecExpected[i].bArg, vecCalls[i].bArg);
    }
    EXPECT_EQ(0u, sink.GetForeignCallCount());
}

const SmExpectedCall ATTEMPT_SUCCEEDED = {1, 1, VT_BOOL, VARIANT_TRUE};
const SmExpectedCall ATTEMPT_FAILED = {1, 1, VT_BOOL, VARIANT_FALSE};
const SmExpectedCall CONNECTION_LOST = {2, 0, VT_EMPTY, 0};

// A second single-threaded apartment with a sink of its own, pumping
// messages until told to stop.
class CmSinkThread
{
public:
    // Returns once the new thread has advised its sink or the wait has timed out; in the second
    // case Sink() may still be null, so callers check it.
    explicit CmSinkThread(CProxyIQuorvelEvents& proxy)
        : m_proxy(proxy),
          m_hAdvised(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_bStop(0)
    {
        // Started in the body, when the event, the stop flag and the null m_pSink are all
        // initialised, because the new thread uses them at once.
        m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CmSinkThread::Main, this, 0, nullptr));
        WaitForSingleObject(m_hAdvised, TEST_WAIT_MS);
    }
    // The flag ends the pumping, then the thread is waited for before its handles are closed. The
    // proxy must still exist at this point, as the thread unadvises on its way out.
    ~CmSinkThread()
    {
        InterlockedExchange(&m_bStop, 1);
        WaitForSingleObject(m_hThread, TEST_WAIT_MS);
        CloseHandle(m_hThread);
        CloseHandle(m_hAdvised);
    }
    // A borrowed pointer: the thread holds the reference and gives it up when it ends.
    CmTestSink* Sink() { return m_pSink; }

private:
    static unsigned __stdcall Main(void* pArgument)
    {
        CmSinkThread* pSelf = static_cast<CmSinkThread*>(pArgument);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Created and advised on this thread, so the sink belongs to this apartment and calls from
        // other threads have to come in through its message loop.
        pSelf->m_pSink = new CmTestSink();
        pSelf->m_pSink->AddRef();
        DWORD dwCookie = 0;
        pSelf->m_proxy.Advise(pSelf->m_pSink, &dwCookie);
        SetEvent(pSelf->m_hAdvised);
        // Comparing with 0 and exchanging for 0 leaves the flag as it is and merely reads it
        // atomically.
        PumpMessagesUntil([pSelf] { return InterlockedCompareExchange(&pSelf->m_bStop, 0, 0) != 0; }, TEST_WAIT_MS);
        // The connection and the sink are given up while COM is still initialised on this thread.
        pSelf->m_proxy.Unadvise(dwCookie);
        pSelf->m_pSink->Release();
        CoUninitialize();
        return 0;
    }

    CProxyIQuorvelEvents& m_proxy;
    HANDLE m_hAdvised;
    HANDLE m_hThread;
    volatile LONG m_bStop;
    CmTestSink* m_pSink = nullptr;
};

class ConnectionPointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        m_pContainer.reset(new CmTestContainer());
    }
    void TearDown() override
    {
        // The connection point leaves the apartment before COM does.
        m_pContainer.reset();
        CoUninitialize();
    }

    // A sink created and advised on this thread.
    NmCom::CmComPtr<CmTestSink> Advise(HRESULT hrInvoke = S_OK, DWORD* pdwCookie = nullptr)
    {
        NmCom::CmComPtr<CmTestSink> pSink(new CmTestSink(hrInvoke));
        DWORD dwCookie = 0;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_HRESULT_SUCCEEDED(m_pContainer->Proxy().Advise(pSink.Get(), &dwCookie));
        EXPECT_NE(0u, dwCookie);
        if (pdwCookie)
            *pdwCookie = dwCookie;
        return pSink;
    }

    std::unique_ptr<CmTestContainer> m_pContainer;
};

}  // namespace

TEST_F(ConnectionPointTest, EverySinkReceivesEachEventInItsOwnApartment)
{
    NmCom::CmComPtr<CmTestSink> pFirst = Advise();
    NmCom::CmComPtr<CmTestSink> pSecond = Advise();
    CmSinkThread otherApartment(m_pContainer->Proxy());
    ASSERT_NE(nullptr, otherApartment.Sink());

    CmQuorvelCallbacks callbacks(&m_pContainer->Proxy());
    callbacks.EnableConnectionAttemptCompletedEvent(true);
    callbacks.EnableConnectionLostEvent(true);
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(false));
    ASSERT_TRUE(callbacks.NotifyConnectionLost());

    // The sinks of this apartment are called only while this thread pumps.
    CmTestSink* pOther = otherApartment.Sink();
    ASSERT_TRUE(PumpMessagesUntil(
        [&] { return pFirst->GetCallCount() == 3 && pSecond->GetCallCount() == 3 && pOther->GetCallCount() == 3; },
        TEST_WAIT_MS));
    // Ends the delivery before the comparison, so the recorded lists are final.
    callbacks.Shutdown();

    const std::vector<SmExpectedCall> vecExpected = {ATTEMPT_SUCCEEDED, ATTEMPT_FAILED, CONNECTION_LOST};
    ExpectCalls(vecExpected, *pFirst);
    ExpectCalls(vecExpected, *pSecond);
    ExpectCalls(vecExpected, *pOther);
    // Confirms that the third sink really lives on another thread; otherwise the test would cover
    // a single apartment.
    EXPECT_NE(pFirst->GetHomeThread(), pOther->GetHomeThread());
}

TEST_F(ConnectionPointTest, SwitchedOffEventsReachNoSink)
{
    struct SmCase
    {
        bool bAttemptCompletedOn;
        bool bConnectionLostOn;
        SmExpectedCall expected;
    };
    // Each case posts both kinds of event; only the switched-on kind arrives.
    const SmCase cases[] = {
        {true, false, ATTEMPT_SUCCEEDED},
        {false, true, CONNECTION_LOST},
    };
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(c.bAttemptCompletedOn ? "attempt completed on" : "connection lost on");
        DWORD dwCookie = 0;
        NmCom::CmComPtr<CmTestSink> pSink = Advise(S_OK, &dwCookie);
        CmQuorvelCallbacks callbacks(&m_pContainer->Proxy());
        callbacks.EnableConnectionAttemptCompletedEvent(c.bAttemptCompletedOn);
        callbacks.EnableConnectionLostEvent(c.bConnectionLostOn);
        // The switched-off event goes first: once the other has arrived, the
        // first has been dispatched too.
        if (c.bAttemptCompletedOn)
        {
            ASSERT_TRUE(callbacks.NotifyConnectionLost());
            ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
        }
        else
        {
            ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
            ASSERT_TRUE(callbacks.NotifyConnectionLost());
        }
        // At least one, not exactly one: should the switched-off event arrive as well, the wait
        // still ends and ExpectCalls reports the surplus call.
        ASSERT_TRUE(PumpMessagesUntil([&] { return pSink->GetCallCount() >= 1; }, TEST_WAIT_MS));
        callbacks.Shutdown();
        ExpectCalls({c.expected}, *pSink);
        // The container is shared by both cases, so the sink of the first must be gone before the
        // second posts its events.
        EXPECT_HRESULT_SUCCEEDED(m_pContainer->Proxy().Unadvise(dwCookie));
    }
}

TEST_F(ConnectionPointTest, AFailingSinkDoesNotStopTheNextSinkOrEvent)
{
    // Advised ahead of the good sink, so a delivery that went in this order and gave up at the
    // first error would never reach the good one.
    NmCom::CmComPtr<CmTestSink> pFailing = Advise(E_FAIL);
    NmCom::CmComPtr<CmTestSink> pGood = Advise();
    CmQuorvelCallbacks callbacks(&m_pContainer->Proxy());
    callbacks.EnableConnectionAttemptCompletedEvent(true);
    callbacks.EnableConnectionLostEvent(true);
    ASSERT_TRUE(callbacks.NotifyConnectionLost());
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));

    ASSERT_TRUE(PumpMessagesUntil([&] { return pGood->GetCallCount() == 2; }, TEST_WAIT_MS));
    callbacks.Shutdown();
    ExpectCalls({CONNECTION_LOST, ATTEMPT_SUCCEEDED}, *pFailing);
    ExpectCalls({CONNECTION_LOST, ATTEMPT_SUCCEEDED}, *pGood);
}

TEST_F(ConnectionPointTest, AdviseAndUnadviseCheckTheirArguments)
{
    CProxyIQuorvelEvents& proxy = m_pContainer->Proxy();
    // Starts at a value other than 0, so the 0 expected below must have been written by the failed
    // Advise.
    DWORD dwCookie = 7;
    EXPECT_EQ(E_POINTER, proxy.Advise(nullptr, &dwCookie));
    EXPECT_EQ(0u, dwCookie);
    NmCom::CmComPtr<CmPlainObject> pPlain(new CmPlainObject());
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, proxy.Advise(pPlain.Get(), &dwCookie));
    // No sink has been advised successfully in this test, so neither 0 nor 12345 can name a
    // connection.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, proxy.Unadvise(0));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, proxy.Unadvise(12345));

    IID iid = IID_NULL;
    EXPECT_HRESULT_SUCCEEDED(proxy.GetConnectionInterface(&iid));
    EXPECT_TRUE(IsEqualIID(DIID_IQuorvelEvents, iid));
    NmCom::CmComPtr<IConnectionPointContainer> pContainer;
    EXPECT_HRESULT_SUCCEEDED(proxy.GetConnectionPointContainer(&pContainer));
    EXPECT_EQ(static_cast<IConnectionPointContainer*>(m_pContainer.get()), pContainer.Get());
}

TEST_F(ConnectionPointTest, UnadvisedSinkIsNoLongerCalledOrEnumerated)
{
    DWORD dwCookie = 0;
    NmCom::CmComPtr<CmTestSink> pLeaving = Advise(S_OK, &dwCookie);
    NmCom::CmComPtr<CmTestSink> pStaying = Advise();
    ASSERT_HRESULT_SUCCEEDED(m_pContainer->Proxy().Unadvise(dwCookie));
    // A cookie is good for one Unadvise; the second finds no connection.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, m_pContainer->Proxy().Unadvise(dwCookie));

    NmCom::CmComPtr<IEnumConnections> pEnum;
    ASSERT_HRESULT_SUCCEEDED(m_pContainer->Proxy().EnumConnections(&pEnum));
    CONNECTDATA data[2] = {};
    ULONG nFetched = 0;
    // Two entries are asked for and one sink is left, hence S_FALSE with nFetched at 1.
    EXPECT_EQ(S_FALSE, pEnum->Next(2, data, &nFetched));
    ASSERT_EQ(1u, nFetched);
    EXPECT_NE(dwCookie, data[0].dwCookie);
    // Next hands out each pUnk with a reference that the caller must release.
    data[0].pUnk->Release();

    CmQuorvelCallbacks callbacks(&m_pContainer->Proxy());
    callbacks.EnableConnectionLostEvent(true);
    ASSERT_TRUE(callbacks.NotifyConnectionLost());
    ASSERT_TRUE(PumpMessagesUntil([&] { return pStaying->GetCallCount() == 1; }, TEST_WAIT_MS));
    callbacks.Shutdown();
    EXPECT_EQ(0u, pLeaving->GetCallCount());
}

TEST_F(ConnectionPointTest, ShutdownServicesTheCallWaitingForThisApartment)
{
    NmCom::CmComPtr<CmTestSink> pSink = Advise();
    CmQuorvelCallbacks callbacks(&m_pContainer->Proxy());
    callbacks.EnableConnectionLostEvent(true);
    ASSERT_TRUE(callbacks.NotifyConnectionLost());

    // Without pumping, wait until the delivery thread is stuck in its call
    // into this apartment; the shutdown must then let that call through
    // rather than wait for it forever.
    const DWORD dwStart = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms. Sleep does not dispatch messages, so the call stays pending.
    while (callbacks.GetThreadOfSinkInCall() != GetCurrentThreadId() && GetTickCount() - dwStart < TEST_WAIT_MS)
        Sleep(1);
    ASSERT_EQ(GetCurrentThreadId(), callbacks.GetThreadOfSinkInCall());
    callbacks.Shutdown();

    EXPECT_TRUE(callbacks.HasDeliveryEnded());
    ExpectCalls({CONNECTION_LOST}, *pSink);
    // After the shutdown a new event is refused, not queued.
    EXPECT_FALSE(callbacks.NotifyConnectionLost());
}

TEST_F(ConnectionPointTest, HandlerRunsMarkedAsInsideAnEventCall)
{
    NmCom::CmComPtr<CmTestSink> pSink(new CmTestSink());
    DWORD dwInside = 0;
    // Set before the sink is advised, so no event can miss it. The handler runs on this thread
    // while it pumps, so dwInside needs no lock.
    pSink->SetHandler([&](DISPID) { dwInside = m_pContainer->Proxy().GetThreadInsideEventCall(); });
    DWORD dwCookie = 0;
    ASSERT_HRESULT_SUCCEEDED(m_pContainer->Proxy().Advise(pSink.Get(), &dwCookie));
    CmQuorvelCallbacks callbacks(&m_pContainer->Proxy());
    callbacks.EnableConnectionLostEvent(true);
    ASSERT_TRUE(callbacks.NotifyConnectionLost());
    ASSERT_TRUE(PumpMessagesUntil([&] { return pSink->GetCallCount() == 1; }, TEST_WAIT_MS));
    callbacks.Shutdown();

    EXPECT_EQ(GetCurrentThreadId(), dwInside);
    // The mark is cleared once the call has returned.
    EXPECT_EQ(0u, m_pContainer->Proxy().GetThreadInsideEventCall());
}
