/* hemiview_c.h compiles alone as C89 (and, in the test program, C99). */
#include "hemiview_c.h"
int hv_header_check_c(void);
int hv_header_check_c(void) { return (int)sizeof(hv_description) + HV_OK; }
