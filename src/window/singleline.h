#pragma once

#include <QValidator>

// The rule of the name input: a name stays one line of the list view and one line of the
// diary file. Text that arrives with a line break (typed, pasted, dropped, committed by an
// input method or set) keeps only what stands before its first break, as a single-line input
// does (the breaks are those of isLineBreak()). The byte 1A, the diary file's end mark, is
// dropped wherever it stands.
class SingleLineValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
