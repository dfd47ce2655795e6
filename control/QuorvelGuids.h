#ifndef QUORVEL_CONTROL_QUORVELGUIDS_H
#define QUORVEL_CONTROL_QUORVELGUIDS_H

// Interfaces and GUIDs of the type library (generated from Quorvel.idl), and
// the values the registry scripts are given.

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include "Quorvel_h.h"

// The control's class, as the registry names it (registry script 103).
#define QUORVEL_CLSID_TEXT L"{444790E9-DA0A-4C2C-91BE-409B6C06F51D}"

// The type library's id, as the registry names it.
#define QUORVEL_LIBID_TEXT L"{31D98BFB-EC51-40BE-9342-732829D0430D}"

// Application ID of the server (registry script 101).
#define QUORVEL_APPID_TEXT L"{953A00B7-5A89-4AD5-AEC2-1C92E341C55D}"

// The control's OLEMISC status: recompose-on-resize, cannot-link-inside,
// inside-out, activate-when-visible, invisible-at-run-time and
// set-client-site-first (132497).
const DWORD QUORVEL_OLEMISC = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                              OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST;
static_assert(QUORVEL_OLEMISC == 132497, "OLEMISC status of the control");

// Resource identifiers.
enum
{
    IDS_PROJNAME = 100,
    IDR_QUORVEL = 101,
    IDB_QUORVELIMPL = 102,
    IDR_QUORVELIMPL = 103
};

// Type library version and locale.
const WORD QUORVEL_TYPELIB_MAJOR = 1;
const WORD QUORVEL_TYPELIB_MINOR = 0;
const LCID QUORVEL_TYPELIB_LCID = 0x0409;

#endif
