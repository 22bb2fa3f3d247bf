#include "unsavedpersons.h"

#include "application.h"
#include "logoutinhibitor.h"
#include "persons/diarystate.h"

#include <utility>

namespace {

// The offer's buttons.
const QString LoadLeft = QStringLiteral("Nacitaj");
const QString DiscardLeft = QStringLiteral("Zahod");
const QString LeaveLeft = QStringLiteral("Zrus");

// "s 1 osobou", "s 3 osobami".
QString withPersons(int persons)
{
    return QStringLiteral("s %1 %2").arg(persons).arg(persons == 1 ? QStringLiteral("osobou")
                                                                   : QStringLiteral("osobami"));
}

// The offer of a set larger than a diary can be, which no load takes.
QString tooLargeQuestion(const QString& when, int number, int count)
{
    const QString which =
        count == 1 ? QString()
                   : QStringLiteral(", %1. z %2 neulozenych diarov").arg(number).arg(count);
    return QStringLiteral("Pri ukonceni ostal neulozeny diar (%1)%2, vacsi ako diar moze byt "
                          "(64 MiB). Neda sa nacitat, len zahodit.")
        .arg(when, which);
}

} // namespace

QString leftPersonsQuestion(const LeftPersons& left, int number, int count)
{
    const QString when = left.written().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    if (left.tooLarge())
        return tooLargeQuestion(when, number, count);
    if (count == 1)
        return QStringLiteral("Pri poslednom ukonceni ostal neulozeny diar %1 (%2). Nacitat ho?")
            .arg(withPersons(left.persons()), when);
    return QStringLiteral("Pri ukonceni ostal neulozeny diar %1 (%2), %3. z %4 neulozenych "
                          "diarov. Nacitat ho?")
        .arg(withPersons(left.persons()), when)
        .arg(number)
        .arg(count);
}

UnsavedPersons::UnsavedPersons(const QString& startFolder, LogoutInhibitor* logoutInhibitor)
    : kept(startFolder), logoutInhibitor(logoutInhibitor)
{}

void UnsavedPersons::follow(const DiaryState& diary, const std::function<void()>& meanwhile)
{
    const bool unsaved = diary.endingLosesPersons();
    logoutInhibitor->hold(unsaved);
    if (!unsaved) {
        if (meanwhile)
            meanwhile();
        kept.discard();
        return;
    }
    try {
        kept.keep(diary.originContent(), meanwhile);
    } catch (const DiaryError& error) {
        if (!std::exchange(toldNotKept, true))
            ShowMessage(
                QStringLiteral("Neulozene osoby sa nedaju uchovat v priecinku %1: %2")
                    .arg(KeptPersons::stateFolderPath(), QString::fromUtf8(error.message())));
    }
}

std::unique_ptr<LeftPersons> UnsavedPersons::askWhichToLoad()
{
    std::vector<std::unique_ptr<LeftPersons>> left = kept.takeLeft();
    const int count = int(left.size());
    for (int i = 0; i < count; ++i) {
        const QString answer = Ask(leftPersonsQuestion(*left[std::size_t(i)], i + 1, count),
                                   {LoadLeft, DiscardLeft, LeaveLeft}, LoadLeft);
        if (answer == LoadLeft)
            return std::move(left[std::size_t(i)]);
        if (answer == DiscardLeft)
            left[std::size_t(i)]->discard();
    }
    return nullptr;
}
