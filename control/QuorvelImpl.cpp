/*
 * Creates the control, manages its identity and lifetime, and passes the host's calls to one audio
 * player component. Create hands out the first reference; when the inner count returns to zero,
 * FinalRelease closes the component and either deletes the object or leaves that to the module.
 * Late-bound calls enter through Invoke, which uses the type information to reach the same methods
 * that direct callers use. Those methods go through CallLocked, which holds m_csControl during the
 * call and turns exceptions into HRESULTs. The remaining methods describe the event interface and
 * hand out the connection point through which m_callbacks fires.
 */
#include "control/QuorvelImpl.h"

#include "control/Conversions.h"
#include "control/QuorvelModule.h"

#include <new>
#include <string>

using namespace NmQuorvelConversions;

namespace
{

const SIZEL DEFAULT_EXTENT = {2540, 2540};  // HIMETRIC: 1 inch square

// Runs a method body so that no C++ exception crosses the COM boundary.
template <class F> HRESULT Guarded(F fnBody)
{
    try
    {
        return fnBody();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}

// Runs fnCall under the lock, guarded; S_OK once it has returned.
template <class F> HRESULT CallLocked(NmThread::CmCriticalSection& csLock, F fnCall)
{
    return Guarded([&]() -> HRESULT {
        // The lock is local to the lambda, so an exception from fnCall releases it during
        // unwinding, before Guarded turns the exception into an HRESULT.
        NmThread::CmAutoLock lock(csLock);
        fnCall();
        return S_OK;
    });
}

// Runs fnCall, which answers a bool, under the lock, guarded, and stores the
// answer in *pbRetVal once the lock is released; E_POINTER for a null
// pbRetVal, S_OK otherwise.
template <class F> HRESULT CallLocked(NmThread::CmCriticalSection& csLock, VARIANT_BOOL* pbRetVal, F fnCall)
{
    // Checked before anything else, so a null pointer means that fnCall is not run at all, rather
    // than run with its answer lost.
    if (!pbRetVal)
        return E_POINTER;
    return Guarded([&]() -> HRESULT {
        // The inner block limits the lock to the call itself. If fnCall throws, the assignment
        // below is skipped: *pbRetVal keeps its old value and only the HRESULT reports the
        // failure.
        bool bResult;
        {
            NmThread::CmAutoLock lock(csLock);
            bResult = fnCall();
        }
        *pbRetVal = VariantBoolFromBool(bResult);
        return S_OK;
    });
}

}  // namespace

HRESULT CmQuorvelImpl::Create(IUnknown* pOuter, REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    // An aggregated object hands out only its inner unknown.
    if (pOuter && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    return Guarded([&]() -> HRESULT {
        // The count starts at 0 and the AddRef below makes it 1. A successful query raises it to 2
        // and the Release leaves the caller's 1; after a failed query the Release goes from 1 to 0
        // and FinalRelease runs.
        CmQuorvelImpl* pControl = new CmQuorvelImpl(pOuter);
        // Held while asking for riid, so that a failed request destroys it.
        pControl->m_innerUnknown.AddRef();
        // Asks the inner unknown directly, because the control's own QueryInterface would pass the
        // request to the outer object when aggregated.
        const HRESULT hr = pControl->m_innerUnknown.QueryInterface(riid, ppvObject);
        pControl->m_innerUnknown.Release();
        return hr;
    });
}

// pOuter is kept without an AddRef, as COM aggregation requires: the outer object owns this one,
// and a counted reference back would keep both alive for ever. Members are constructed in the
// order of their declaration, so m_component receives the address of m_callbacks before that
// object is constructed; its constructor may keep the pointer but must not call through it.
CmQuorvelImpl::CmQuorvelImpl(IUnknown* pOuter)
    : m_innerUnknown(this),
      m_pControllingUnknown(pOuter ? pOuter : &m_innerUnknown),
      m_eventProxy(m_pControllingUnknown, static_cast<IConnectionPointContainer*>(this)),
      m_nViewAdviseAspects(0),
      m_nViewAdviseFlags(0),
      m_bInPlaceActive(false),
      m_bWindowless(false),
      m_hwnd(nullptr),
      m_rcPos{0, 0, 0, 0},
      m_sizeExtent(DEFAULT_EXTENT),
      m_bDirty(false),
      m_component(&m_callbacks),
      m_callbacks(&m_eventProxy)
{
    m_callbacks.EnableConnectionAttemptCompletedEvent(false);
    m_callbacks.EnableConnectionLostEvent(false);
    // Paired with the Unlock that ends the destructor, so a retired control also keeps its lock on
    // the module until it is really destroyed.
    g_module.Lock();
}

CmQuorvelImpl::~CmQuorvelImpl()
{
    // The component was closed by FinalRelease. Delivery ends before the
    // connection point goes; the members then go in reverse order.
    m_callbacks.Shutdown();
    m_eventProxy.UnadviseAll();
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    g_module.Unlock();
}

void CmQuorvelImpl::FinalRelease()
{
    {
        // The block ends before the object can be deleted; otherwise the lock's destructor would
        // release a critical section that no longer exists.
        NmThread::CmAutoLock lock(m_csControl);
        m_component.Close();
    }
    // Released from inside one of its own event handlers: the delivery waits
    // for this very handler to return, so waiting here for the delivery
    // would never end. The module destroys the object once it has ended.
    if (m_eventProxy.GetThreadInsideEventCall() == GetCurrentThreadId())
    {
        // Abandon does not wait, so the handler on this thread can return and let the delivery
        // thread finish. From Retire on the object belongs to the module, with HasDeliveryEnded
        // deciding through CanBeDestroyed when it may go, so nothing here touches it afterwards.
        m_callbacks.Abandon();
        g_module.Retire(this);
        return;
    }
    delete this;
}

// ---------------------------------------------------------------------------
// IUnknown

STDMETHODIMP CmQuorvelImpl::CmInnerUnknown::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    // IUnknown is answered with this inner object and not through the table. An aggregating outer
    // object needs exactly this pointer, since the AddRef and Release of the control's other
    // interfaces lead back to the outer object itself.
    if (IsEqualIID(riid, IID_IUnknown))
    {
        *ppvObject = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    typedef CmQuorvelImpl C;
    // Where a row names two interfaces, the second is reached through the first. IPersist, for
    // example, is a base of four of the control's interfaces, so a direct conversion would be
    // ambiguous; the row picks the one inside IPersistStreamInit. IOleWindow is likewise inherited
    // twice. A new interface needs both a base class and a row here, and the row with the null
    // pointer must stay last.
    static const NmCom::SmInterfaceEntry INTERFACES[] = {
        {&IID_IQuorvelImpl, NmCom::InterfaceOffset<C, IQuorvelImpl>()},
        {&IID_IDispatch, NmCom::InterfaceOffset<C, IQuorvelImpl, IDispatch>()},
        {&IID_IProvideClassInfo2, NmCom::InterfaceOffset<C, IProvideClassInfo2>()},
        {&IID_IProvideClassInfo, NmCom::InterfaceOffset<C, IProvideClassInfo2, IProvideClassInfo>()},
        {&IID_ISupportErrorInfo, NmCom::InterfaceOffset<C, ISupportErrorInfo>()},
        {&IID_IConnectionPointContainer, NmCom::InterfaceOffset<C, IConnectionPointContainer>()},
        {&IID_IOleObject, NmCom::InterfaceOffset<C, IOleObject>()},
        {&IID_IOleControl, NmCom::InterfaceOffset<C, IOleControl>()},
        {&IID_IOleInPlaceObjectWindowless, NmCom::InterfaceOffset<C, IOleInPlaceObjectWindowless>()},
        {&IID_IOleInPlaceObject, NmCom::InterfaceOffset<C, IOleInPlaceObjectWindowless, IOleInPlaceObject>()},
        {&IID_IOleWindow, NmCom::InterfaceOffset<C, IOleInPlaceObjectWindowless, IOleWindow>()},
        {&IID_IOleInPlaceActiveObject, NmCom::InterfaceOffset<C, IOleInPlaceActiveObject>()},
        {&IID_IViewObjectEx, NmCom::InterfaceOffset<C, IViewObjectEx>()},
        {&IID_IViewObject2, NmCom::InterfaceOffset<C, IViewObjectEx, IViewObject2>()},
        {&IID_IViewObject, NmCom::InterfaceOffset<C, IViewObjectEx, IViewObject>()},
        {&IID_IPersistStreamInit, NmCom::InterfaceOffset<C, IPersistStreamInit>()},
        {&IID_IPersistStream, NmCom::InterfaceOffset<C, IPersistStream>()},
        {&IID_IPersistPropertyBag, NmCom::InterfaceOffset<C, IPersistPropertyBag>()},
        {&IID_IPersistStorage, NmCom::InterfaceOffset<C, IPersistStorage>()},
        {&IID_IPersist, NmCom::InterfaceOffset<C, IPersistStreamInit, IPersist>()},
        {&IID_ISpecifyPropertyPages, NmCom::InterfaceOffset<C, ISpecifyPropertyPages>()},
        {&IID_IQuickActivate, NmCom::InterfaceOffset<C, IQuickActivate>()},
        {&IID_IDataObject, NmCom::InterfaceOffset<C, IDataObject>()},
        {nullptr, 0},
    };
    *ppvObject = nullptr;
    // The offsets are relative to the control, so the owner is passed and not this inner object.
    HRESULT hr = NmCom::QueryInterfaceFromTable(m_pOwner, INTERFACES, riid, ppvObject);
    return hr;
}

STDMETHODIMP_(ULONG) CmQuorvelImpl::CmInnerUnknown::AddRef()
{
    return m_nRefs.Increment();
}

STDMETHODIMP_(ULONG) CmQuorvelImpl::CmInnerUnknown::Release()
{
    // The result is kept in a local because FinalRelease may delete the control, and this inner
    // object with it. No member may be used after that call.
    const ULONG nRefs = m_nRefs.Decrement();
    if (nRefs == 0)
    {
        // Guards against a reference taken and dropped during the teardown
        // reaching zero a second time.
        m_nRefs.Increment();
        m_pOwner->FinalRelease();
    }
    return nRefs;
}

STDMETHODIMP CmQuorvelImpl::QueryInterface(REFIID riid, void** ppvObject)
{
    return m_pControllingUnknown->QueryInterface(riid, ppvObject);
}

STDMETHODIMP_(ULONG) CmQuorvelImpl::AddRef()
{
    return m_pControllingUnknown->AddRef();
}

STDMETHODIMP_(ULONG) CmQuorvelImpl::Release()
{
    return m_pControllingUnknown->Release();
}

// ---------------------------------------------------------------------------
// IDispatch

HRESULT CmQuorvelImpl::EnsureTypeInfo()
{
    // Loaded on first use and then kept for the object's life. The field is used without the
    // control lock, which relies on these calls staying on the host's apartment thread.
    if (m_pTypeInfo)
        return S_OK;
    return g_module.GetTypeInfo(IID_IQuorvelImpl, &m_pTypeInfo);
}

STDMETHODIMP CmQuorvelImpl::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo)
{
    if (!ppTInfo)
        return E_POINTER;
    *ppTInfo = nullptr;
    // Index 0 is the only one, in agreement with the count of 1 from GetTypeInfoCount.
    if (iTInfo != 0)
        return DISP_E_BADINDEX;
    const HRESULT hr = EnsureTypeInfo();
    if (FAILED(hr))
        return hr;
    return m_pTypeInfo.CopyTo(ppTInfo);
}

STDMETHODIMP CmQuorvelImpl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                                          DISPID* rgDispId)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const HRESULT hr = EnsureTypeInfo();
    if (FAILED(hr))
        return hr;
    return m_pTypeInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

