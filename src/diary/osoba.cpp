/*
 * Keeps the diary's persons in one table, numbered 1 to Pocet. Typed text becomes the next slot
 * and then a line in the window's list, so Form1 must be set before a person is added or listed.
 */
#include "osoba.h"

#include "errors.h"
#include "integer.h"

TabulkaOsob Osoby;
std::int32_t Pocet = 0;
DiaryView* Form1 = nullptr;

osoba& TabulkaOsob::operator[](int cislo)
{
    // Person 1 is at index 0; number 0 wraps to a huge index, for which at() throws.
    return sloty.at(std::size_t(cislo - 1));
}

const osoba& TabulkaOsob::operator[](int cislo) const
{
    return sloty.at(std::size_t(cislo - 1));
}

void requireFreeSlot(const char* fullMessage)
{
    if (Pocet >= MaxOsob)
        throw CapacityError(fullMessage);
}

void addPerson(const QByteArray& name, const QByteArray& yearText, bool man, bool family,
               bool friends)
{
    requireFreeSlot("Diar je plny, najviac 100 osob.");
    // Converted before Pocet grows, so that a throw here leaves the table as it was.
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
    // Built in one array: a name may be long, and each + would copy it again.
    QByteArray Riadok;
    // Besides the name at most 33 bytes: 11 for the year, 22 for the rest.
    Riadok.reserve(O.Meno.size() + 40);
    Riadok += O.Meno;
    Riadok += ' ';
    Riadok += QByteArray::number(O.RokNar);
    Riadok += O.JeMuz ? " Muž" : " Žena"; // UTF-8 source, UTF-8 bytes
    if (O.JeRodina)
        Riadok += " Rodina";
    if (O.JeKamarat)
        Riadok += " Kamarat";
    Form1->appendListLine(Riadok);
    Form1->clearNameInput();
}
