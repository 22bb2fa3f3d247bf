#include "singleline.h"

#include <QRegularExpression>

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const
{
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    const qsizetype firstBreak = input.indexOf(lineBreak);
    if (firstBreak < 0)
        return Acceptable;
    // The text before this change had no break, so every break belongs to the inserted
    // text, which ends at the cursor: drop from the first break up to the cursor.
    const qsizetype insertedEnd = qMax<qsizetype>(pos, input.lastIndexOf(lineBreak) + 1);
    input.remove(firstBreak, insertedEnd - firstBreak);
    pos = int(firstBreak);
    return Acceptable;
}