STDMETHODIMP CmQuorvelImpl::Invoke(DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    // The parameter is reserved in IDispatch and has to be IID_NULL.
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const HRESULT hr = EnsureTypeInfo();
    if (FAILED(hr))
        return hr;
    // The type information turns the DISPID into a call through the interface's vtable. Its
    // instance parameter is an untyped pointer, so the cast is what ensures that it receives the
    // IQuorvelImpl part of the object.
    return m_pTypeInfo->Invoke(static_cast<IQuorvelImpl*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                               pExcepInfo, puArgErr);
}

// ---------------------------------------------------------------------------
// IQuorvelImpl: each method converts its arguments and calls the component
// under the control lock; the result is written after the lock is released.

STDMETHODIMP CmQuorvelImpl::Init()
{
    return CallLocked(m_csControl, [&] {
        // The switches are cleared after the component call, so a host that wants events has to
        // enable them after Init, not before. If the component throws, the two lines below are
        // skipped and the switches stay as they were.
        m_component.Init();
        m_callbacks.EnableConnectionAttemptCompletedEvent(false);
        m_callbacks.EnableConnectionLostEvent(false);
    });
}

STDMETHODIMP CmQuorvelImpl::Reset()
{
    return CallLocked(m_csControl, [&] {
        // As with Init, both events are off afterwards and have to be enabled again.
        m_component.Reset();
        m_callbacks.EnableConnectionAttemptCompletedEvent(false);
        m_callbacks.EnableConnectionLostEvent(false);
    });
}

