#include "diaryfile.h"

#include "errors.h"
#include "replacingfile.h"
#include "textreader.h"

#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace {

const char* const LineEnd = "\r\n";

const char* yesNo(bool value)
{
    return value ? "ano" : "nie";
}

const char* gender(bool man)
{
    return man ? "muz" : "zena";
}

template <typename Format> void writeTable(const QString& path, Format format)
{
    ReplacingWriter out(path);
    for (int i = 1; i <= Pocet; ++i)
        out.write(format(Osoby[i]));
    out.commit();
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
        throw FileError("File too large");
}

} // namespace

QByteArray diaryRecord(const osoba& person)
{
    return person.Meno + LineEnd + QByteArray::number(person.RokNar) + LineEnd +
           gender(person.JeMuz) + LineEnd + yesNo(person.JeRodina) + LineEnd +
           yesNo(person.JeKamarat) + LineEnd;
}

QByteArray exportLine(const osoba& person)
{
    return person.Meno + ';' + QByteArray::number(person.RokNar) + ';' + gender(person.JeMuz) +
           ';' + yesNo(person.JeRodina) + ';' + yesNo(person.JeKamarat) + ';' + LineEnd;
}

void saveDiary(const QString& path)
{
    writeTable(path, diaryRecord);
}

void exportDiary(const QString& path)
{
    writeTable(path, exportLine);
}

bool loadDiary(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    // Opened before anything changes, so a file that cannot be read leaves the diary as it was.
    LockedReader file(path);
    refuseOversized(file.device());
    Form1->clearList();
    Pocet = 0;
    readPersons(file.device());
    return true;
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
