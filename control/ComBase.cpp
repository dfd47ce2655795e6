/*
 * Answers QueryInterface for any object that describes its interfaces in a table of offsets.
 */
#include "control/ComBase.h"

namespace NmCom
{

HRESULT QueryInterfaceFromTable(void* pObject, const SmInterfaceEntry* pTable, REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    const bool bUnknown = IsEqualIID(riid, IID_IUnknown);
    for (const SmInterfaceEntry* pEntry = pTable; pEntry->pIid; ++pEntry)
    {
        if (bUnknown || IsEqualIID(riid, *pEntry->pIid))
        {
            // The offset picks the right vtable pointer; the cast holds because every COM
            // interface starts with the IUnknown methods.
            IUnknown* pUnknown = reinterpret_cast<IUnknown*>(static_cast<char*>(pObject) + pEntry->nOffset);
            pUnknown->AddRef();
            *ppvObject = pUnknown;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

}  // namespace NmCom