STDMETHODIMP CmQuorvelImpl::Close()
{
    // This is the Close of IQuorvelImpl; the overload with a save option belongs to IOleObject.
    return CallLocked(m_csControl, [&] { m_component.Close(); });
}

STDMETHODIMP CmQuorvelImpl::SetPreferredAudioRender(short nRenderType, LONGLONG llRenderParam, VARIANT_BOOL* pbRetVal)
{
    // The arguments are converted inside the lambda, so an exception from a conversion also
    // becomes an HRESULT.
    return CallLocked(m_csControl, pbRetVal, [&] {
        return m_component.SetPreferredAudioRender(IntFromShort(nRenderType), RenderParamFromInt64(llRenderParam));
    });
}

STDMETHODIMP CmQuorvelImpl::IsCurrentAudioRenderValid(VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] { return m_component.IsCurrentAudioRenderValid(); });
}

STDMETHODIMP CmQuorvelImpl::Connect(BSTR bstrUsername, BSTR bstrPassword, BSTR bstrEngineHostname, short nEnginePort,
                                    BSTR bstrSourceGUID, VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] {
        // The strings are named locals so that the c_str() pointers stay valid until Connect
        // returns. Running out of memory while converting gives E_OUTOFMEMORY, and the component
        // is not called.
        const std::string sUsername = NarrowFromBstr(bstrUsername);
        const std::string sPassword = NarrowFromBstr(bstrPassword);
        const std::string sHostname = NarrowFromBstr(bstrEngineHostname);
        const std::string sSourceGuid = NarrowFromBstr(bstrSourceGUID);
        // A signed short ends at 32767, so a higher port can only arrive as a negative number:
        // 40000 comes in as -25536. That is why the value goes through PortFromShort.
        return m_component.Connect(sUsername.c_str(), sPassword.c_str(), sHostname.c_str(), PortFromShort(nEnginePort),
                                   sSourceGuid.c_str());
    });
}

