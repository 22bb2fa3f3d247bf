#include "persons/diaryfile.h"

#include "files/replacingfile.h"
#include "files/systemerror.h"
#include "persons/errors.h"
#include "persons/textreader.h"

#include <array>
#include <charconv>
#include <limits>

namespace {

constexpr QByteArrayView LineEnd = "\r\n";

QByteArrayView yesNo(bool value)
{
    return value ? "ano" : "nie";
}

QByteArrayView gender(bool man)
{
    return man ? "muz" : "zena";
}

// The year as decimal text, made without allocating.
class DecimalText
{
public:
    explicit DecimalText(std::int32_t value)
        : length(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)
    {}
    operator QByteArrayView() const { return {digits, length}; }

private:
    char digits[12];
    qsizetype length;
};

// Each record is written piece by piece into out (anything with write(QByteArrayView)), never
// built whole: a name may be long, and the table is all the memory a save should need.
template <typename Out> void writeDiaryRecord(const osoba& person, Out& out)
{
    out.write(person.Meno);
    out.write(LineEnd);
    out.write(DecimalText(person.RokNar));
    out.write(LineEnd);
    out.write(gender(person.JeMuz));
    out.write(LineEnd);
    out.write(yesNo(person.JeRodina));
    out.write(LineEnd);
    out.write(yesNo(person.JeKamarat));
    out.write(LineEnd);
}

template <typename Out> void writeExportLine(const osoba& person, Out& out)
{
    const QByteArrayView separator = ";";
    out.write(person.Meno);
    out.write(separator);
    out.write(DecimalText(person.RokNar));
    out.write(separator);
    out.write(gender(person.JeMuz));
    out.write(separator);
    out.write(yesNo(person.JeRodina));
    out.write(separator);
    out.write(yesNo(person.JeKamarat));
    out.write(separator);
    out.write(LineEnd);
}

// The two formats, each a person's pieces written into any out.
constexpr auto DiaryFormat = [](const osoba& person, auto& out) { writeDiaryRecord(person, out); };
constexpr auto ExportFormat = [](const osoba& person, auto& out) { writeExportLine(person, out); };

struct ByteCounter
{
    qint64 total = 0;
    void write(QByteArrayView bytes) { total += bytes.size(); }
    qint64 size() const { return total; }
};

struct ByteCollector
{
    QByteArray bytes;
    void write(QByteArrayView piece) { bytes += piece; }
};

// The file's size is counted first, into measure (a ByteCounter or a ContentDigest): writing in
// place reserves it before the first byte. The table is written as often as the writer asks,
// never held as bytes. A file larger than maxSize is refused before anything is written.
template <typename Format, typename Measure = ByteCounter>
FileStamp writeTable(const QString& path, Format format, qint64 maxSize,
                     const ExpectedFile& expected = ExpectedFile::any(), Measure&& measure = {})
{
    for (int i = 1; i <= Pocet; ++i)
        format(Osoby[i], measure);
    if (measure.size() > maxSize)
        throwFileError({os::Failure::TooLarge, 0});
    const Content table{measure.size(), [format](ContentSink& out) {
                            for (int i = 1; i <= Pocet; ++i)
                                format(Osoby[i], out);
                        }};
    return replaceFile(path, table, expected.check);
}

// Over whatever file the name leads to.
template <typename Format>
void writeTableOverAny(const QString& path, Format format, qint64 maxSize)
{
    retriedWhileChanged([&] { return writeTable(path, format, maxSize); });
}

void readTextLine(TextReader& in, QByteArray& line)
{
    in.readLine(line);
    in.skipLineEnd();
}

// Fills the slot field by field, as far as the file allows.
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

// The persons of a load, read apart from the diary, which stays as it was until they take its
// place.
struct ReadPersons
{
    std::array<osoba, MaxOsob> persons;
    int count = 0;
    qint64 saveSize = 0; // what saving them would write

