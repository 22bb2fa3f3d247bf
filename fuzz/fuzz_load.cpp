// Feeds arbitrary bytes to the diary reader, as a load would from a file, and aborts when the
// table or the list is left in a state that no file should be able to cause.

#include "persons/diaryfile.h"
#include "persons/errors.h"
#include "persons/osoba.h"

#include <QBuffer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class CountingView : public DiaryView
{
public:
    int lines = 0;

    void appendListLine(QByteArrayView, QByteArrayView) override { ++lines; }
    void clearList() override { lines = 0; }
    void clearNameInput() override {}
};

// Gives the reader at most step bytes per read, so that line ends, numbers and the end mark
// fall across its buffer refills even in inputs far smaller than its buffer.
class TricklingBuffer : public QBuffer
{
public:
    explicit TricklingBuffer(qint64 step) : step(step) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return QBuffer::readData(data, qMin(maxSize, step));
    }

private:
    qint64 step;
};

struct Outcome
{
    std::vector<osoba> persons;
    std::string error; // the DiaryError the read ended with, if any
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_load: %s\n", what);
    std::abort();
}

bool samePerson(const osoba& a, const osoba& b)
{
    return a.Meno == b.Meno && a.RokNar == b.RokNar && a.JeMuz == b.JeMuz &&
           a.JeRodina == b.JeRodina && a.JeKamarat == b.JeKamarat;
}

bool samePersons(const std::vector<osoba>& a, const std::vector<osoba>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!samePerson(a[i], b[i]))
            return false;
    }
    return true;
}

// Reads the device into an emptied table, as the load does, and checks what it left.
Outcome readAll(QBuffer& device, const QByteArray& bytes)
{
    for (int i = 1; i <= MaxOsob; ++i)
        Osoby[i] = osoba{}; // so that no input depends on what an earlier one left behind
    Pocet = 0;
    CountingView view;
    Form1 = &view;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    Outcome outcome;
    try {
        readPersons(device);
    } catch (const CapacityError& e) {
        outcome.error = std::string("capacity: ") + e.what();
        if (Pocet != MaxOsob)
            fail("the table was refused more persons before it was full");
    } catch (const DiaryError& e) {
        outcome.error = e.what();
    }
    Form1 = nullptr;

    if (Pocet < 0 || Pocet > MaxOsob)
        fail("Pocet is outside 0..100");
    if (view.lines != Pocet)
        fail("the list does not show exactly the persons in the table");
    for (int i = 1; i <= Pocet; ++i) {
        const QByteArray& name = Osoby[i].Meno;
        if (name.contains('\r') || name.contains('\n') || name.contains('\x1A'))
            fail("a name holds a line end or the end mark");
        outcome.persons.push_back(Osoby[i]);
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    QBuffer whole;
    const Outcome first = readAll(whole, bytes);

    // Where the device's reads happen to end must not change what is read.
    TricklingBuffer trickling(qint64(1 + size % 7));
    const Outcome trickled = readAll(trickling, bytes);
    if (trickled.error != first.error || !samePersons(trickled.persons, first.persons))
        fail("short reads gave another result than whole ones");

    // What the save writes of the persons read must read back as the same persons.
    QByteArray saved;
    for (const osoba& person : first.persons)
        saved += diaryRecord(person);
    QBuffer again;
    const Outcome reread = readAll(again, saved);
    if (!reread.error.empty())
        fail("the saved persons do not read back");
    if (!samePersons(reread.persons, first.persons))
        fail("the saved persons read back different");
    return 0;
}
