#include "kept/keptpersons.h"

#include "files/fileaccess.h"
#include "kept/earlierfiles.h"
#include "kept/statefolder.h"
#include "persons/diaryfile.h"
#include "persons/osoba.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The table in diar.txt's format as pieces to write: each name shared with the table, the rest
// of its record as the save makes it. It reads the table only when made, so it may be written
// on another thread.
class TableBytes
{
public:
    TableBytes()
    {
        names.reserve(std::size_t(Pocet));
        rests.reserve(std::size_t(Pocet));
        for (int i = 1; i <= Pocet; ++i) {
            osoba rest = Osoby[i];
            names.push_back(std::exchange(rest.Meno, QByteArray()));
            rests.push_back(diaryRecord(rest));
            size += names.back().size() + rests.back().size();
        }
    }

    // Throws "File too large" for a file the load would refuse.
    void requireLoadable() const
    {
        if (size > MaxDiaryFileSize)
            throwFileError(EFBIG);
    }

    void write(int fd) const
    {
        std::vector<iovec> pieces;
        pieces.reserve(2 * rests.size());
        for (std::size_t i = 0; i < rests.size(); ++i) {
            pieces.push_back(pieceOf(names[i]));
            pieces.push_back(pieceOf(rests[i]));
        }
        writeAll(fd, std::move(pieces));
    }

private:
    std::vector<QByteArray> names;
    std::vector<QByteArray> rests;
    qint64 size = 0;
};

constexpr int Unreadable = -1;

// The persons a load of the open file would read, Unreadable where it fails; none where the
// file is larger than a diary can be, which is never read.
std::optional<int> personsToLoad(int fd, const struct stat& status)
{
    if (status.st_size > MaxDiaryFileSize)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Unreadable;
    try {
        return personsALoadReads(file);
    } catch (const FileError&) {
        return Unreadable;
    }
}

// The set held, when it holds persons left for the folder. A set with no persons file is
// what a program left that ended while it made it: removed.
std::unique_ptr<LeftPersons> leftPersonsOf(std::unique_ptr<KeptSet> set, const QByteArray& folder)
{
    struct stat status = {};
    const Descriptor persons(set->openPersons(status));
    if (!persons.isOpen()) {
        if (set->holdsNoPersonsFile())
            set->remove();
        return nullptr;
    }
    const std::optional<KeptDescription> description = set->readDescription();
    if (!description || description->folder != folder)
        return nullptr;
    if (status.st_size == 0)
        return nullptr;
    const std::optional<int> count = personsToLoad(persons.get(), status);
    if (count == Unreadable)
        return nullptr;
    const QDateTime written = QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 +
                                                             status.st_mtim.tv_nsec / 1000000);
    return std::make_unique<LeftPersons>(std::move(set), *description, count, written);
}

} // namespace

KeptPersons::KeptPersons(const QString& startFolder) : folder(QFile::encodeName(startFolder)) {}

KeptPersons::~KeptPersons() = default;

QString KeptPersons::stateFolderPath()
{
    return StateFolder::path();
}

void KeptPersons::keep(const std::optional<FileContent>& diary,
                       const std::function<void()>& meanwhile)
{
    const TableBytes table;
    const ContentWriter persons = [&table](int fd) { table.write(fd); };
    const KeptDescription description{folder, diary};
    const auto keepTable = [&] {
        table.requireLoadable();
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
    const QByteArray prefix = KeptSet::namePrefix(folder);
    const auto forFolder = [&prefix](QByteArrayView name) { return name.startsWith(prefix); };
    for (const QByteArray& name : namesIn(found->fd(), forFolder)) {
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
        throwFileError(EFBIG);
    struct stat status = {};
    const Descriptor fd(set->openPersons(status));
    if (!fd.isOpen())
        throwFileError(ENOENT);
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw FileError(file.errorString());
    return readPersonsFrom(file).end;
}

void LeftPersons::discard()
{
    set->remove();
}
