/*
 * Creates controls for COM clients: GetClassObject hands out a factory for the one class it knows,
 * and CreateInstance passes the request on to CmQuorvelImpl. Each factory holds a module lock from
 * constructor to destructor, and LockServer adds or drops further locks.
 */
#include "control/ClassFactory.h"

#include "control/QuorvelGuids.h"
#include "control/QuorvelImpl.h"
#include "control/QuorvelModule.h"

#include <new>

CmClassFactory::CmClassFactory()
{
    g_module.Lock();
}

CmClassFactory::~CmClassFactory()
{
    g_module.Unlock();
}

STDMETHODIMP CmClassFactory::QueryInterface(REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory))
    {
        *ppvObject = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CmClassFactory::AddRef()
{
    return m_nRefs.Increment();
}

STDMETHODIMP_(ULONG) CmClassFactory::Release()
{
    const ULONG nRefs = m_nRefs.Decrement();
    if (nRefs == 0)
        delete this;
    return nRefs;
}

STDMETHODIMP CmClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject)
{
    // Controls whose destruction had to wait may be gone by now.
    g_module.ReapRetired();
    return CmQuorvelImpl::Create(pUnkOuter, riid, ppvObject);
}

STDMETHODIMP CmClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        g_module.Lock();
    else
        g_module.Unlock();
    return S_OK;
}

HRESULT CmClassFactory::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_QuorvelImpl))
        return CLASS_E_CLASSNOTAVAILABLE;
    CmClassFactory* pFactory = new (std::nothrow) CmClassFactory();
    if (!pFactory)
        return E_OUTOFMEMORY;
    // Held across QueryInterface so that the count cannot reach 0 early: 0 to 1 here, 2 on
    // success, back to 1 for the caller. When the interface is refused, the Release below takes it
    // from 1 to 0 and deletes the factory.
    pFactory->AddRef();
    const HRESULT hr = pFactory->QueryInterface(riid, ppv);
    pFactory->Release();
    return hr;
}
