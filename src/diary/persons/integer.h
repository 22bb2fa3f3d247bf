#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <optional>

// Integer text as the year box and the diary file accept it: leading blanks or tabs, an
// optional sign, an optional base prefix ("$", "x", "X", "0x", "0X" hexadecimal, "%" binary,
// "&" octal) and the digits of that base. Decimal values must fit in 32 signed bits; prefixed
// values may run up to FFFFFFFF and are taken as that bit pattern. At most 255 bytes.
std::optional<std::int32_t> parseInteger(QByteArrayView text);

// parseInteger() that throws ConversionError naming the text when it fails.
std::int32_t StrToInt(QByteArrayView text);
