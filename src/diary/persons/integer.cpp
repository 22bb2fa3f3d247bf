/*
 * Turns number text into 32 signed bits by stripping blanks and sign, picking a base from the
 * prefix, then accumulating digits under a limit. Decimal and prefixed text differ in that limit
 * and in how a minus applies. Failure travels as an empty optional until StrToInt() makes it an
 * exception quoting the text.
 */
#include "persons/integer.h"

#include "persons/errors.h"

#include <QByteArray>

namespace {

constexpr qsizetype MaxIntegerText = 255;

struct Base
{
    unsigned radix;
    qsizetype prefixLength;
};

Base detectBase(QByteArrayView rest)
{
    if (rest.isEmpty())
        return {10, 0};
    switch (rest.front()) {
    case '$':
    case 'x':
    case 'X':
        return {16, 1};
    case '%':
        return {2, 1};
    case '&':
        return {8, 1};
    case '0':
        // A zero alone selects no base: "010" is decimal ten, while "0x10" is sixteen.
        if (rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X'))
            return {16, 2};
        return {10, 0};
    default:
        return {10, 0};
    }
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digits as an unsigned value no larger than limit, or nothing.
std::optional<std::uint64_t> parseDigits(QByteArrayView digits, unsigned radix, std::uint64_t limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = digitValue(c);
        if (digit < 0 || unsigned(digit) >= radix)
            return std::nullopt;
        // No overflow before the check below: value is at most limit, here never above FFFFFFFF,
        // and times 16 plus 15 that fits easily in 64 bits.
        value = value * radix + unsigned(digit);
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> parseInteger(QByteArrayView text)
{
    if (text.size() > MaxIntegerText)
        return std::nullopt;
    qsizetype pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';

    // The sign comes before the prefix: "-$10" parses, "$-10" fails on its minus as a digit.
    const Base base = detectBase(text.sliced(pos));
    const QByteArrayView digits = text.sliced(pos + base.prefixLength);
    if (base.prefixLength > 0) {
        const auto pattern = parseDigits(digits, base.radix, 0xFFFFFFFFu);
        if (!pattern)
            return std::nullopt;
        const auto bits = std::uint32_t(*pattern);
        // Negation wraps in unsigned arithmetic: "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
        return std::int32_t(negative ? 0u - bits : bits);
    }
    // The negative range reaches one further, so -2147483648 parses; its magnitude is negated in
    // 64 bits because it has no positive 32-bit form.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    const auto magnitude = parseDigits(digits, 10, limit);
    if (!magnitude)
        return std::nullopt;
    return std::int32_t(negative ? -std::int64_t(*magnitude) : std::int64_t(*magnitude));
}

std::int32_t StrToInt(QByteArrayView text)
{
    if (const auto value = parseInteger(text))
        return *value;
    const QByteArray message = '"' + text.toByteArray() + "\" is an invalid integer";
    throw ConversionError(message);
}
