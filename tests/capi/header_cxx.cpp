// hemiview_c.h compiles alone as C++.
#include "hemiview_c.h"
int hv_header_check_cxx();
int hv_header_check_cxx() { return static_cast<int>(sizeof(hv_description)) + HV_OK; }
