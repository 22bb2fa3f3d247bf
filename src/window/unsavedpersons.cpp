#include "unsavedpersons.h"

#include "application.h"
#include "logoutinhibitor.h"
#include "persons/diaryfile.h"
#include "persons/diarystate.h"

#include <utility>

namespace {

// The offer's buttons.
const QString LoadLeft = QStringLiteral("Nacitaj");
const QString DiscardLeft = QStringLiteral("Zahod");
const QString LeaveLeft = QStringLiteral("Zrus");

// The offer's texts, all in one place. The time is when the set was last written: the persons
// were kept then, whatever ended the program (and a later program may have ended cleanly).
const QString OfferOne = QStringLiteral("Neulozeny diar %1 je uchovany od %2.");
const QString OfferOneOf = QStringLiteral("Neulozeny diar %1 je uchovany od %2, %3. z %4 "
                                          "uchovanych neulozenych diarov.");
const QString OfferAnswers = QStringLiteral(" Zahod ho natrvalo zahodi, Zrus ho necha na dalsie "
                                            "spustenie. Nacitat ho?");
// A set larger than a diary can be, which no load takes, is not counted.
const QString OfferTooLarge =
    QStringLiteral("Neulozeny diar uchovany od %1%2 je vacsi, ako diar moze byt (%3 MiB). Neda sa "
                   "nacitat, len zahodit.");
const QString TooLargeOneOf = QStringLiteral(", %1. z %2 uchovanych neulozenych diarov,");
const QString DiscardQuestion =
    QStringLiteral("Neulozeny diar%1 sa zahodi natrvalo a uz sa neda nacitat. Zahodit ho?");

// "s 1 osobou", "s 3 osobami".
QString withPersons(int persons)
{
    return QStringLiteral("s %1 %2").arg(persons).arg(persons == 1 ? QStringLiteral("osobou")
                                                                   : QStringLiteral("osobami"));
}

// Whether the user, asked once more, throws the set away for good.
bool confirmedDiscard(const LeftPersons& left)
{
    const QString persons = left.tooLarge() ? QString() : u' ' + withPersons(left.persons());
    return Ask(DiscardQuestion.arg(persons), {DiscardLeft, LeaveLeft}, LeaveLeft) == DiscardLeft;
}

} // namespace

QString leftPersonsQuestion(const LeftPersons& left, int number, int count)
{
    const QString when = left.written().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    if (left.tooLarge()) {
        const QString which = count == 1 ? QString() : TooLargeOneOf.arg(number).arg(count);
        return OfferTooLarge.arg(when, which).arg(MaxDiaryFileSize / (qint64{1024} * 1024));
    }
    const QString kept =
        count == 1 ? OfferOne.arg(withPersons(left.persons()), when)
                   : OfferOneOf.arg(withPersons(left.persons()), when).arg(number).arg(count);
    return kept + OfferAnswers;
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
        LeftPersons& set = *left[std::size_t(i)];
        QString answer;
        do {
            answer = Ask(leftPersonsQuestion(set, i + 1, count), {LoadLeft, DiscardLeft, LeaveLeft},
                         LoadLeft);
            // "Zrus" in the confirmation asks the offer again.
        } while (answer == DiscardLeft && !confirmedDiscard(set));
        if (answer == LoadLeft)
            return std::move(left[std::size_t(i)]);
        if (answer == DiscardLeft)
            set.discard();
    }
    return nullptr;
}
