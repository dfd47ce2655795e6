#include "ServerFixture.h"
#include "TestSink.h"

#include "control/QuorvelGuids.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// GetProcAddress returns an untyped pointer, so the compiler can't check these signatures against
// the exports. A wrong parameter list or calling convention would show up only at run time.
typedef HRESULT(STDAPICALLTYPE* DllCanUnloadNowFn)();
typedef HRESULT(STDAPICALLTYPE* DllGetClassObjectFn)(REFCLSID, REFIID, void**);

// Loads the DLL directly, without the registry.
class ControlTest : public ::testing::Test
{
protected:
    // The steps depend on one another: COM first, then the module, its exports, and the factory
    // from the second export. A failed ASSERT returns from here; gtest then skips the test body
    // but still runs TearDown.
    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        m_hModule = LoadLibraryW(DllPath().c_str());
        ASSERT_NE(nullptr, m_hModule);
        // The detour through void* avoids compiler warnings about casting between unrelated
        // function pointer types.
        m_fnCanUnloadNow =
            reinterpret_cast<DllCanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllCanUnloadNow")));
        m_fnGetClassObject = reinterpret_cast<DllGetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
        ASSERT_NE(nullptr, m_fnCanUnloadNow);
        ASSERT_NE(nullptr, m_fnGetClassObject);
        ASSERT_HRESULT_SUCCEEDED(
            m_fnGetClassObject(CLSID_QuorvelImpl, IID_IClassFactory, reinterpret_cast<void**>(&m_pFactory)));
    }
    void TearDown() override
    {
        // The factory's code lives in the DLL, so it must be released while the module is still
        // mapped. Left to the member's destructor, which runs after TearDown, the Release call
        // would jump into unloaded code. Pointers local to a test body are already gone by now.
        m_pFactory.Release();
        if (m_hModule)
            FreeLibrary(m_hModule);
        CoUninitialize();
    }

    // Needs m_pFactory, so a test that has released the factory must fetch a new one before
    // calling this. It uses EXPECT because gtest's ASSERT macros can't return from a function with
    // a result; callers that can't go on without a control test the pointer themselves.
    NmCom::CmComPtr<IQuorvelImpl> Create()
    {
        NmCom::CmComPtr<IQuorvelImpl> pControl;
        EXPECT_HRESULT_SUCCEEDED(
            m_pFactory->CreateInstance(nullptr, IID_IQuorvelImpl, reinterpret_cast<void**>(&pControl)));
        return pControl;
    }

    HMODULE m_hModule = nullptr;
    DllCanUnloadNowFn m_fnCanUnloadNow = nullptr;
    DllGetClassObjectFn m_fnGetClassObject = nullptr;
    NmCom::CmComPtr<IClassFactory> m_pFactory;
};

// An outer object that aggregates the control.
class CmOuter : public IUnknown
{
public:
    // Answers IUnknown itself and passes other interface requests to the inner object. This gives
    // the aggregate a single identity: forwarding IUnknown too would hand out the inner object's
    // own one.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (IsEqualIID(riid, IID_IUnknown))
        {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner ? m_pInner->QueryInterface(riid, ppvObject) : E_NOINTERFACE;
    }
    // An aggregated control passes the AddRef and Release calls on its ordinary interfaces to this
    // object, so this count shows the references clients hold on them.
    STDMETHODIMP_(ULONG) AddRef() override { return m_nRefs.Increment(); }
    STDMETHODIMP_(ULONG) Release() override { return m_nRefs.Decrement(); }  // owned by the test

    LONG GetRefs() const { return m_nRefs.Get(); }
    // Borrowed: this class neither adds nor releases a reference. The test owns the inner object
    // and sets this to null before letting it go.
    IUnknown* m_pInner = nullptr;

private:
    // Starts at 1 for the test's own hold on the stack object.
    NmCom::CmRefCount m_nRefs{1};
};

}  // namespace

