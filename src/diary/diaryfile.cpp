#include "diaryfile.h"

#include "errors.h"
#include "replacingfile.h"
#include "textreader.h"

#include <cerrno>
#include <charconv>
#include <sys/stat.h>

namespace {

constexpr QByteArrayView LineEnd = "\r\n";

QByteArrayView yesNo(bool value)
{
    return value ? "ano" : "nie";
}

QByteArrayView gender(bool man)
{
    return man ? "muz" : "zena";
}

// The year as decimal text, made without allocating.
class DecimalText
{
public:
    explicit DecimalText(std::int32_t value)
        : length(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)
    {}
    operator QByteArrayView() const { return {digits, length}; }

private:
    char digits[12];
    qsizetype length;
};

// Each record is written piece by piece into out (anything with write(QByteArrayView)), never
// built whole: a name may be long, and the table is all the memory a save should need.
template <typename Out> void writeDiaryRecord(const osoba& person, Out& out)
{
    out.write(person.Meno);
    out.write(LineEnd);
    out.write(DecimalText(person.RokNar));
    out.write(LineEnd);
    out.write(gender(person.JeMuz));
    out.write(LineEnd);
    out.write(yesNo(person.JeRodina));
    out.write(LineEnd);
    out.write(yesNo(person.JeKamarat));
    out.write(LineEnd);
}

template <typename Out> void writeExportLine(const osoba& person, Out& out)
{
    const QByteArrayView separator = ";";
    out.write(person.Meno);
    out.write(separator);
    out.write(DecimalText(person.RokNar));
    out.write(separator);
    out.write(gender(person.JeMuz));
    out.write(separator);
    out.write(yesNo(person.JeRodina));
    out.write(separator);
    out.write(yesNo(person.JeKamarat));
    out.write(separator);
    out.write(LineEnd);
}

struct ByteCounter
{
    qint64 total = 0;
    void write(QByteArrayView bytes) { total += bytes.size(); }
};

struct ByteCollector
{
    QByteArray bytes;
    void write(QByteArrayView piece) { bytes += piece; }
};

// The file's size is counted first: writing in place reserves it before the first byte. The
// table is written as often as the writer asks, never held as bytes.
template <typename Format>
FileStamp writeTable(const QString& path, Format format,
                     const ExpectedFile& expected = ExpectedFile::any())
{
    ByteCounter size;
    for (int i = 1; i <= Pocet; ++i)
        format(Osoby[i], size);
    ReplacingWriter out(path, size.total, expected);
    do {
        for (int i = 1; i <= Pocet; ++i)
            format(Osoby[i], out);
    } while (out.wantsContentAgain());
    return out.commit();
}

// Over whatever file the name leads to: when another program replaces it during the save,
// the save starts again from the name, a few times.
template <typename Format> void writeTableOverAny(const QString& path, Format format)
{
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            writeTable(path, format);
            return;
        } catch (const FileChangedError&) {
            if (attempt == Attempts)
                throw;
        }
    }
}

void readTextLine(TextReader& in, QByteArray& line)
{
    in.readLine(line);
    in.skipLineEnd();
}

// Fills the slot field by field, as far as the file allows. The name is read into the memory
// the slot already has, then trimmed to its size.
void readPerson(TextReader& in, osoba& slot)
{
    readTextLine(in, slot.Meno);
    slot.Meno.squeeze();
    slot.RokNar = in.readInteger();
    in.skipRestOfLine();
    QByteArray Pom;
    readTextLine(in, Pom);
    slot.JeMuz = Pom == "muz";
    readTextLine(in, Pom);
    slot.JeRodina = Pom == "ano";
    readTextLine(in, Pom);
    slot.JeKamarat = Pom == "ano";
}

// Measured on the open file, the one that will be read, whatever its name now points to.
void refuseOversized(const QFile& file)
{
    struct stat status = {};
    if (::fstat(file.handle(), &status) != 0)
        throwFileError(errno);
    if (status.st_size > MaxDiaryFileSize)
        throwFileError(EFBIG);
}

} // namespace

QByteArray diaryRecord(const osoba& person)
{
    ByteCollector out;
    writeDiaryRecord(person, out);
    return out.bytes;
}

QByteArray exportLine(const osoba& person)
{
    ByteCollector out;
    writeExportLine(person, out);
    return out.bytes;
}

void saveDiary(const QString& path)
{
    writeTableOverAny(path, [](const osoba& person, auto& out) { writeDiaryRecord(person, out); });
}

FileStamp saveDiaryOver(const QString& path, const std::optional<FileStamp>& seen)
{
    return writeTable(
        path, [](const osoba& person, auto& out) { writeDiaryRecord(person, out); },
        ExpectedFile::seen(seen));
}

void exportDiary(const QString& path)
{
    writeTableOverAny(path, [](const osoba& person, auto& out) { writeExportLine(person, out); });
}

std::optional<FileStamp> loadDiary(const QString& path)
{
    if (!regularFileExists(path))
        return std::nullopt;
    // Opened before anything changes, so a file that cannot be read leaves the diary as it was.
    LockedReader file(path);
    refuseOversized(file.device());
    Form1->clearList();
    Pocet = 0;
    readPersons(file.device());
    return file.stamp();
}

void readPersons(QIODevice& device)
{
    TextReader in(device);
    while (!in.atEnd()) {
        requireFreeSlot("Subor diar.txt obsahuje viac ako 100 osob.");
        osoba& slot = Osoby[Pocet + 1];
        readPerson(in, slot);
        ++Pocet; // only once the person is read whole
        VypisOsobu(slot);
    }
}
