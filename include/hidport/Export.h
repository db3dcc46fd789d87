// HIDPORT_API marks what the library exports: dllexport while the DLL is built,
// dllimport for its clients, default visibility in the ELF library (which hides
// everything else). HIDPORT_STATIC builds and uses the library as an archive.
#pragma once

#if defined(HIDPORT_STATIC)
#define HIDPORT_API
#elif defined(_WIN32)
#ifdef HIDPORT_BUILDING
#define HIDPORT_API __declspec(dllexport)
#else
#define HIDPORT_API __declspec(dllimport)
#endif
#else
#define HIDPORT_API __attribute__((visibility("default")))
#endif
