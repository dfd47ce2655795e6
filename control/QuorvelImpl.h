#ifndef QUORVEL_CONTROL_QUORVELIMPL_H
#define QUORVEL_CONTROL_QUORVELIMPL_H

#include "component/AudioPlayerComponent.h"
#include "control/ComBase.h"
#include "control/ConnectionPoint.h"
#include "control/QuorvelCallbacks.h"
#include "control/QuorvelGuids.h"
#include "control/QuorvelModule.h"
#include "foundation/ThreadMutex.h"

#include <ocidl.h>
#include <olectl.h>

// The control QuorvelImpl: an ActiveX control, invisible at run time, whose
// nineteen methods drive one audio player component and whose two events
// report the component's connection outcomes.
//
// Lock order: the control lock, then the component's own locks. The methods
// run on the host's apartment thread; the control lock still serialises
// them against host code that the event delivery runs.
//
// The object supports aggregation: every interface's IUnknown goes to the
// controlling unknown, which is the outer object when aggregated and the
// inner unknown otherwise.
class CmQuorvelImpl : public IQuorvelImpl,
                      public IProvideClassInfo2,
                      public ISupportErrorInfo,
                      public IConnectionPointContainer,
                      public IOleObject,
                      public IOleControl,
                      public IOleInPlaceObjectWindowless,
                      public IOleInPlaceActiveObject,
                      public IViewObjectEx,
                      public IPersistStreamInit,
                      public IPersistStream,
                      public IPersistPropertyBag,
                      public IPersistStorage,
                      public ISpecifyPropertyPages,
                      public IQuickActivate,
                      public IDataObject,
                      private ImRetiredObject
{
public:
    // Creates a control; pOuter is the controlling unknown when aggregated.
    // On success *ppvObject holds riid (IID_IUnknown when aggregated).
    static HRESULT Create(IUnknown* pOuter, REFIID riid, void** ppvObject);

    // IUnknown (to the controlling unknown)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch, through the type library
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IQuorvelImpl
    STDMETHODIMP Init() override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Close() override;
    STDMETHODIMP SetPreferredAudioRender(short nRenderType, LONGLONG llRenderParam, VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP IsCurrentAudioRenderValid(VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP Connect(BSTR bstrUsername, BSTR bstrPassword, BSTR bstrEngineHostname, short nEnginePort,
                         BSTR bstrSourceGUID, VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP ConnectUsingConfigurationXml(BSTR bstrUsername, BSTR bstrPassword, BSTR bstrConfigurationXml,
                                              VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP SetConfigurationXml(BSTR bstrConfigurationXml, VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP Disconnect(VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP PlaybackStart(double dStartTimeInMilliseconds, short nPlaybackDirection, double dPlaybackSpeed,
                               VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP PlaybackStop(VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP PlaybackReSync(double dSyncTimeInMilliseconds, VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP LiveStart(VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP LiveStop(VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP SetMuting(VARIANT_BOOL bMutingOn) override;
    STDMETHODIMP SetVolume(double dVol, VARIANT_BOOL* pbRetVal) override;
    STDMETHODIMP SetAutoReconnectStatus(VARIANT_BOOL bAutoReconnectOn) override;
    STDMETHODIMP SetOnConnectionAttemptCompletedEventStatus(VARIANT_BOOL bEnableEvent) override;
    STDMETHODIMP SetOnConnectionLostEventStatus(VARIANT_BOOL bEnableEvent) override;

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** ppTI) override;
    STDMETHODIMP GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // ISupportErrorInfo
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* pClientSite) override;
    STDMETHODIMP GetClientSite(IOleClientSite** ppClientSite) override;
    STDMETHODIMP SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
    STDMETHODIMP Close(DWORD dwSaveOption) override;
    STDMETHODIMP SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
    STDMETHODIMP GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    STDMETHODIMP InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override;
    STDMETHODIMP GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override;
    STDMETHODIMP DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                        LPCRECT lprcPosRect) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID* pClsid) override;
    STDMETHODIMP GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    STDMETHODIMP SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    STDMETHODIMP Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    STDMETHODIMP Unadvise(DWORD dwConnection) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    STDMETHODIMP GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE* pLogpal) override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO* pCI) override;
    STDMETHODIMP OnMnemonic(MSG* pMsg) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID dispID) override;
    STDMETHODIMP FreezeEvents(BOOL bFreeze) override;

    // IOleWindow (for both in-place interfaces)
    STDMETHODIMP GetWindow(HWND* phwnd) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL fEnterMode) override;

    // IOleInPlaceObject and IOleInPlaceObjectWindowless
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    STDMETHODIMP ReactivateAndUndo() override;
    STDMETHODIMP OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) override;
    STDMETHODIMP GetDropTarget(IDropTarget** ppDropTarget) override;

    // IOleInPlaceActiveObject
    STDMETHODIMP TranslateAccelerator(LPMSG lpmsg) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL fActivate) override;
    STDMETHODIMP OnDocWindowActivate(BOOL fActivate) override;
    STDMETHODIMP ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) override;
    STDMETHODIMP EnableModeless(BOOL fEnable) override;

    // IViewObject, IViewObject2, IViewObjectEx
    STDMETHODIMP Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev,
                      HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                      BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR dwContinue), ULONG_PTR dwContinue) override;
    STDMETHODIMP GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                             LOGPALETTE** ppColorSet) override;
    STDMETHODIMP Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) override;
    STDMETHODIMP Unfreeze(DWORD dwFreeze) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
    STDMETHODIMP GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) override;
    STDMETHODIMP GetRect(DWORD dwAspect, LPRECTL pRect) override;
    STDMETHODIMP GetViewStatus(DWORD* pdwStatus) override;
    STDMETHODIMP QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                               DWORD* pHitResult) override;
    STDMETHODIMP QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
                              DWORD* pHitResult) override;
    STDMETHODIMP GetNaturalExtent(DWORD dwAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev,
                                  DVEXTENTINFO* pExtentInfo, LPSIZEL pSizel) override;

    // IPersist, IPersistStreamInit, IPersistStream, IPersistPropertyBag,
    // IPersistStorage: all of them keep the extent, in the same form where
    // the medium is a stream, as the properties "_cx" and "_cy" in a bag.
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
    STDMETHODIMP Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPSTREAM pStm) override;
    STDMETHODIMP Save(LPSTREAM pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pCbSize) override;
    STDMETHODIMP InitNew() override;
    STDMETHODIMP InitNew(IStorage* pStg) override;
    STDMETHODIMP Load(IStorage* pStg) override;
    STDMETHODIMP Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    STDMETHODIMP SaveCompleted(IStorage* pStgNew) override;
    STDMETHODIMP HandsOffStorage() override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IQuickActivate
    STDMETHODIMP QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) override;
    STDMETHODIMP SetContentExtent(LPSIZEL pSizel) override;
    STDMETHODIMP GetContentExtent(LPSIZEL pSizel) override;

    // IDataObject
    STDMETHODIMP GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    STDMETHODIMP GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
    STDMETHODIMP QueryGetData(FORMATETC* pformatetc) override;
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override;
    STDMETHODIMP SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override;
    STDMETHODIMP EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
    STDMETHODIMP DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    STDMETHODIMP DUnadvise(DWORD dwConnection) override;
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override;