STDMETHODIMP CmQuorvelImpl::ConnectUsingConfigurationXml(BSTR bstrUsername, BSTR bstrPassword,
                                                         BSTR bstrConfigurationXml, VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] {
        const std::string sUsername = NarrowFromBstr(bstrUsername);
        const std::string sPassword = NarrowFromBstr(bstrPassword);
        const std::string sXml = NarrowFromBstr(bstrConfigurationXml);
        return m_component.ConnectUsingConfigurationXml(sUsername.c_str(), sPassword.c_str(), sXml.c_str());
    });
}

STDMETHODIMP CmQuorvelImpl::SetConfigurationXml(BSTR bstrConfigurationXml, VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] {
        const std::string sXml = NarrowFromBstr(bstrConfigurationXml);
        return m_component.SetConfigurationXml(sXml.c_str());
    });
}

STDMETHODIMP CmQuorvelImpl::Disconnect(VARIANT_BOOL* pbRetVal)
{
    // S_OK only says that the call ran. Whether the component succeeded is in *pbRetVal, here as
    // in the other methods that have this parameter.
    return CallLocked(m_csControl, pbRetVal, [&] { return m_component.Disconnect(); });
}

STDMETHODIMP CmQuorvelImpl::PlaybackStart(double dStartTimeInMilliseconds, short nPlaybackDirection,
                                          double dPlaybackSpeed, VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] {
        // A double holds whole numbers exactly up to 2 to the power of 53, so millisecond counts
        // beyond 32 bits arrive without rounding. The speed is passed on as given, with no range
        // check at this level.
        return m_component.PlaybackStart(MillisecondsFromDouble(dStartTimeInMilliseconds),
                                         ForwardFromDirection(nPlaybackDirection), dPlaybackSpeed);
    });
}

STDMETHODIMP CmQuorvelImpl::PlaybackStop(VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] { return m_component.PlaybackStop(); });
}

STDMETHODIMP CmQuorvelImpl::PlaybackReSync(double dSyncTimeInMilliseconds, VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal,
                      [&] { return m_component.PlaybackReSync(MillisecondsFromDouble(dSyncTimeInMilliseconds)); });
}

