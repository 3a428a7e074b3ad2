/* The entry point of the C interface's Windows host: the program's
 * arguments from msvcrt, then capi_test.c's main. */
typedef struct {
    int newmode;
} hv_host_startupinfo;
int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand, hv_host_startupinfo* info);
void __cdecl exit(int status);
int main(int argc, char** argv);
/* Code with floating point refers to this, which the C runtime would define. */
int _fltused = 1;

void __cdecl CapiHostMain(void) {
    int argc = 0;
    char** argv = 0;
    char** env = 0;
    hv_host_startupinfo info = {0};
    __getmainargs(&argc, &argv, &env, 0, &info);
    exit(main(argc, argv));
}
