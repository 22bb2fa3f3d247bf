#pragma once

#include <stdexcept>

// Every failure the diary can meet is one of these; the message is the text the user sees
// in the error box, as UTF-8.
class DiaryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A year text that is not an integer.
class ConversionError : public DiaryError
{
public:
    using DiaryError::DiaryError;
};

// The table has no free slot left.
class CapacityError : public DiaryError
{
public:
    using DiaryError::DiaryError;
};

// A file could not be opened, read, written or replaced, or held a bad number.
class FileError : public DiaryError
{
public:
    using DiaryError::DiaryError;
};