TEST_F(ControlTest, ModuleCanUnloadOnlyWithoutLiveObjects)
{
    // The factory is released before the first check, so the S_FALSE can come only from the live
    // control.
    NmCom::CmComPtr<IQuorvelImpl> pControl = Create();
    ASSERT_TRUE(pControl);
    m_pFactory.Release();
    EXPECT_EQ(S_FALSE, m_fnCanUnloadNow());
    pControl.Release();
    EXPECT_EQ(S_OK, m_fnCanUnloadNow());

    // A locked server counts as well.
    ASSERT_HRESULT_SUCCEEDED(
        m_fnGetClassObject(CLSID_QuorvelImpl, IID_IClassFactory, reinterpret_cast<void**>(&m_pFactory)));
    // The lock has to outlast the factory that set it: after the release below no object is left,
    // and the lock alone must keep the answer at S_FALSE.
    m_pFactory->LockServer(TRUE);
    m_pFactory.Release();
    EXPECT_EQ(S_FALSE, m_fnCanUnloadNow());
    // A second factory undoes the lock taken through the first, which works only if the lock count
    // belongs to the module and not to one factory object.
    ASSERT_HRESULT_SUCCEEDED(
        m_fnGetClassObject(CLSID_QuorvelImpl, IID_IClassFactory, reinterpret_cast<void**>(&m_pFactory)));
    m_pFactory->LockServer(FALSE);
    m_pFactory.Release();
    EXPECT_EQ(S_OK, m_fnCanUnloadNow());
}

TEST_F(ControlTest, ClassObjectExistsOnlyForTheControl)
{
    NmCom::CmComPtr<IClassFactory> pFactory;
    // A genuine ID of the control, but of its interface and not its class, so a lookup that
    // accepts any known GUID would fail here.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              m_fnGetClassObject(IID_IQuorvelImpl, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
              m_fnGetClassObject(GUID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
    // Refused requests must leave the out pointer null, or the smart pointer would later release
    // something it never received.
    EXPECT_FALSE(pFactory);
}

// COM's identity rule: asking any interface of an object for IUnknown must give the same pointer.
// The interface pointers themselves may differ, as each can point to another base class part of
// the object, so only the IUnknown results are compared.
TEST_F(ControlTest, AnswersTheControlInterfacesWithOneIdentity)
{
    NmCom::CmComPtr<IQuorvelImpl> pControl = Create();
    ASSERT_TRUE(pControl);
    NmCom::CmComPtr<IUnknown> pIdentity;
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));

    const IID* const interfaces[] = {
        &IID_IDispatch,
        &IID_IQuorvelImpl,
        &IID_IProvideClassInfo,
        &IID_IProvideClassInfo2,
        &IID_ISupportErrorInfo,
        &IID_IConnectionPointContainer,
        &IID_IOleObject,
        &IID_IOleControl,
        &IID_IOleWindow,
        &IID_IOleInPlaceObject,
        &IID_IOleInPlaceObjectWindowless,
        &IID_IOleInPlaceActiveObject,
        &IID_IViewObject,
        &IID_IViewObject2,
        &IID_IViewObjectEx,
        &IID_IPersist,
        &IID_IPersistStreamInit,
        &IID_IPersistStorage,
        &IID_ISpecifyPropertyPages,
        &IID_IQuickActivate,
        &IID_IDataObject,
    };
    for (const IID* pIid : interfaces)
    {
        // A GUID in text form has 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the
        // terminating null that is 39, which fits in 40.
        wchar_t szIid[40] = {};
        StringFromGUID2(*pIid, szIid, 40);
        // Names the interface in the failure message. The narrowing copy of wide characters loses
        // nothing, since the text is plain ASCII, and it stops before the null.
        SCOPED_TRACE(std::string(szIid, szIid + 38));
        NmCom::CmComPtr<IUnknown> pInterface;
        ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(*pIid, reinterpret_cast<void**>(&pInterface)));
        NmCom::CmComPtr<IUnknown> pBack;
        ASSERT_HRESULT_SUCCEEDED(pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pBack)));
        EXPECT_EQ(pIdentity.Get(), pBack.Get());
    }
    NmCom::CmComPtr<IUnknown> pNone;
    // IClassFactory belongs to the class object, not the control, so it serves as the interface
    // that must be refused.
    EXPECT_EQ(E_NOINTERFACE, pControl->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&pNone)));
}