STDMETHODIMP CmQuorvelImpl::LiveStart(VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] { return m_component.LiveStart(); });
}

STDMETHODIMP CmQuorvelImpl::LiveStop(VARIANT_BOOL* pbRetVal)
{
    return CallLocked(m_csControl, pbRetVal, [&] { return m_component.LiveStop(); });
}

STDMETHODIMP CmQuorvelImpl::SetMuting(VARIANT_BOOL bMutingOn)
{
    // Without a result pointer the first CallLocked is chosen, so the host learns of a failure
    // only when an exception occurs.
    return CallLocked(m_csControl, [&] { m_component.SetMuting(BoolFromVariantBool(bMutingOn)); });
}

STDMETHODIMP CmQuorvelImpl::SetVolume(double dVol, VARIANT_BOOL* pbRetVal)
{
    // The volume is passed on unchecked; the component's answer tells the host whether it was
    // accepted.
    return CallLocked(m_csControl, pbRetVal, [&] { return m_component.SetVolume(dVol); });
}

STDMETHODIMP CmQuorvelImpl::SetAutoReconnectStatus(VARIANT_BOOL bAutoReconnectOn)
{
    return CallLocked(m_csControl, [&] { m_component.SetAutoReconnectStatus(BoolFromVariantBool(bAutoReconnectOn)); });
}

STDMETHODIMP CmQuorvelImpl::SetOnConnectionAttemptCompletedEventStatus(VARIANT_BOOL bEnableEvent)
{
    // The flag is atomic by itself; the control lock orders the change against Init and Reset,
    // which clear it. As the flag is read at dispatch, the change also applies to events already
    // queued.
    return CallLocked(m_csControl,
                      [&] { m_callbacks.EnableConnectionAttemptCompletedEvent(BoolFromVariantBool(bEnableEvent)); });
}

STDMETHODIMP CmQuorvelImpl::SetOnConnectionLostEventStatus(VARIANT_BOOL bEnableEvent)
{
    return CallLocked(m_csControl, [&] { m_callbacks.EnableConnectionLostEvent(BoolFromVariantBool(bEnableEvent)); });
}

// ---------------------------------------------------------------------------
// IProvideClassInfo2, ISupportErrorInfo, IConnectionPointContainer

STDMETHODIMP CmQuorvelImpl::GetClassInfo(ITypeInfo** ppTI)
{
    if (!ppTI)
        return E_POINTER;
    *ppTI = nullptr;
    // This describes the whole class, unlike the cached m_pTypeInfo, which describes only
    // IQuorvelImpl; it is requested from the module on each call.
    return g_module.GetTypeInfo(CLSID_QuorvelImpl, ppTI);
}

STDMETHODIMP CmQuorvelImpl::GetGUID(DWORD dwGuidKind, GUID* pGUID)
{
    if (!pGUID)
        return E_POINTER;
    // The id returned for this kind must be the one that FindConnectionPoint accepts, because a
    // host takes it from here to connect its sink. Other kinds get GUID_NULL and an error.
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
    {
        *pGUID = GUID_NULL;
        return E_INVALIDARG;
    }
    *pGUID = DIID_IQuorvelEvents;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::InterfaceSupportsErrorInfo(REFIID riid)
{
    // S_FALSE is a success code, so callers have to compare with S_OK and not use SUCCEEDED.
    return IsEqualIID(riid, IID_IQuorvelImpl) ? S_OK : S_FALSE;
}

STDMETHODIMP CmQuorvelImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    return Guarded([&]() -> HRESULT {
        // Created before the proxy's reference is taken, so an exception here leaves no reference
        // behind and *ppEnum still null.
        CmEnumConnectionPoints* pEnum = new CmEnumConnectionPoints({&m_eventProxy});
        m_eventProxy.AddRef();  // the enumerator's, which it releases
        pEnum->AddRef();
        *ppEnum = pEnum;
        return S_OK;
    });
}

STDMETHODIMP CmQuorvelImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    // The event interface has the only connection point, the same one that EnumConnectionPoints
    // lists.
    if (!IsEqualIID(riid, DIID_IQuorvelEvents))
        return CONNECT_E_NOCONNECTION;
    *ppCP = &m_eventProxy;
    // The proxy is a member of the control and not a separate object; the reference taken here is
    // the caller's to release.
    m_eventProxy.AddRef();
    return S_OK;
}
