#pragma once

// The identity of a file's content, which tells whether two files hold the same diary without
// keeping either: the save and the load digest what they write and read the same way.

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

// What a file holds, as far as telling one content from another needs: its size and a digest
// of its bytes.
struct FileContent
{
    qint64 size = 0;
    QByteArray digest;

    friend bool operator==(const FileContent& a, const FileContent& b) = default;
};

// Digests a content given in pieces, from its first byte, the same way wherever it is read or
// written: BLAKE2b-256, which Qt has and which is the fastest of its cryptographic hashes.
class ContentDigest
{
public:
    void write(QByteArrayView bytes)
    {
        hash.addData(bytes);
        total += bytes.size();
    }
    qint64 size() const { return total; }
    FileContent result() const { return {total, hash.result()}; }

private:
    QCryptographicHash hash{QCryptographicHash::Blake2b_256};
    qint64 total = 0;
};
