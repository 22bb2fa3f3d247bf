#pragma once

#include "files/filestamp.h"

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

// The new content is at the name, but a later step failed (the folder's sync, a close), so it
// may not outlast a crash. saved is the file as the save left it, as far as it was seen: its
// stamp, and its content where the thrower knows it (the diary's save does; the file layer,
// which knows only the stamp, leaves it out).
class SavedFileError : public FileError
{
public:
    SavedFileError(const QByteArray& message, const FileStamp& stamp)
        : FileError(message), saved{stamp, std::nullopt}
    {}
    SavedFileError(const QByteArray& message, FileOrigin file)
        : FileError(message), saved(std::move(file))
    {}

    const FileOrigin saved;
};

// Runs a step that follows once the new content is at the name, reporting its failure as
// SavedFileError with the file as saved, as saved() tells it then. A FileChangedError stays
// one: not this save's content at the name.
template <typename Saved, typename Step> void afterContentAtName(Saved saved, Step step)
{
    try {
        step();
    } catch (const FileChangedError&) {
        throw;
    } catch (const SavedFileError&) {
        throw;
    } catch (const FileError& error) {
        throw SavedFileError(error.message(), saved());
    }
}
