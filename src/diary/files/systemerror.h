#pragma once

// The one place where a failure the system reports becomes the text the user reads: the
// runtime's own English texts for the common causes, the system's text for the rest. Both
// sides of the seam (system.h) report their failures by kind; this turns a kind into words.

#include "files/system.h"

// The text for a failure: "File not found", "Access denied" (rights, or a file another program
// holds), "Disk Full", "File too large"; the system's own otherwise.
QString errorText(const os::Error& error);

// Throws FileError with that text; nothing for no failure.
void check(const os::Error& error);
[[noreturn]] void throwFileError(const os::Error& error);

// The value of a result, or its failure thrown.
template <typename T> T checked(os::Result<T> result)
{
    check(result.error);
    return std::move(result.value);
}
