#include "persons/osoba.h"

#include "persons/errors.h"
#include "persons/integer.h"

TabulkaOsob Osoby;
std::int32_t Pocet = 0;
DiaryView* Form1 = nullptr;

osoba& TabulkaOsob::operator[](int cislo)
{
    return sloty.at(std::size_t(cislo - 1));
}

const osoba& TabulkaOsob::operator[](int cislo) const
{
    return sloty.at(std::size_t(cislo - 1));
}

void requireFreeSlot(const QByteArray& fullMessage)
{
    if (Pocet >= MaxOsob)
        throw CapacityError(fullMessage);
}

void addPerson(const QByteArray& name, const QByteArray& yearText, bool man, bool family,
               bool friends)
{
    requireFreeSlot("Diar je plny, najviac " + QByteArray::number(MaxOsob) + " osob.");
    const std::int32_t year = StrToInt(yearText);
    ++Pocet;
    osoba& slot = Osoby[Pocet];
    slot.Meno = name;
    slot.RokNar = year;
    slot.JeMuz = man;
    slot.JeRodina = family;
    slot.JeKamarat = friends;
    VypisOsobu(slot);
}

void VypisOsobu(const osoba& O)
{
    // The line Riadok is the name and this rest. The view takes them apart: a name may be
    // megabytes long, and joining them would copy it once more.
    QByteArray rest = ' ' + QByteArray::number(O.RokNar);
    rest += O.JeMuz ? " Muž" : " Žena"; // UTF-8 source, UTF-8 bytes
    if (O.JeRodina)
        rest += " Rodina";
    if (O.JeKamarat)
        rest += " Kamarat";
    Form1->appendListLine(O.Meno, rest);
    Form1->clearNameInput();
}
