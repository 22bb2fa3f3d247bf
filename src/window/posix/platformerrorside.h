#pragma once

// On POSIX desktops the platform's error says either that no display could be opened (with
// the DISPLAY hint), or that a platform plugin, or a shared library it needs, is not
// installed, with the Debian package that brings it: the plugin is a .so file in Qt's plugin
// folders, and the dynamic loader says which library it misses. The line goes to standard
// error, where a desktop's launcher or the terminal keeps it.

#include "platformerror.h"

// The Debian package of a shared library, named after its soname as Debian names library
// packages: "libxcb-icccm.so.4" gives "libxcb-icccm4", "libxkbcommon-x11.so.0" gives
// "libxkbcommon-x11-0". Empty when the name is not a versioned soname.
QString debianPackageOfLibrary(const QString& soname);
