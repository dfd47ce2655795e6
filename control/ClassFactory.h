/*
 * Declares the COM factory through which clients create the control, with its lifetime governed by
 * its own reference count.
 */
#ifndef QUORVEL_CONTROL_CLASSFACTORY_H
#define QUORVEL_CONTROL_CLASSFACTORY_H

#include "control/ComBase.h"

// The class object of QuorvelImpl.
class CmClassFactory : public IClassFactory
{
public:
    CmClassFactory();
    virtual ~CmClassFactory();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // DllGetClassObject.
    static HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

private:
    // Release deletes the object when this reaches zero, so a factory must be allocated with new.
    NmCom::CmRefCount m_nRefs;
};

#endif
