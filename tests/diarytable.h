#pragma once

#include "persons/osoba.h"

#include <QList>

// Two persons that differ in every field.
inline const QList<osoba> TwoPersons = {{"Ján Kováč", 1995, true, true, false},
                                        {"Eva", 1993, false, false, true}};

// Makes the diary exactly these persons.
inline void setDiary(const QList<osoba>& persons)
{
    Pocet = 0;
    for (const osoba& person : persons)
        Osoby[++Pocet] = person;
}
