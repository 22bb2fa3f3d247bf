#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <utility>

// Every failure the diary can meet is one of these; the message is the text the user sees
// in the error box, as UTF-8. It is kept whole as a byte array, because it may quote what the
// user typed or a file held, NUL bytes included: message() has all of it, while what() serves
// only callers that can live with text cut at the first NUL.
class DiaryError : public std::exception
{
public:
    explicit DiaryError(QByteArray utf8Message) noexcept : text(std::move(utf8Message)) {}
    explicit DiaryError(const char* utf8Message) : text(utf8Message) {}
    explicit DiaryError(const QString& message) : text(message.toUtf8()) {}

    const QByteArray& message() const noexcept { return text; }
    const char* what() const noexcept override { return text.constData(); }

private:
    QByteArray text;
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

// A file held a number that is not one ("Invalid input"). A load keeps the persons read before
// it, unlike after a failure to read the file.
class FileNumberError : public FileError
{
public:
    FileNumberError() : FileError("Invalid input") {}
};

// The file at a name is no longer the one a save saw there, or no longer the one it opened: another
// program replaced, removed, created or changed it. The save replaced and wrote nothing.
class FileChangedError : public FileError
{
public:
    FileChangedError() : FileError("File changed by another program") {}
};