TEST_F(ControlTest, DescribesItsClassAndErrorSupport)
{
    NmCom::CmComPtr<IQuorvelImpl> pControl = Create();
    NmCom::CmComPtr<IProvideClassInfo2> pClassInfo;
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&pClassInfo)));
    GUID guid = GUID_NULL;
    // This is how a host finds the event interface to connect to without knowing the control
    // beforehand.
    ASSERT_HRESULT_SUCCEEDED(pClassInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid));
    EXPECT_TRUE(IsEqualGUID(DIID_IQuorvelEvents, guid));
    // A GUID kind that isn't defined must be rejected, not answered with the default.
    EXPECT_EQ(E_INVALIDARG, pClassInfo->GetGUID(12345, &guid));
    NmCom::CmComPtr<ITypeInfo> pInfo;
    ASSERT_HRESULT_SUCCEEDED(pClassInfo->GetClassInfo(&pInfo));
    TYPEATTR* pAttr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(pInfo->GetTypeAttr(&pAttr));
    EXPECT_TRUE(IsEqualGUID(CLSID_QuorvelImpl, pAttr->guid));
    // The type information allocated the attributes, so they go back to the same object, while
    // pInfo is still held.
    pInfo->ReleaseTypeAttr(pAttr);

    NmCom::CmComPtr<ISupportErrorInfo> pErrorInfo;
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&pErrorInfo)));
    EXPECT_EQ(S_OK, pErrorInfo->InterfaceSupportsErrorInfo(IID_IQuorvelImpl));
    // Only the control's own interface promises rich error information; for the standard ones the
    // answer is S_FALSE, which is a success code and not an error.
    EXPECT_EQ(S_FALSE, pErrorInfo->InterfaceSupportsErrorInfo(IID_IDispatch));
    EXPECT_EQ(S_FALSE, pErrorInfo->InterfaceSupportsErrorInfo(IID_IOleObject));

    NmCom::CmComPtr<IOleObject> pOleObject;
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&pOleObject)));
    DWORD dwStatus = 0;
    ASSERT_HRESULT_SUCCEEDED(pOleObject->GetMiscStatus(DVASPECT_CONTENT, &dwStatus));
    // Compares the whole flag word, so adding or dropping a single flag fails the test.
    EXPECT_EQ(132497u, dwStatus);
}

// A missing result pointer must give E_POINTER from a freshly created control, so the check can't
// depend on an earlier Init or Connect.
TEST_F(ControlTest, ResultPointersAreChecked)
{
    NmCom::CmComPtr<IQuorvelImpl> pControl = Create();
    IQuorvelImpl* p = pControl.Get();
    BSTR bstr = SysAllocString(L"x");
    // The calls sit in a table so that one loop can run them and report the failing index, counted
    // from 0: "method 5" is Disconnect. The lambdas capture p and bstr by reference, so both must
    // stay valid until the loop is done.
    const std::function<HRESULT()> calls[] = {
        [&] { return p->SetPreferredAudioRender(1, 0, nullptr); },
        [&] { return p->IsCurrentAudioRenderValid(nullptr); },
        [&] { return p->Connect(bstr, bstr, bstr, 80, bstr, nullptr); },
        [&] { return p->ConnectUsingConfigurationXml(bstr, bstr, bstr, nullptr); },
        [&] { return p->SetConfigurationXml(bstr, nullptr); },
        [&] { return p->Disconnect(nullptr); },
        [&] { return p->PlaybackStart(1000.0, 1, 1.0, nullptr); },
        [&] { return p->PlaybackStop(nullptr); },
        [&] { return p->PlaybackReSync(1000.0, nullptr); },
        [&] { return p->LiveStart(nullptr); },
        [&] { return p->LiveStop(nullptr); },
        [&] { return p->SetVolume(0.5, nullptr); },
    };
    for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i)
        EXPECT_EQ(E_POINTER, calls[i]()) << "method " << i;
    SysFreeString(bstr);
}

