// The engine library's entry, called by the game's executable.
#pragma once

#if defined(_WIN32)
#if defined(ORLATH_BUILD)
#define ORLATH_API __declspec(dllexport)
#else
#define ORLATH_API __declspec(dllimport)
#endif
#else
#define ORLATH_API __attribute__((visibility("default")))
#endif

extern "C" ORLATH_API int OrlathMain(void *instance, void *prev_instance, char *cmdline,
                                     int show_mode);
