#include "kept/keptpersons.h"

#include "files/handledevice.h"
#include "files/systemerror.h"
#include "kept/earlierfiles.h"
#include "kept/statefolder.h"
#include "persons/diaryfile.h"
#include "persons/errors.h"

#include <algorithm>
#include <future>
#include <utility>

namespace {

constexpr int Unreadable = -1;

// The persons a load of the open file would read, Unreadable where it fails; none where the
// file is larger than a diary can be, which is never read.
std::optional<int> personsToLoad(const OpenFile& persons)
{
    if (!isLoadableSize(persons.stamp.size))
        return std::nullopt;
    HandleDevice device(persons.file);
    try {
        return personsALoadReads(device);
    } catch (const FileError&) {
        return Unreadable;
    }
}

// The time, in nanoseconds since 1970, in whole milliseconds (the one before for times before).
qint64 millisecondsOf(std::int64_t nanoseconds)
{
    constexpr std::int64_t Millisecond = 1'000'000;
    return (nanoseconds - (nanoseconds % Millisecond + Millisecond) % Millisecond) / Millisecond;
}

// The set held, when it holds persons left for the folder. A set with no persons file is
// what a program left that ended while it made it: removed.
std::unique_ptr<LeftPersons> leftPersonsOf(std::unique_ptr<KeptSet> set, const QByteArray& folder)
{
    const std::optional<OpenFile> persons = set->openPersons();
    if (!persons) {
        if (set->holdsNoPersonsFile())
            set->remove();
        return nullptr;
    }
    const std::optional<KeptDescription> description = set->readDescription();
    if (!description || description->folder != folder)
        return nullptr;
    if (persons->stamp.size == 0)
        return nullptr;
    const std::optional<int> count = personsToLoad(*persons);
    if (count == Unreadable)
        return nullptr;
    const QDateTime written =
        QDateTime::fromMSecsSinceEpoch(millisecondsOf(persons->stamp.modified));
    return std::make_unique<LeftPersons>(std::move(set), *description, count, written);
}

} // namespace

KeptPersons::KeptPersons(const QString& startFolder) : folder(os::pathBytes(startFolder)) {}

KeptPersons::~KeptPersons() = default;

QString KeptPersons::stateFolderPath()
{
    return StateFolder::path();
}

void KeptPersons::keep(const std::optional<FileContent>& diary,
                       const std::function<void()>& meanwhile)
{
    const Content table = diaryContent();
    const ContentWriter persons = writerOf(table);
    const KeptDescription description{folder, diary};
    const auto keepTable = [&] {
        requireLoadableSize(table.size);
        write(persons, description);
    };
    if (!meanwhile) {
        keepTable();
        return;
    }
    // The writer waits for the device most of the time; the work runs meanwhile. The future
    // waits for the writer also when the work throws.
    std::future<void> writing = std::async(std::launch::async, keepTable);
    meanwhile();
    writing.get();
}

void KeptPersons::write(const ContentWriter& persons, const KeptDescription& description)
{
    if (own) {
        state->requireUsable();
        try {
            if (own->stillAtName()) {
                if (written != description)
                    own->writeDescription(description);
                written = description;
                own->writePersons(persons);
                return;
            }
        } catch (const FileError&) {
            // A failed write is this set's failure, kept, unless the set surely moved.
            if (own->atName() != false)
                throw;
        }
        own.reset(); // removed or put aside meanwhile: no longer this program's
    }
    written.reset();
    state = StateFolder::open(true);
    own = KeptSet::make(state, description, persons);
    written = description;
}

void KeptPersons::discard()
{
    if (own)
        own->remove();
    own.reset();
    written.reset();
}

void KeptPersons::adopt(std::unique_ptr<LeftPersons> left)
{
    discard();
    state = left->set->stateFolder();
    own = std::move(left->set);
    written = left->description;
}

std::vector<std::unique_ptr<LeftPersons>> KeptPersons::takeLeft() const
{
    std::shared_ptr<StateFolder> found;
    try {
        found = StateFolder::open(false);
        moveEarlierFiles(folder, found);
    } catch (const FileError&) {
        return {}; // the user hears why at the first keep
    }
    std::vector<std::unique_ptr<LeftPersons>> left;
    if (!found)
        return left;
    const QString prefix = KeptSet::namePrefix(folder);
    const auto forFolder = [&prefix](const QString& name) { return name.startsWith(prefix); };
    for (const QString& name : namesFoundIn(found->folder(), forFolder)) {
        if (std::unique_ptr<KeptSet> set = KeptSet::take(found, name))
            if (std::unique_ptr<LeftPersons> persons = leftPersonsOf(std::move(set), folder))
                left.push_back(std::move(persons));
    }
    std::sort(left.begin(), left.end(),
              [](const auto& a, const auto& b) { return a->written() > b->written(); });
    return left;
}

LeftPersons::LeftPersons(std::unique_ptr<KeptSet> set, KeptDescription description,
                         std::optional<int> persons, QDateTime written)
    : set(std::move(set)), description(std::move(description)), count(persons.value_or(0)),
      large(!persons), time(std::move(written))
{}

LoadEnd LeftPersons::load() const
{
    if (large)
        throwFileError({os::Failure::TooLarge, 0});
    const std::optional<OpenFile> persons = set->openPersons();
    if (!persons)
        throwFileError({os::Failure::NotFound, 0});
    HandleDevice device(persons->file);
    return readPersonsFrom(device).end;
}

void LeftPersons::discard()
{
    set->remove();
}