TEST_F(ControlTest, ScriptsCallMethodsThroughTheTypeLibrary)
{
    NmCom::CmComPtr<IQuorvelImpl> pControl = Create();
    NmCom::CmComPtr<IDispatch> pDispatch;
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)));

    // The dispatch IDs follow the order of the name table, starting at 1: index 0 must give 1 and
    // index 18 must give 19. Scripts and compiled hosts may have stored these numbers, so moving a
    // method breaks them.
    for (DISPID i = 0; i < 19; ++i)
    {
        // GetIDsOfNames takes a pointer to non-const strings although it only reads them, hence
        // the cast.
        LPOLESTR szName = const_cast<LPOLESTR>(CONTROL_METHOD_NAMES[i]);
        DISPID dispid = DISPID_UNKNOWN;
        ASSERT_HRESULT_SUCCEEDED(pDispatch->GetIDsOfNames(IID_NULL, &szName, 1, LOCALE_USER_DEFAULT, &dispid));
        EXPECT_EQ(i + 1, dispid);
    }

    // Before Init the control refuses to play: the call itself succeeds and
    // the result is a Boolean false.
    DISPPARAMS noArgs = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // 13 is the method at index 12 of the name table.
    ASSERT_HRESULT_SUCCEEDED(
        pDispatch->Invoke(13, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &noArgs, &result, nullptr, nullptr));
    EXPECT_EQ(VT_BOOL, result.vt);
    EXPECT_EQ(VARIANT_FALSE, result.boolVal);
    // Emptied before the next call reuses it, so that no value from this call is carried over.
    VariantClear(&result);

    // Arguments are coerced as Automation does: SetVolume("0.5").
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(L"0.5");
    DISPPARAMS oneArg = {&arg, nullptr, 1, 0};
    ASSERT_HRESULT_SUCCEEDED(
        pDispatch->Invoke(16, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &oneArg, &result, nullptr, nullptr));
    // Only the result's type is checked: the point is that the text was converted and the call
    // went through, not whether the volume could be set.
    EXPECT_EQ(VT_BOOL, result.vt);
    VariantClear(&result);
    // Also frees the BSTR allocated for the argument, which Invoke leaves with the caller.
    VariantClear(&arg);

    // One past the last of the 19 dispatch IDs.
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, pDispatch->Invoke(20, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &noArgs,
                                                       &result, nullptr, nullptr));
    // The interface ID argument of Invoke is reserved and must be IID_NULL; a different one is
    // refused even with a valid dispatch ID.
    EXPECT_EQ(DISP_E_UNKNOWNINTERFACE, pDispatch->Invoke(1, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                         &noArgs, &result, nullptr, nullptr));
}

TEST_F(ControlTest, AggregatedControlDelegatesToItsOuterObject)
{
    CmOuter outer;
    NmCom::CmComPtr<IUnknown> pRefused;
    // With an outer object, COM allows only IUnknown to be requested at creation. The outer object
    // needs the inner one's private IUnknown, and another interface would already delegate
    // outwards.
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              m_pFactory->CreateInstance(&outer, IID_IQuorvelImpl, reinterpret_cast<void**>(&pRefused)));

    // Raw pointers from here on, so that each Release is visible and can be matched with the
    // counts being compared.
    IUnknown* pInner = nullptr;
    ASSERT_HRESULT_SUCCEEDED(m_pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&pInner)));
    outer.m_pInner = pInner;
    // Taken after creation, so whatever creating the control did to the outer count is already
    // included and only later changes are measured.
    const LONG nBefore = outer.GetRefs();
    IQuorvelImpl* pControl = nullptr;
    // The request goes to the inner object, but the reference it hands out must be counted on the
    // outer one: nBefore becomes nBefore + 1, and the inner count stays out of it.
    ASSERT_HRESULT_SUCCEEDED(pInner->QueryInterface(IID_IQuorvelImpl, reinterpret_cast<void**>(&pControl)));
    EXPECT_EQ(nBefore + 1, outer.GetRefs());
    // The control's interfaces answer for the outer object.
    IUnknown* pIdentity = nullptr;
    // The control forwards this to CmOuter::QueryInterface, which returns itself and adds a
    // reference. The count is now nBefore + 2, and the two releases below bring it back to
    // nBefore.
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), pIdentity);
    pIdentity->Release();
    pControl->Release();
    EXPECT_EQ(nBefore, outer.GetRefs());

    // The borrowed pointer is cleared first, so the outer object can't forward a request to a
    // control that is being destroyed.
    outer.m_pInner = nullptr;
    pInner->Release();
    m_pFactory.Release();
    // With the factory gone too, S_OK shows that the aggregated control was really destroyed and
    // not leaked.
    EXPECT_EQ(S_OK, m_fnCanUnloadNow());
}

