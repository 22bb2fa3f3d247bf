#include "singleline.h"

#include "listtext.h"

#include <algorithm>

namespace {

constexpr QChar EndOfFileChar(u'\x1A');

} // namespace

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const
{
    pos -= int(QStringView(input).first(pos).count(EndOfFileChar));
    input.remove(EndOfFileChar);

    const auto firstBreak = std::find_if(input.cbegin(), input.cend(), isLineBreak);
    if (firstBreak == input.cend())
        return Acceptable;
    const auto lastBreak = std::find_if(input.crbegin(), input.crend(), isLineBreak);
    const qsizetype first = firstBreak - input.cbegin();
    const qsizetype afterLast = input.crend() - lastBreak;
    // The text before this change had no break, so every break belongs to the inserted
    // text, which ends at the cursor: drop from the first break up to the cursor.
    const qsizetype insertedEnd = qMax<qsizetype>(pos, afterLast);
    input.remove(first, insertedEnd - first);
    pos = int(first);
    return Acceptable;
}
