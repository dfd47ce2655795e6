#ifndef QUORVEL_CONTROL_QUORVELMODULE_H
#define QUORVEL_CONTROL_QUORVELMODULE_H

#include "control/ComBase.h"
#include "foundation/ThreadMutex.h"

#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

// An object whose destruction has to wait until something else has ended.
class ImRetiredObject
{
public:
    virtual ~ImRetiredObject() {}
    virtual bool CanBeDestroyed() const = 0;
    virtual void Destroy() = 0;
};

// The in-process server: counts the locks on the module (live objects and
// IClassFactory::LockServer), knows the module's instance handle, loads the
// embedded type library, registers the server and keeps controls whose
// destruction has to wait for an event delivery (see Retire).
class CQuorvelModule
{
public:
    CQuorvelModule();

    void SetInstance(HINSTANCE hInstance) { m_hInstance = hInstance; }
    HINSTANCE GetInstance() const { return m_hInstance; }
    std::wstring GetModulePath() const;

    LONG Lock();
    LONG Unlock();
    LONG GetLockCount() const;

    // DllCanUnloadNow: first destroys the retired controls that can go; S_OK
    // only without locks and without a live thread of ours.
    HRESULT CanUnloadNow();

    // The type information of guid from the module's own type library.
    HRESULT GetTypeInfo(REFGUID guid, ITypeInfo** ppTypeInfo);

    // Takes over an object (a control whose last reference was released while
    // its event delivery was calling into the releasing thread) and destroys
    // it once it can be destroyed. The object keeps its lock on the module
    // until then.
    void Retire(ImRetiredObject* pObject);
    // Destroys the retired objects that can be destroyed now.
    void ReapRetired();

    // DllRegisterServer and DllUnregisterServer.
    HRESULT RegisterServer();
    HRESULT UnregisterServer();

private:
    HRESULT ApplyScript(UINT nResourceId, bool bRegister);
    HRESULT RegisterTypeLibrary();
    HRESULT UnregisterTypeLibrary();
    // Whether the control's class is registered in the other width's
    // registry view (on a 64-bit system), by another module than this one.
    bool IsOtherWidthRegistered() const;
    // Removes the keys of this library's interfaces from a registry view.
    void RemoveInterfaceKeys(REGSAM nView);

    HINSTANCE m_hInstance;
    NmCom::CmRefCount m_nLocks;
    NmThread::CmCriticalSection m_csRetired;  // guards m_vecRetired
    std::vector<ImRetiredObject*> m_vecRetired;
};

// The one module object of the DLL.
extern CQuorvelModule g_module;

#endif