TEST_F(ControlTest, PersistsItsExtent)
{
    NmCom::CmComPtr<IQuorvelImpl> pFirst = Create();
    NmCom::CmComPtr<IOleObject> pOleObject;
    ASSERT_HRESULT_SUCCEEDED(pFirst->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&pOleObject)));
    // Two different values, so that swapped width and height would be noticed.
    SIZEL size = {1234, 567};
    ASSERT_HRESULT_SUCCEEDED(pOleObject->SetExtent(DVASPECT_CONTENT, &size));
    NmCom::CmComPtr<IPersistStreamInit> pPersist;
    ASSERT_HRESULT_SUCCEEDED(pFirst->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&pPersist)));
    EXPECT_EQ(S_OK, pPersist->IsDirty());
    NmCom::CmComPtr<IStream> pStream;
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &pStream));
    // TRUE asks the control to clear its dirty flag after saving, which the next check relies on.
    ASSERT_HRESULT_SUCCEEDED(pPersist->Save(pStream.Get(), TRUE));
    EXPECT_EQ(S_FALSE, pPersist->IsDirty());

    NmCom::CmComPtr<IQuorvelImpl> pSecond = Create();
    NmCom::CmComPtr<IPersistStreamInit> pLoader;
    ASSERT_HRESULT_SUCCEEDED(pSecond->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&pLoader)));
    const LARGE_INTEGER zero = {};
    // Saving left the stream position behind the data; without going back, Load would find nothing
    // to read.
    pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_HRESULT_SUCCEEDED(pLoader->Load(pStream.Get()));
    NmCom::CmComPtr<IQuickActivate> pQuick;
    // The extent was set through IOleObject and is read through IQuickActivate, so both must work
    // on the same stored size.
    ASSERT_HRESULT_SUCCEEDED(pSecond->QueryInterface(IID_IQuickActivate, reinterpret_cast<void**>(&pQuick)));
    SIZEL loaded = {};
    ASSERT_HRESULT_SUCCEEDED(pQuick->GetContentExtent(&loaded));
    EXPECT_EQ(1234, loaded.cx);
    EXPECT_EQ(567, loaded.cy);

    // A stream that holds something else is refused.
    NmCom::CmComPtr<IStream> pOther;
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &pOther));
    // 11 characters and the terminating null fill the 12 bytes exactly.
    const char garbage[12] = "not ours!!!";
    pOther->Write(garbage, sizeof(garbage), nullptr);
    pOther->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_HRESULT_FAILED(pLoader->Load(pOther.Get()));
}

namespace
{

// A property bag of the kind a container keeps: names to values. Values
// come back as they were written, or as text where the test puts text (an
// HTML page's <param> elements give text).
class CmTestPropertyBag : public IPropertyBag
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag))
        {
            *ppvObject = static_cast<IPropertyBag*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_nRefs.Increment(); }
    STDMETHODIMP_(ULONG) Release() override { return m_nRefs.Decrement(); }  // owned by the test

    // Returns the first entry of that name with its stored type and makes no conversion, so a
    // control that wants a number must convert text itself. VariantCopy clears the target first,
    // so pVar must be an initialized VARIANT.
    STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* /*pErrorLog*/) override
    {
        for (SmEntry& entry : m_vecEntries)
        {
            if (entry.sName == pszPropName)
                return VariantCopy(pVar, &entry.value);
        }
        // The answer for a property the bag doesn't have; the control is expected to treat it as
        // "use the default".
        return E_INVALIDARG;
    }
    // Appends without looking for an older entry of the same name. Read and GetInt would keep
    // finding the first, but GetCount would show the duplicate.
    STDMETHODIMP Write(LPCOLESTR pszPropName, VARIANT* pVar) override
    {
        SmEntry entry;
        entry.sName = pszPropName;
        VariantInit(&entry.value);
        const HRESULT hr = VariantCopy(&entry.value, pVar);
        // The entry is copied bit by bit, so a BSTR inside it now belongs to the vector's copy.
        // The local one must not be cleared here.
        if (SUCCEEDED(hr))
            m_vecEntries.push_back(entry);
        return hr;
    }

    // Stores text as a BSTR owned by the bag, the way page parameters arrive, and so sends the
    // control's Load through its text conversion.
    void PutText(const wchar_t* szName, const wchar_t* szText)
    {
        SmEntry entry;
        entry.sName = szName;
        VariantInit(&entry.value);
        entry.value.vt = VT_BSTR;
        entry.value.bstrVal = SysAllocString(szText);
        m_vecEntries.push_back(entry);
    }
    // The value written under szName, as VT_I4; -1 when there is none or it
    // is not VT_I4.
    LONG GetInt(const wchar_t* szName) const
    {
        for (const SmEntry& entry : m_vecEntries)
        {
            // Insists on VT_I4 so that a control saving its numbers in another type fails the test
            // instead of being converted silently.
            if (entry.sName == szName && entry.value.vt == VT_I4)
                return entry.value.lVal;
        }
        return -1;
    }
    size_t GetCount() const { return m_vecEntries.size(); }

    ~CmTestPropertyBag()
    {
        // The one place where stored values are freed.
        for (SmEntry& entry : m_vecEntries)
            VariantClear(&entry.value);
    }

