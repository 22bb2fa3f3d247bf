#pragma once

// The size of the one fixed buffer that a file's bytes stream through, read or written:
// large enough that the system calls cost little beside the bytes, small enough to stay in
// the cache.

#include <QtGlobal>

inline constexpr qsizetype FileBufferSize = qsizetype{64} * 1024;
