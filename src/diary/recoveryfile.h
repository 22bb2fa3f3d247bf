#pragma once

// The recovery file: while the diary holds unsaved persons, the whole table is also kept in a
// hidden file beside diar.txt, in diar.txt's format, so that a program ended by a signal, a
// logout or a crash loses nothing; the next start offers it.
//
// Names. Each running program keeps its own file: ".diar.txt.neulozene", or where that name is
// taken ".diar.txt.neulozene.1", ".2", and so on. The first write makes the file under a free
// name (created mode 0600, replacing nothing); later writes replace only that file, through
// the same writer as a save of diar.txt (see ReplacingWriter), so it is never torn.
//
// Liveness. The writer locks the file it replaces and puts a new file in its place, so no lock
// held on the recovery file itself would survive a write or let the writer in. A program
// holds instead an exclusive flock on a small lock file of its own beside it, the recovery
// file's name with ".zamok" appended, from before its recovery file is made until it goes. A
// recovery file whose lock file is locked belongs to a running program: it is never offered,
// removed or replaced. The lock file is removed while locked, and a lock is taken as valid
// only when the name still leads to the locked file, so that removing it races with no one.
// A killed program leaves its lock file unlocked; whoever takes the lock next removes it.

#include "replacingfile.h"

#include <QString>
#include <memory>
#include <optional>

inline const QString RecoveryFileName = QStringLiteral(".diar.txt.neulozene");

// An exclusive flock on "<recovery file>.zamok", taken without waiting; the lock file goes
// with the object.
class RecoveryLock
{
public:
    // None when another program (or another lock of this one) holds it. Throws FileError when
    // the lock file can be neither made nor opened.
    static std::unique_ptr<RecoveryLock> take(const QString& recoveryPath);
    ~RecoveryLock();
    RecoveryLock(const RecoveryLock&) = delete;
    RecoveryLock& operator=(const RecoveryLock&) = delete;

private:
    RecoveryLock(QByteArray path, int fd) : path(std::move(path)), descriptor(fd) {}

    QByteArray path;
    Descriptor descriptor;
};

// This program's own recovery file in a folder.
class RecoveryFile
{
public:
    explicit RecoveryFile(const QString& folder) : folder(folder) {}
    RecoveryFile(const RecoveryFile&) = delete;
    RecoveryFile& operator=(const RecoveryFile&) = delete;

    // Writes Osoby[1] to Osoby[Pocet] into the file, making it under a free name first. Throws
    // FileError; a file that another program changed is then given up, and the next call
    // makes a new one.
    void keep();
    // Removes the file and lets its name go; where the folder keeps it, cuts it to no bytes and
    // keeps it for the next write. Nothing to do when there is none.
    void discard();
    const QString& folderPath() const { return folder; }

private:
    struct Own
    {
        QString path;
        std::unique_ptr<RecoveryLock> lock;
        FileStamp stamp;
    };

    Own claimFreeName() const;
    void giveUp();

    QString folder;
    std::optional<Own> own;
};

// A recovery file that a program left behind, held (its lock taken) while this program offers
// it.
class LeftRecoveryFile
{
public:
    // The oldest non-empty recovery file in the folder that no running program holds; none when
    // there is no such file. Names that cannot be looked at or locked are passed over.
    static std::unique_ptr<LeftRecoveryFile> takeOldest(const QString& folder);

    QString path() const { return filePath; }
    QString fileName() const;
    // Replaces the diary with the file's persons and lists them, as a load of diar.txt does,
    // throwing its errors.
    void load() const;
    // Removes the file (cuts it to no bytes where the folder keeps it), then lets it go.
    void remove();

private:
    LeftRecoveryFile(QString path, std::unique_ptr<RecoveryLock> lock)
        : filePath(std::move(path)), lock(std::move(lock))
    {}

    QString filePath;
    std::unique_ptr<RecoveryLock> lock;
};