private:
    // Has no destructor on purpose of ownership: copies made by push_back or by a growing vector
    // share the same BSTR, and freeing it per copy would free it more than once.
    struct SmEntry
    {
        std::wstring sName;
        VARIANT value;
    };

    NmCom::CmRefCount m_nRefs{1};
    std::vector<SmEntry> m_vecEntries;
};

// Without IOleObject the size stays at -1, -1, which none of the tests expects, so the failure
// shows up in the caller's comparison.
SIZEL ExtentOf(IUnknown* pControl)
{
    NmCom::CmComPtr<IOleObject> pOleObject;
    SIZEL size = {-1, -1};
    if (SUCCEEDED(pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&pOleObject))))
        pOleObject->GetExtent(DVASPECT_CONTENT, &size);
    return size;
}

// A failed ASSERT leaves only this helper. The test is marked as failed, but its body carries on
// after the call.
void SetExtentOf(IUnknown* pControl, LONG cx, LONG cy)
{
    NmCom::CmComPtr<IOleObject> pOleObject;
    ASSERT_HRESULT_SUCCEEDED(pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&pOleObject)));
    SIZEL size = {cx, cy};
    ASSERT_HRESULT_SUCCEEDED(pOleObject->SetExtent(DVASPECT_CONTENT, &size));
}

}  // namespace

TEST_F(ControlTest, PropertyBagKeepsTheExtent)
{
    NmCom::CmComPtr<IQuorvelImpl> pFirst = Create();
    SetExtentOf(pFirst.Get(), 4321, 765);
    NmCom::CmComPtr<IPersistPropertyBag> pSaver;
    ASSERT_HRESULT_SUCCEEDED(pFirst->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&pSaver)));
    CLSID clsid = GUID_NULL;
    ASSERT_HRESULT_SUCCEEDED(pSaver->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_QuorvelImpl, clsid));
    CmTestPropertyBag bag;
    // The flags ask the control to clear its dirty state and to write every property, even one
    // that still has its default value.
    ASSERT_HRESULT_SUCCEEDED(pSaver->Save(&bag, TRUE, TRUE));
    EXPECT_EQ(2u, bag.GetCount());
    EXPECT_EQ(4321, bag.GetInt(L"_cx"));
    EXPECT_EQ(765, bag.GetInt(L"_cy"));

    NmCom::CmComPtr<IQuorvelImpl> pSecond = Create();
    NmCom::CmComPtr<IPersistPropertyBag> pLoader;
    ASSERT_HRESULT_SUCCEEDED(pSecond->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&pLoader)));
    ASSERT_HRESULT_SUCCEEDED(pLoader->InitNew());
    ASSERT_HRESULT_SUCCEEDED(pLoader->Load(&bag, nullptr));
    const SIZEL loaded = ExtentOf(pSecond.Get());
    EXPECT_EQ(4321, loaded.cx);
    EXPECT_EQ(765, loaded.cy);

    // As an HTML page hands them over: text values, or none at all.
    struct SmCase
    {
        const wchar_t* szCx;  // null: no such property
        const wchar_t* szCy;
        bool bLoads;
        SIZEL expected;
    };
    // 2540 is the size the control reports for a property that isn't given. In the last row the
    // height is readable but the width isn't: Load must fail and leave both at 2540, so a height
    // of 300 would mean a half-applied load.
    const SmCase cases[] = {
        {L"1000", L"2000", true, {1000, 2000}},
        {nullptr, L"300", true, {2540, 300}},
        {nullptr, nullptr, true, {2540, 2540}},
        {L"wide", L"300", false, {2540, 2540}},
    };
    for (const SmCase& c : cases)
    {
        // A new control for each row, so that a default can't be confused with a size left by the
        // row before.
        NmCom::CmComPtr<IQuorvelImpl> pControl = Create();
        NmCom::CmComPtr<IPersistPropertyBag> pPersist;
        ASSERT_HRESULT_SUCCEEDED(
            pControl->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&pPersist)));
        ASSERT_HRESULT_SUCCEEDED(pPersist->InitNew());
        CmTestPropertyBag page;
        // A null name means the property is left out altogether, which makes Read fail; an empty
        // text would be a different case.
        if (c.szCx)
            page.PutText(L"_cx", c.szCx);
        if (c.szCy)
            page.PutText(L"_cy", c.szCy);
        const HRESULT hr = pPersist->Load(&page, nullptr);
        EXPECT_EQ(c.bLoads, SUCCEEDED(hr)) << (c.szCx ? "cx given" : "no cx");
        const SIZEL size = ExtentOf(pControl.Get());
        EXPECT_EQ(c.expected.cx, size.cx);
        EXPECT_EQ(c.expected.cy, size.cy);
    }
}