private:
    // A retired control goes once its event delivery has ended.
    bool CanBeDestroyed() const override { return m_callbacks.HasDeliveryEnded(); }
    void Destroy() override { delete this; }

    // The non-delegating unknown, which owns the reference count.
    class CmInnerUnknown : public IUnknown
    {
    public:
        explicit CmInnerUnknown(CmQuorvelImpl* pOwner)
            : m_pOwner(pOwner),
              m_nRefs(0)
        {
        }
        STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        CmQuorvelImpl* const m_pOwner;
        NmCom::CmRefCount m_nRefs;
    };

    explicit CmQuorvelImpl(IUnknown* pOuter);
    virtual ~CmQuorvelImpl();

    // The last reference has gone: closes the component and destroys the
    // object, or hands it to the module when its event delivery is calling
    // into this very thread.
    void FinalRelease();

    HRESULT EnsureTypeInfo();
    HRESULT InPlaceActivate(LONG iVerb);
    HRESULT CreateControlWindow(HWND hwndParent, const RECT& rcPos);
    void DrawContent(HDC hdc, const RECT& rcBounds);
    void SetDirty();
    HRESULT LoadExtent(IStream* pStream);
    HRESULT SaveExtent(IStream* pStream);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    CmInnerUnknown m_innerUnknown;
    IUnknown* const m_pControllingUnknown;

    // Framework state, all on the host's apartment thread.
    CProxyIQuorvelEvents m_eventProxy;
    NmCom::CmComPtr<ITypeInfo> m_pTypeInfo;
    NmCom::CmComPtr<IOleClientSite> m_pClientSite;
    NmCom::CmComPtr<IOleInPlaceSite> m_pInPlaceSite;
    NmCom::CmComPtr<IOleInPlaceSiteWindowless> m_pInPlaceSiteWindowless;
    NmCom::CmComPtr<IOleAdviseHolder> m_pOleAdviseHolder;
    NmCom::CmComPtr<IDataAdviseHolder> m_pDataAdviseHolder;
    NmCom::CmComPtr<IAdviseSink> m_pViewAdviseSink;
    DWORD m_nViewAdviseAspects;
    DWORD m_nViewAdviseFlags;
    bool m_bInPlaceActive;
    bool m_bWindowless;
    HWND m_hwnd;
    RECT m_rcPos;
    SIZEL m_sizeExtent;  // HIMETRIC; the only persisted state
    bool m_bDirty;

    // The control's own members, in their order of construction; the
    // destructor closes the component, then destroys the callbacks (which
    // ends event delivery), then the component.
    NmAudioPlayerComponent::CmAudioPlayerComponent m_component;
    CmQuorvelCallbacks m_callbacks;
    NmThread::CmCriticalSection m_csControl;
};

#endif
