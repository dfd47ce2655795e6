// The standard behaviour of an ActiveX control that is invisible at run
// time: site handling, in-place activation (windowless where the site allows
// it, otherwise in a child window), drawing of its design-time picture, and
// persistence of its extent, which is its only persistent state.

#include "control/QuorvelImpl.h"

#include "control/QuorvelModule.h"

#include <new>

namespace
{

// Persisted form of the extent: a format tag, then cx and cy in HIMETRIC.
const DWORD EXTENT_FORMAT_TAG = 0x51560100;
// The tag, cx and cy take four bytes each, 12 in all. LoadExtent, SaveExtent and GetSizeMax share
// this size, so a new field has to change it together with both data arrays.
const ULONG EXTENT_STREAM_SIZE = 3 * sizeof(DWORD);
// The storage forms of Load and Save both use this name; changing it would leave the extent in
// already saved storages unfound.
const wchar_t CONTENTS_STREAM[] = L"Contents";
const wchar_t WINDOW_CLASS[] = L"QuorvelImplWindow";

// The only aspect supported. Most callers answer DV_E_DVASPECT for another one, while
// GetMiscStatus succeeds and reports 0.
bool IsContentAspect(DWORD dwAspect)
{
    return dwAspect == DVASPECT_CONTENT;
}

}  // namespace

// ---------------------------------------------------------------------------
// IOleObject