TEST_F(ControlTest, OleStreamRoundTripKeepsTheExtent)
{
    // OleLoadFromStream creates the object by its class ID: the class object
    // of the loaded DLL stands in for the registry.
    DWORD dwRegistration = 0;
    // COM takes its own reference to the factory here, which the revocation at the end has to give
    // back.
    ASSERT_HRESULT_SUCCEEDED(CoRegisterClassObject(CLSID_QuorvelImpl, m_pFactory.Get(), CLSCTX_INPROC_SERVER,
                                                   REGCLS_MULTIPLEUSE, &dwRegistration));
    NmCom::CmComPtr<IQuorvelImpl> pFirst = Create();
    SetExtentOf(pFirst.Get(), 999, 111);
    NmCom::CmComPtr<IPersistStream> pPersist;
    ASSERT_HRESULT_SUCCEEDED(pFirst->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&pPersist)));
    EXPECT_EQ(S_OK, pPersist->IsDirty());
    ULARGE_INTEGER nSizeMax = {};
    ASSERT_HRESULT_SUCCEEDED(pPersist->GetSizeMax(&nSizeMax));

    NmCom::CmComPtr<IStream> pStream;
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &pStream));
    ASSERT_HRESULT_SUCCEEDED(OleSaveToStream(pPersist.Get(), pStream.Get()));
    // The class ID, then no more than the control said it needs.
    ULARGE_INTEGER nWritten = {};
    const LARGE_INTEGER zero = {};
    // Moving by zero from the current position reports that position, which equals the bytes
    // written because the stream began empty.
    pStream->Seek(zero, STREAM_SEEK_CUR, &nWritten);
    // The comparison is for equality, so GetSizeMax has to give the exact size and not just an
    // upper bound. OleSaveToStream adds the 16 bytes of the class ID in front.
    EXPECT_EQ(sizeof(CLSID) + nSizeMax.QuadPart, nWritten.QuadPart);

    pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    NmCom::CmComPtr<IUnknown> pLoaded;
    // Reads the class ID, creates the object through the registered factory and lets it load the
    // rest of the stream.
    ASSERT_HRESULT_SUCCEEDED(OleLoadFromStream(pStream.Get(), IID_IUnknown, reinterpret_cast<void**>(&pLoaded)));
    const SIZEL size = ExtentOf(pLoaded.Get());
    EXPECT_EQ(999, size.cx);
    EXPECT_EQ(111, size.cy);

    // The stream's form is the one IPersistStreamInit writes.
    NmCom::CmComPtr<IPersistStreamInit> pInit;
    ASSERT_HRESULT_SUCCEEDED(pFirst->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&pInit)));
    NmCom::CmComPtr<IStream> pInitStream;
    ASSERT_HRESULT_SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &pInitStream));
    // Saving through the interface directly writes no class ID, so the Load below can begin at the
    // start of this stream.
    ASSERT_HRESULT_SUCCEEDED(pInit->Save(pInitStream.Get(), FALSE));
    pInitStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    NmCom::CmComPtr<IPersistStream> pReloader;
    ASSERT_HRESULT_SUCCEEDED(pLoaded->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&pReloader)));
    // Overwrites the size loaded before; otherwise the 999 checked below could be left from the
    // first load.
    SetExtentOf(pLoaded.Get(), 1, 1);
    ASSERT_HRESULT_SUCCEEDED(pReloader->Load(pInitStream.Get()));
    EXPECT_EQ(999, ExtentOf(pLoaded.Get()).cx);

    pLoaded.Release();
    // Must happen before TearDown frees the DLL, or COM would keep a reference to a factory whose
    // code is gone.
    CoRevokeClassObject(dwRegistration);
}
