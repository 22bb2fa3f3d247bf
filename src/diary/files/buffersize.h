#pragma once

// The size of the pieces in which the file layer reads and writes a content.

#include <QtGlobal>

inline constexpr qsizetype BufferSize = qsizetype{64} * 1024;
