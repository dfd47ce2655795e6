// Entry point and exports of Quorvel.dll.

#include "control/ClassFactory.h"
#include "control/QuorvelModule.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/)
{
    // Thread notifications stay on: the statically linked runtime needs them.
    if (dwReason == DLL_PROCESS_ATTACH)
        g_module.SetInstance(hInstance);
    return TRUE;
}

STDAPI DllCanUnloadNow()
{
    return g_module.CanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return CmClassFactory::GetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer()
{
    return g_module.RegisterServer();
}

STDAPI DllUnregisterServer()
{
    return g_module.UnregisterServer();
}