    // Moves the persons into the diary and lists them; the diary's old names are freed.
    void takeDiarysPlace()
    {
        Form1->clearList();
        for (int i = 0; i < count; ++i)
            Osoby[i + 1] = std::move(persons[std::size_t(i)]);
        Pocet = count;
        for (int i = 1; i <= Pocet; ++i)
            VypisOsobu(Osoby[i]);
    }
};

// Reads persons until the end of the file. Stops with the error and keeping the persons read
// whole before at a bad year or a 101st person. A read error, or the file or its save growing
// past MaxDiaryFileSize (everything the program saves, it must load back), throws at once.
// Gives the device's content as readPersons() does.
std::optional<FileContent> readInto(ReadPersons& read, QIODevice& device)
{
    TextReader in(device, MaxDiaryFileSize);
    while (!in.atEnd()) {
        if (read.count == MaxOsob)
            throw CapacityError("Subor diar.txt obsahuje viac ako 100 osob.");
        osoba& person = read.persons[std::size_t(read.count)];
        readPerson(in, person);
        ByteCounter saved;
        writeDiaryRecord(person, saved);
        read.saveSize += saved.total;
        if (read.saveSize > MaxDiaryFileSize)
            throwFileError({os::Failure::TooLarge, 0});
        ++read.count; // only once the person is read whole
    }
    const ContentDigest& bytes = in.bytesRead();
    if (!in.deviceEnded() && bytes.size() != device.size())
        return std::nullopt; // bytes after the end mark were never read
    return bytes.result();
}

} // namespace

QByteArray diaryRecord(const osoba& person)
{
    ByteCollector out;
    writeDiaryRecord(person, out);
    return out.bytes;
}

QByteArray exportLine(const osoba& person)
{
    ByteCollector out;
    writeExportLine(person, out);
    return out.bytes;
}

void saveDiary(const QString& path)
{
    writeTableOverAny(path, DiaryFormat, MaxDiaryFileSize);
}

bool holdsAnotherDiary(const std::optional<FileOrigin>& origin,
                       const std::optional<FoundFile>& found)
{
    if (!found || found->stamp().size == 0)
        return false;
    if (!origin)
        return true;
    if (!origin->content)
        return !(origin->stamp == found->stamp());
    // Whatever the times say: they count whole seconds on some file systems. The size first:
    // the bytes are read only where they may be the same.
    return found->stamp().size != origin->content->size || found->content() != origin->content;
}

ExpectedFile ExpectedFile::seen(const std::optional<FileStamp>& stamp)
{
    return {[stamp](const std::optional<FoundFile>& found) {
        if (found ? !stamp || !(*stamp == found->stamp()) : stamp.has_value())
            throw FileChangedError();
    }};
}

ExpectedFile ExpectedFile::holdingNoOtherDiary(const std::optional<FileOrigin>& origin)
{
    return {[origin](const std::optional<FoundFile>& found) {
        if (holdsAnotherDiary(origin, found))
            throw AnotherDiaryError();
    }};
}

FileOrigin saveDiaryOver(const QString& path, const ExpectedFile& expected)
{
    ContentDigest content;
    try {
        const FileStamp saved = writeTable(path, DiaryFormat, MaxDiaryFileSize, expected, content);
        return {saved, content.result()};
    } catch (SavedFileError& error) {
        error.saved.content = content.result();
        throw;
    }
}

FileStamp saveDiaryOver(const QString& path, const std::optional<FileStamp>& seen)
{
    return writeTable(path, DiaryFormat, MaxDiaryFileSize, ExpectedFile::seen(seen));
}

void exportDiary(const QString& path)
{
    writeTableOverAny(path, ExportFormat, std::numeric_limits<qint64>::max());
}

LoadResult loadDiaryFile(const QString& path)
{
    if (!regularFileExists(path))
        return {};
    // Opened before anything changes, so a file that cannot be read leaves the diary as it was.
    LockedReader file(path);
    PersonsRead read = readPersonsFrom(file.device());
    return {FileOrigin{file.stamp(), read.content}, read.stopped};
}

std::optional<FileOrigin> loadDiary(const QString& path)
{
    LoadResult loaded = loadDiaryFile(path);
    if (loaded.stopped)
        std::rethrow_exception(loaded.stopped);
    return loaded.file;
}

PersonsRead readPersonsFrom(QIODevice& device)
{
    ReadPersons read;
    PersonsRead result;
    try {
        result.content = readInto(read, device);
    } catch (const FileNumberError&) {
        result.stopped = std::current_exception();
    } catch (const CapacityError&) {
        result.stopped = std::current_exception();
    }
    read.takeDiarysPlace();
    return result;
}

std::optional<FileContent> readPersons(QIODevice& device)
{
    PersonsRead read = readPersonsFrom(device);
    if (read.stopped)
        std::rethrow_exception(read.stopped);
    return read.content;
}
