// Linked into the AddressSanitizer build of the program only. GLFW unloads the
// system's GL and X11 libraries (Mesa's libGLX, its driver) at exit while their
// globals still hold heap blocks; once unmapped, LeakSanitizer no longer sees
// those references and reports the blocks as leaks of an unnamed module. Keeping
// every library loaded until the process ends leaves the project's own leaks
// reported and nothing of the system's.
extern "C" int dlclose(void*) { return 0; }
