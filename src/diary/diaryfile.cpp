#include "diaryfile.h"

#include "replacingfile.h"
#include "textreader.h"

#include <QFileInfo>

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

QByteArray readTextLine(TextReader& in)
{
    QByteArray line = in.readLine();
    in.skipLineEnd();
    return line;
}

// Fills the slot field by field, as far as the file allows.
void readPerson(TextReader& in, osoba& slot)
{
    slot.Meno = readTextLine(in);
    slot.Meno.squeeze();
    slot.RokNar = in.readInteger();
    in.skipRestOfLine();
    slot.JeMuz = readTextLine(in) == "muz";
    slot.JeRodina = readTextLine(in) == "ano";
    slot.JeKamarat = readTextLine(in) == "ano";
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
