#pragma once

// On Windows the platform's error says that the platform plugin is missing beside the program
// (platforms\\qwindows.dll, which the setup program and the portable folder carry), or else
// gives Qt's own first line. A program of the GUI subsystem has no console, so the line goes
// to standard error, for a test or a console that started it, and to a message box.

#include "platformerror.h"