STDMETHODIMP CmQuorvelImpl::SetClientSite(IOleClientSite* pClientSite)
{
    // A null site is accepted and detaches the control: InPlaceActivate then does nothing and
    // Close asks nobody to save. The in-place site is held in members of its own, so
    // InPlaceDeactivate does not depend on this one.
    m_pClientSite = pClientSite;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetClientSite(IOleClientSite** ppClientSite)
{
    return m_pClientSite.CopyTo(ppClientSite);
}

STDMETHODIMP CmQuorvelImpl::SetHostNames(LPCOLESTR /*szContainerApp*/, LPCOLESTR /*szContainerObj*/)
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::Close(DWORD dwSaveOption)
{
    if (m_bInPlaceActive)
        InPlaceDeactivate();
    if ((dwSaveOption == OLECLOSE_SAVEIFDIRTY || dwSaveOption == OLECLOSE_PROMPTSAVE) && m_bDirty && m_pClientSite)
    {
        m_pClientSite->SaveObject();
    }
    if (m_pOleAdviseHolder)
        m_pOleAdviseHolder->SendOnClose();
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::SetMoniker(DWORD /*dwWhichMoniker*/, IMoniker* /*pmk*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::GetMoniker(DWORD /*dwAssign*/, DWORD /*dwWhichMoniker*/, IMoniker** ppmk)
{
    // The out pointer is cleared although the call fails, because COM callers may look at it or
    // release it whatever the result.
    if (!ppmk)
        return E_POINTER;
    *ppmk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::InitFromData(IDataObject* /*pDataObject*/, BOOL /*fCreation*/, DWORD /*dwReserved*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::GetClipboardData(DWORD /*dwReserved*/, IDataObject** ppDataObject)
{
    if (!ppDataObject)
        return E_POINTER;
    *ppDataObject = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::DoVerb(LONG iVerb, LPMSG /*lpmsg*/, IOleClientSite* pActiveSite, LONG /*lindex*/,
                                   HWND /*hwndParent*/, LPCRECT lprcPosRect)
{
    if (pActiveSite && !m_pClientSite)
        m_pClientSite = pActiveSite;
    if (lprcPosRect)
        m_rcPos = *lprcPosRect;
    switch (iVerb)
    {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_OPEN:
        case OLEIVERB_INPLACEACTIVATE:
        case OLEIVERB_UIACTIVATE:
            return InPlaceActivate(iVerb);
        case OLEIVERB_HIDE:
            return InPlaceDeactivate();
        case OLEIVERB_PROPERTIES:
            return S_OK;  // no property pages
        default:
            return iVerb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
    }
}

STDMETHODIMP CmQuorvelImpl::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb)
{
    if (!ppEnumOleVerb)
        return E_POINTER;
    // The verbs come from the class's registry entries, so the answer depends on how the control
    // was registered, not on the switch in DoVerb.
    return OleRegEnumVerbs(CLSID_QuorvelImpl, ppEnumOleVerb);
}

STDMETHODIMP CmQuorvelImpl::Update()
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::IsUpToDate()
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetUserClassID(CLSID* pClsid)
{
    if (!pClsid)
        return E_POINTER;
    *pClsid = CLSID_QuorvelImpl;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType)
{
    if (!pszUserType)
        return E_POINTER;
    // The name is read from the registry too. The caller owns the returned string and frees it
    // with CoTaskMemFree.
    return OleRegGetUserType(CLSID_QuorvelImpl, dwFormOfType, pszUserType);
}

STDMETHODIMP CmQuorvelImpl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel)
{
    if (!psizel)
        return E_POINTER;
    if (!IsContentAspect(dwDrawAspect))
        return DV_E_DVASPECT;
    if (psizel->cx != m_sizeExtent.cx || psizel->cy != m_sizeExtent.cy)
    {
        m_sizeExtent = *psizel;
        SetDirty();
    }
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel)
{
    if (!psizel)
        return E_POINTER;
    if (!IsContentAspect(dwDrawAspect))
        return DV_E_DVASPECT;
    *psizel = m_sizeExtent;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection)
{
    if (!pdwConnection)
        return E_POINTER;
    *pdwConnection = 0;
    if (!m_pOleAdviseHolder)
    {
        const HRESULT hr = CreateOleAdviseHolder(&m_pOleAdviseHolder);
        if (FAILED(hr))
            return hr;
    }
    return m_pOleAdviseHolder->Advise(pAdvSink, pdwConnection);
}

STDMETHODIMP CmQuorvelImpl::Unadvise(DWORD dwConnection)
{
    // Without a holder no connection was ever made, so no cookie can be valid.
    if (!m_pOleAdviseHolder)
        return OLE_E_NOCONNECTION;
    return m_pOleAdviseHolder->Unadvise(dwConnection);
}

STDMETHODIMP CmQuorvelImpl::EnumAdvise(IEnumSTATDATA** ppenumAdvise)
{
    if (!ppenumAdvise)
        return E_POINTER;
    *ppenumAdvise = nullptr;
    // No connections is a success with a null enumerator, so callers must test the pointer as well
    // as the result. EnumDAdvise answers the same situation with E_FAIL.
    if (!m_pOleAdviseHolder)
        return S_OK;
    return m_pOleAdviseHolder->EnumAdvise(ppenumAdvise);
}

STDMETHODIMP CmQuorvelImpl::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus)
{
    if (!pdwStatus)
        return E_POINTER;
    *pdwStatus = IsContentAspect(dwAspect) ? QUORVEL_OLEMISC : 0;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::SetColorScheme(LOGPALETTE* /*pLogpal*/)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// In-place activation

HRESULT CmQuorvelImpl::InPlaceActivate(LONG /*iVerb*/)
{
    if (!m_pClientSite)
        return S_OK;  // nothing to show where there is no site
    if (m_bInPlaceActive)
        return S_OK;

    NmCom::CmComPtr<IOleInPlaceSiteWindowless> pWindowless;
    NmCom::CmComPtr<IOleInPlaceSite> pSite;
    m_pClientSite->QueryInterface(IID_IOleInPlaceSiteWindowless, reinterpret_cast<void**>(&pWindowless));
    if (pWindowless)
        pSite = pWindowless.Get();
    else
        m_pClientSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&pSite));
    if (!pSite)
        return S_OK;  // the container does not host in place; the control stays invisible
    if (pSite->CanInPlaceActivate() != S_OK)
        return E_FAIL;

    bool bWindowless = false;
    HRESULT hr;
    if (pWindowless && pWindowless->CanWindowlessActivate() == S_OK)
    {
        BOOL bNoRedraw = FALSE;
        hr = pWindowless->OnInPlaceActivateEx(&bNoRedraw, ACTIVATE_WINDOWLESS);
        bWindowless = true;
    }
    else
    {
        hr = pSite->OnInPlaceActivate();
    }
    if (FAILED(hr))
        return hr;

    NmCom::CmComPtr<IOleInPlaceFrame> pFrame;
    NmCom::CmComPtr<IOleInPlaceUIWindow> pDocument;
    RECT rcPos = m_rcPos;
    RECT rcClip = m_rcPos;
    OLEINPLACEFRAMEINFO frameInfo = {};
    frameInfo.cb = sizeof(frameInfo);
    if (SUCCEEDED(pSite->GetWindowContext(&pFrame, &pDocument, &rcPos, &rcClip, &frameInfo)))
        m_rcPos = rcPos;

    if (!bWindowless)
    {
        HWND hwndParent = nullptr;
        if (FAILED(pSite->GetWindow(&hwndParent)) || FAILED(CreateControlWindow(hwndParent, m_rcPos)))
        {
            pSite->OnInPlaceDeactivate();
            return E_FAIL;
        }
    }
    m_pInPlaceSite = pSite;
    m_pInPlaceSiteWindowless = pWindowless;
    m_bWindowless = bWindowless;
    m_bInPlaceActive = true;
    return S_OK;
}

