// Service editing and srvany hosting: the add and modify dialog, service
// creation with the hosting parameters, the service-program test and the
// splitting of stored binary paths.
#ifndef KELVANE_EDITING_H
#define KELVANE_EDITING_H

#include <windows.h>

// imagepath.cpp: stored binary paths
// Splits a service's binary path (quoted or not, with arguments, environment
// variables or a system-relative prefix) into the program path and its
// argument text. FALSE only when the command line cannot be split.
BOOL    ResolveImagePath(LPCWSTR commandLine, LPWSTR arguments, LPWSTR path,
                         int pathCapacity, int argumentsCapacity, BOOL expandSystemPrefix);
// Maps a leading "\SystemRoot\" or "system32\" onto the real directory;
// copies any other text. Returns destination.
LPWSTR  ExpandSystemPathPrefix(LPCWSTR source, LPWSTR destination, int capacity);

#endif
