// Entry routine of hemiview.dll. The library keeps no state outside its
// processors, so loading, unloading and thread attach or detach have nothing
// to do.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