HRESULT CmQuorvelImpl::CreateControlWindow(HWND hwndParent, const RECT& rcPos)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    if (!GetClassInfoExW(g_module.GetInstance(), WINDOW_CLASS, &windowClass))
    {
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &CmQuorvelImpl::WindowProc;
        windowClass.hInstance = g_module.GetInstance();
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = WINDOW_CLASS;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return HRESULT_FROM_WIN32(GetLastError());
    }
    m_hwnd = CreateWindowExW(0, WINDOW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                             rcPos.left, rcPos.top, rcPos.right - rcPos.left, rcPos.bottom - rcPos.top, hwndParent,
                             nullptr, g_module.GetInstance(), this);
    return m_hwnd ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

LRESULT CALLBACK CmQuorvelImpl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
    {
        const CREATESTRUCTW* pCreate = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    }
    CmQuorvelImpl* pControl = reinterpret_cast<CmQuorvelImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_PAINT && pControl)
    {
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(hwnd, &paint);
        RECT rcClient;
        GetClientRect(hwnd, &rcClient);
        pControl->DrawContent(hdc, rcClient);
        EndPaint(hwnd, &paint);
        return 0;
    }
    if (msg == WM_NCDESTROY)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void CmQuorvelImpl::DrawContent(HDC hdc, const RECT& rcBounds)
{
    // A framed box with the control's name: what a form designer shows; at
    // run time the control is invisible.
    RECT rc = rcBounds;
    // The fill comes first because it would cover the frame and the text. WM_PAINT and Draw share
    // this method, so window and windowless output look alike.
    FillRect(hdc, &rc, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FrameRect(hdc, &rc, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(hdc, TRANSPARENT);
    // DT_VCENTER takes effect only together with DT_SINGLELINE.
    DrawTextW(hdc, L"Quorvel", -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// ---------------------------------------------------------------------------
// IOleControl

STDMETHODIMP CmQuorvelImpl::GetControlInfo(CONTROLINFO* pCI)
{
    if (!pCI)
        return E_POINTER;
    return E_NOTIMPL;  // no mnemonics
}

STDMETHODIMP CmQuorvelImpl::OnMnemonic(MSG* /*pMsg*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::OnAmbientPropertyChange(DISPID /*dispID*/)
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::FreezeEvents(BOOL /*bFreeze*/)
{
    return S_OK;
}

// ---------------------------------------------------------------------------
// IOleWindow, IOleInPlaceObject(Windowless), IOleInPlaceActiveObject

STDMETHODIMP CmQuorvelImpl::GetWindow(HWND* phwnd)
{
    // A windowless or inactive control has no window: the caller gets a null handle and E_FAIL.
    if (!phwnd)
        return E_POINTER;
    *phwnd = m_hwnd;
    return m_hwnd ? S_OK : E_FAIL;
}

STDMETHODIMP CmQuorvelImpl::ContextSensitiveHelp(BOOL /*fEnterMode*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::InPlaceDeactivate()
{
    if (!m_bInPlaceActive)
        return S_OK;
    m_bInPlaceActive = false;
    if (m_hwnd)
    {
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
    if (m_bWindowless && m_pInPlaceSiteWindowless)
        m_pInPlaceSiteWindowless->OnInPlaceDeactivateEx(TRUE);
    else if (m_pInPlaceSite)
        m_pInPlaceSite->OnInPlaceDeactivate();
    m_pInPlaceSiteWindowless.Release();
    m_pInPlaceSite.Release();
    m_bWindowless = false;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::UIDeactivate()
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::SetObjectRects(LPCRECT lprcPosRect, LPCRECT /*lprcClipRect*/)
{
    if (!lprcPosRect)
        return E_POINTER;
    m_rcPos = *lprcPosRect;
    if (m_hwnd)
    {
        SetWindowPos(m_hwnd, nullptr, m_rcPos.left, m_rcPos.top, m_rcPos.right - m_rcPos.left,
                     m_rcPos.bottom - m_rcPos.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::ReactivateAndUndo()
{
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::OnWindowMessage(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT* plResult)
{
    if (plResult)
        *plResult = 0;
    return S_FALSE;  // the control handles no messages of its own
}

STDMETHODIMP CmQuorvelImpl::GetDropTarget(IDropTarget** ppDropTarget)
{
    if (!ppDropTarget)
        return E_POINTER;
    *ppDropTarget = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::TranslateAccelerator(LPMSG /*lpmsg*/)
{
    // S_FALSE says the key was not used, so the container goes on with its own translation.
    return S_FALSE;
}

STDMETHODIMP CmQuorvelImpl::OnFrameWindowActivate(BOOL /*fActivate*/)
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::OnDocWindowActivate(BOOL /*fActivate*/)
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::ResizeBorder(LPCRECT /*prcBorder*/, IOleInPlaceUIWindow* /*pUIWindow*/,
                                         BOOL /*fFrameWindow*/)
{
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::EnableModeless(BOOL /*fEnable*/)
{
    return S_OK;
}

// ---------------------------------------------------------------------------
// IViewObject, IViewObject2, IViewObjectEx

STDMETHODIMP CmQuorvelImpl::Draw(DWORD dwDrawAspect, LONG /*lindex*/, void* /*pvAspect*/, DVTARGETDEVICE* /*ptd*/,
                                 HDC /*hdcTargetDev*/, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL /*lprcWBounds*/,
                                 BOOL(STDMETHODCALLTYPE* /*pfnContinue*/)(ULONG_PTR dwContinue),
                                 ULONG_PTR /*dwContinue*/)
{
    if (!IsContentAspect(dwDrawAspect))
        return DV_E_DVASPECT;
    if (!hdcDraw)
        return E_INVALIDARG;
    // Bounds may be left out only while the control is active windowless, when m_rcPos says where
    // it lies. In every other case the caller has to supply them.
    RECT rc = m_rcPos;
    if (lprcBounds)
        rc = RECT{lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
    else if (!m_bWindowless)
        return E_INVALIDARG;
    DrawContent(hdcDraw, rc);
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetColorSet(DWORD /*dwDrawAspect*/, LONG /*lindex*/, void* /*pvAspect*/,
                                        DVTARGETDEVICE* /*ptd*/, HDC /*hicTargetDev*/, LOGPALETTE** ppColorSet)
{
    if (!ppColorSet)
        return E_POINTER;
    *ppColorSet = nullptr;
    return S_FALSE;  // no palette of its own
}

STDMETHODIMP CmQuorvelImpl::Freeze(DWORD /*dwDrawAspect*/, LONG /*lindex*/, void* /*pvAspect*/, DWORD* pdwFreeze)
{
    if (pdwFreeze)
        *pdwFreeze = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::Unfreeze(DWORD /*dwFreeze*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink)
{
    // There is one view sink at a time: a new call replaces the previous sink, and a null one ends
    // the notifications from SetDirty.
    m_pViewAdviseSink = pAdvSink;
    m_nViewAdviseAspects = aspects;
    m_nViewAdviseFlags = advf;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink)
{
    // Each out parameter is optional, so a caller can ask for just the part it needs.
    if (pAspects)
        *pAspects = m_nViewAdviseAspects;
    if (pAdvf)
        *pAdvf = m_nViewAdviseFlags;
    if (ppAdvSink)
        return m_pViewAdviseSink.CopyTo(ppAdvSink);
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetExtent(DWORD dwDrawAspect, LONG /*lindex*/, DVTARGETDEVICE* /*ptd*/, LPSIZEL lpsizel)
{
    // The overload without index and device answers for this one, so both interfaces report the
    // same HIMETRIC extent.
    return GetExtent(dwDrawAspect, lpsizel);
}

STDMETHODIMP CmQuorvelImpl::GetRect(DWORD /*dwAspect*/, LPRECTL pRect)
{
    if (!pRect)
        return E_POINTER;
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::GetViewStatus(DWORD* pdwStatus)
{
    // Opaque holds because DrawContent fills the whole rectangle first. A picture with see-through
    // parts would need a different status here, or the container would not paint what lies behind
    // it.
    if (!pdwStatus)
        return E_POINTER;
    *pdwStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG /*lCloseHint*/,
                                          DWORD* pHitResult)
{
    if (!pRectBounds || !pHitResult)
        return E_POINTER;
    // PtInRect leaves out the right and bottom edges: in a rectangle from 0,0 to 100,100 the point
    // 99,99 is a hit and 100,50 is outside.
    if (!IsContentAspect(dwAspect))
        return DV_E_DVASPECT;
    *pHitResult = PtInRect(pRectBounds, ptlLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG /*lCloseHint*/,
                                         DWORD* pHitResult)
{
    if (!pRectBounds || !pRectLoc || !pHitResult)
        return E_POINTER;
    if (!IsContentAspect(dwAspect))
        return DV_E_DVASPECT;
    // IntersectRect needs a place for its result, but only the return value counts. Rectangles
    // that merely touch, such as 0 to 100 and 100 to 200 across, do not intersect and give
    // HITRESULT_OUTSIDE.
    RECT rcIntersection;
    *pHitResult = IntersectRect(&rcIntersection, pRectBounds, pRectLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::GetNaturalExtent(DWORD /*dwAspect*/, LONG /*lindex*/, DVTARGETDEVICE* /*ptd*/,
                                             HDC /*hicTargetDev*/, DVEXTENTINFO* /*pExtentInfo*/, LPSIZEL /*pSizel*/)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// Persistence: the extent only.

void CmQuorvelImpl::SetDirty()
{
    // SetExtent comes through here; the load and InitNew paths set the extent directly, because a
    // freshly loaded state is not a change to save.
    m_bDirty = true;
    if (m_pViewAdviseSink)
        m_pViewAdviseSink->OnViewChange(DVASPECT_CONTENT, -1);
}

// Reads the three values into a local array and checks them before touching any member, so a
// failed load leaves the extent and the dirty flag as they were.
HRESULT CmQuorvelImpl::LoadExtent(IStream* pStream)
{
    if (!pStream)
        return E_POINTER;
    DWORD data[3] = {};
    ULONG nRead = 0;
    const HRESULT hr = pStream->Read(data, EXTENT_STREAM_SIZE, &nRead);
    if (FAILED(hr))
        return hr;
    // A stream may return fewer bytes with a success code, so the count is checked too: a stream
    // of 8 bytes ends here with STG_E_READFAULT.
    if (nRead != EXTENT_STREAM_SIZE || data[0] != EXTENT_FORMAT_TAG)
        return STG_E_READFAULT;
    m_sizeExtent.cx = static_cast<LONG>(data[1]);
    m_sizeExtent.cy = static_cast<LONG>(data[2]);
    m_bDirty = false;
    return S_OK;
}

HRESULT CmQuorvelImpl::SaveExtent(IStream* pStream)
{
    if (!pStream)
        return E_POINTER;
    const DWORD data[3] = {EXTENT_FORMAT_TAG, static_cast<DWORD>(m_sizeExtent.cx), static_cast<DWORD>(m_sizeExtent.cy)};
    ULONG nWritten = 0;
    const HRESULT hr = pStream->Write(data, EXTENT_STREAM_SIZE, &nWritten);
    if (FAILED(hr))
        return hr;
    return nWritten == EXTENT_STREAM_SIZE ? S_OK : STG_E_WRITEFAULT;
}

STDMETHODIMP CmQuorvelImpl::GetClassID(CLSID* pClassID)
{
    if (!pClassID)
        return E_POINTER;
    *pClassID = CLSID_QuorvelImpl;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::IsDirty()
{
    // Clean is S_FALSE, also a success code, so callers have to compare with S_OK and not use
    // SUCCEEDED.
    return m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CmQuorvelImpl::Load(LPSTREAM pStm)
{
    return LoadExtent(pStm);
}

STDMETHODIMP CmQuorvelImpl::Save(LPSTREAM pStm, BOOL fClearDirty)
{
    const HRESULT hr = SaveExtent(pStm);
    // A failed write or a save of a mere copy (fClearDirty false) leaves the control dirty, so the
    // change is still offered for saving.
    if (SUCCEEDED(hr) && fClearDirty)
        m_bDirty = false;
    return hr;
}

STDMETHODIMP CmQuorvelImpl::GetSizeMax(ULARGE_INTEGER* pCbSize)
{
    if (!pCbSize)
        return E_POINTER;
    pCbSize->QuadPart = EXTENT_STREAM_SIZE;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::InitNew()
{
    // HIMETRIC units are hundredths of a millimetre, so 2540 is 25.4 mm: a new control is one inch
    // square.
    m_sizeExtent = SIZEL{2540, 2540};
    m_bDirty = false;
    return S_OK;
}

namespace
{

// One extent dimension from a property bag: absent leaves the value as it
// is; a value that is no number (a <param> of an HTML page arrives as text)
// is converted, and one that does not convert is refused.
HRESULT ReadExtentProperty(IPropertyBag* pPropBag, IErrorLog* pErrorLog, const wchar_t* szName, LONG& nValue)
{
    VARIANT value;
    VariantInit(&value);
    // The type set beforehand tells the bag that a number is wanted; the bag may still return
    // something else, which the conversion below deals with.
    value.vt = VT_I4;
    HRESULT hr = pPropBag->Read(szName, &value, pErrorLog);
    // Any read failure counts as an absent property. S_FALSE passes the caller's FAILED test, so
    // loading goes on with the value already in nValue.
    if (FAILED(hr))
        return S_FALSE;
    VARIANT number;
    VariantInit(&number);
    // The text "3000" becomes the number 3000. Converting into a second variant leaves the
    // original intact, so that it can be cleared whether or not the conversion worked; a VT_I4
    // result owns nothing to free.
    hr = VariantChangeType(&number, &value, 0, VT_I4);
    VariantClear(&value);
    if (FAILED(hr))
        return hr;
    nValue = number.lVal;
    return S_OK;
}

HRESULT WriteExtentProperty(IPropertyBag* pPropBag, const wchar_t* szName, LONG nValue)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = nValue;
    return pPropBag->Write(szName, &value);
}

// These names are part of the saved format: under other names, existing values would be read as
// absent and the extent would silently stay as it was.
const wchar_t EXTENT_CX_PROPERTY[] = L"_cx";
const wchar_t EXTENT_CY_PROPERTY[] = L"_cy";

}  // namespace

STDMETHODIMP CmQuorvelImpl::Load(IPropertyBag* pPropBag, IErrorLog* pErrorLog)
{
    if (!pPropBag)
        return E_POINTER;
    // Both dimensions are read into a copy and taken over together. With _cx "3000" and _cy "abc"
    // the second conversion fails and m_sizeExtent keeps both old values.
    SIZEL size = m_sizeExtent;
    HRESULT hr = ReadExtentProperty(pPropBag, pErrorLog, EXTENT_CX_PROPERTY, size.cx);
    if (FAILED(hr))
        return hr;
    hr = ReadExtentProperty(pPropBag, pErrorLog, EXTENT_CY_PROPERTY, size.cy);
    if (FAILED(hr))
        return hr;
    m_sizeExtent = size;
    m_bDirty = false;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL /*fSaveAllProperties*/)
{
    if (!pPropBag)
        return E_POINTER;
    HRESULT hr = WriteExtentProperty(pPropBag, EXTENT_CX_PROPERTY, m_sizeExtent.cx);
    if (SUCCEEDED(hr))
        hr = WriteExtentProperty(pPropBag, EXTENT_CY_PROPERTY, m_sizeExtent.cy);
    if (SUCCEEDED(hr) && fClearDirty)
        m_bDirty = false;
    // Other success codes from the bag are reduced to S_OK.
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CmQuorvelImpl::InitNew(IStorage* pStg)
{
    if (!pStg)
        return E_POINTER;
    // The storage is not kept, which is why HandsOffStorage has nothing to let go of.
    return InitNew();
}

STDMETHODIMP CmQuorvelImpl::Load(IStorage* pStg)
{
    if (!pStg)
        return E_POINTER;
    NmCom::CmComPtr<IStream> pStream;
    const HRESULT hr = pStg->OpenStream(CONTENTS_STREAM, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &pStream);
    if (FAILED(hr))
        return hr;
    return LoadExtent(pStream.Get());
}

STDMETHODIMP CmQuorvelImpl::Save(IStorage* pStgSave, BOOL /*fSameAsLoad*/)
{
    if (!pStgSave)
        return E_POINTER;
    NmCom::CmComPtr<IStream> pStream;
    const HRESULT hr =
        pStgSave->CreateStream(CONTENTS_STREAM, STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &pStream);
    if (FAILED(hr))
        return hr;
    return SaveExtent(pStream.Get());
}

STDMETHODIMP CmQuorvelImpl::SaveCompleted(IStorage* /*pStgNew*/)
{
    m_bDirty = false;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::HandsOffStorage()
{
    return S_OK;
}

// ---------------------------------------------------------------------------
// ISpecifyPropertyPages, IQuickActivate

STDMETHODIMP CmQuorvelImpl::GetPages(CAUUID* pPages)
{
    if (!pPages)
        return E_POINTER;
    // A zero count with a null array leaves the caller nothing to free.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl)
{
    if (!pQaContainer || !pQaControl)
        return E_POINTER;
    // Both sizes are checked before anything is read or written, since the code below uses the
    // full structures. Larger ones are accepted.
    if (pQaContainer->cbSize < sizeof(QACONTAINER) || pQaControl->cbSize < sizeof(QACONTROL))
        return E_INVALIDARG;
    // Zeroing wipes cbSize as well, so the caller's value is saved and put back. The fields not
    // set below, including the event cookie when there is no event sink, stay 0.
    const ULONG nControlSize = pQaControl->cbSize;
    ZeroMemory(pQaControl, nControlSize);
    pQaControl->cbSize = nControlSize;

    SetClientSite(pQaContainer->pClientSite);
    if (pQaContainer->pAdviseSink)
        SetAdvise(DVASPECT_CONTENT, 0, pQaContainer->pAdviseSink);
    if (pQaContainer->pUnkEventSink)
        m_eventProxy.Advise(pQaContainer->pUnkEventSink, &pQaControl->dwEventCookie);
    // The same bits that GetMiscStatus reports for the content aspect, so both ways of activating
    // agree.
    pQaControl->dwMiscStatus = QUORVEL_OLEMISC;
    GetViewStatus(&pQaControl->dwViewStatus);
    return S_OK;
}

STDMETHODIMP CmQuorvelImpl::SetContentExtent(LPSIZEL pSizel)
{
    // Going through SetExtent keeps the null check and the dirty handling in one place.
    return SetExtent(DVASPECT_CONTENT, pSizel);
}

STDMETHODIMP CmQuorvelImpl::GetContentExtent(LPSIZEL pSizel)
{
    return GetExtent(DVASPECT_CONTENT, pSizel);
}

// ---------------------------------------------------------------------------
// IDataObject: the control offers no data formats; data advises are kept for
// containers that ask.

STDMETHODIMP CmQuorvelImpl::GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium)
{
    if (!pformatetcIn || !pmedium)
        return E_POINTER;
    return DV_E_FORMATETC;
}

STDMETHODIMP CmQuorvelImpl::GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium)
{
    if (!pformatetc || !pmedium)
        return E_POINTER;
    return DV_E_FORMATETC;
}

STDMETHODIMP CmQuorvelImpl::QueryGetData(FORMATETC* pformatetc)
{
    if (!pformatetc)
        return E_POINTER;
    return DV_E_FORMATETC;
}

STDMETHODIMP CmQuorvelImpl::GetCanonicalFormatEtc(FORMATETC* /*pformatectIn*/, FORMATETC* pformatetcOut)
{
    if (!pformatetcOut)
        return E_POINTER;
    // The target device pointer must be null even on failure, as a caller may try to free it.
    pformatetcOut->ptd = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::SetData(FORMATETC* /*pformatetc*/, STGMEDIUM* /*pmedium*/, BOOL /*fRelease*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::EnumFormatEtc(DWORD /*dwDirection*/, IEnumFORMATETC** ppenumFormatEtc)
{
    if (!ppenumFormatEtc)
        return E_POINTER;
    *ppenumFormatEtc = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CmQuorvelImpl::DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection)
{
    if (!pdwConnection)
        return E_POINTER;
    *pdwConnection = 0;
    if (!m_pDataAdviseHolder)
    {
        const HRESULT hr = CreateDataAdviseHolder(&m_pDataAdviseHolder);
        if (FAILED(hr))
            return hr;
    }
    return m_pDataAdviseHolder->Advise(static_cast<IDataObject*>(this), pformatetc, advf, pAdvSink, pdwConnection);
}

STDMETHODIMP CmQuorvelImpl::DUnadvise(DWORD dwConnection)
{
    if (!m_pDataAdviseHolder)
        return OLE_E_NOCONNECTION;
    return m_pDataAdviseHolder->Unadvise(dwConnection);
}

STDMETHODIMP CmQuorvelImpl::EnumDAdvise(IEnumSTATDATA** ppenumAdvise)
{
    if (!ppenumAdvise)
        return E_POINTER;
    *ppenumAdvise = nullptr;
    if (!m_pDataAdviseHolder)
        return E_FAIL;
    return m_pDataAdviseHolder->EnumAdvise(ppenumAdvise);
}
