/* Forced into every GLFW source of the Windows build: the window class name that GLFW
   registers is read from a variable that the shell sets before each start of GLFW. */
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
extern const wchar_t* movarin_glfw_window_class;
#ifdef __cplusplus
}
#endif
#define _GLFW_WNDCLASSNAME movarin_glfw_window_class
