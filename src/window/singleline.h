#pragma once

#include <QValidator>

// Keeps a line edit on one line: text that arrives with line breaks (pasted, dropped or set)
// keeps only what stands before its first break, as a single-line input does.
class SingleLineValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
