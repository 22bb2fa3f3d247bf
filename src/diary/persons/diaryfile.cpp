#include "persons/diaryfile.h"

#include "files/replacingfile.h"
#include "files/systemerror.h"
#include "persons/errors.h"
#include "persons/textreader.h"

#include <array>
#include <charconv>
#include <memory>
#include <vector>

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

// A person's fields in the order both files hold them, each followed by separator. They are
// written piece by piece into out (anything with write(QByteArrayView)), never built whole: a
// name may be long, and the table is all the memory a save should need.
template <typename Out> void writeFields(const osoba& person, Out& out, QByteArrayView separator)
{
    const DecimalText year(person.RokNar); // outlives the list, which only views it
    for (const QByteArrayView field :
         {QByteArrayView(person.Meno), QByteArrayView(year), gender(person.JeMuz),
          yesNo(person.JeRodina), yesNo(person.JeKamarat)}) {
        out.write(field);
        out.write(separator);
    }
}

template <typename Out> void writeDiaryRecord(const osoba& person, Out& out)
{
    writeFields(person, out, LineEnd);
}

template <typename Out> void writeExportLine(const osoba& person, Out& out)
{
    writeFields(person, out, ";");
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
// never held as bytes. A file that requireSize() refuses is refused before anything is written.
template <typename Format, typename SizeCheck, typename Measure = ByteCounter>
FileStamp writeTable(const QString& path, Format format, SizeCheck requireSize,
                     const ExpectedFile& expected = ExpectedFile::any(), Measure&& measure = {})
{
    for (int i = 1; i <= Pocet; ++i)
        format(Osoby[i], measure);
    requireSize(measure.size());
    const Content table{measure.size(), [format](ContentSink& out) {
                            for (int i = 1; i <= Pocet; ++i)
                                format(Osoby[i], out);
                        }};
    return replaceFile(path, table, expected.check);
}

// Over whatever file the name leads to.
template <typename Format, typename SizeCheck>
void writeTableOverAny(const QString& path, Format format, SizeCheck requireSize)
{
    retriedWhileChanged([&] { return writeTable(path, format, requireSize); });
}

// The export is never loaded: any size goes.
void anySize(qint64 /*size*/) {}

// What the check of ExpectedFile::holdingNoOtherDiary() throws to stop the file layer before it
// writes: saveDiaryOver() gives it as its result.
struct AnotherDiaryFound
{};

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
    TextReader in(device);
    while (!in.atEnd()) {
        if (read.count == MaxOsob)
            throwWhyStopped(LoadEnd::PastCapacity);
        osoba& person = read.persons[std::size_t(read.count)];
        readPerson(in, person);
        ByteCounter saved;
        writeDiaryRecord(person, saved);
        read.saveSize += saved.total;
        requireLoadableSize(read.saveSize);
        ++read.count; // only once the person is read whole
    }
    const ContentDigest& bytes = in.bytesRead();
    if (!in.deviceEnded() && bytes.size() != device.size())
        return std::nullopt; // bytes after the end mark were never read
    return bytes.result();
}

} // namespace

Content diaryContent()
{
    auto persons = std::make_shared<std::vector<osoba>>();
    persons->reserve(std::size_t(Pocet));
    ByteCounter size;
    for (int i = 1; i <= Pocet; ++i) {
        persons->push_back(Osoby[i]);
        DiaryFormat(persons->back(), size);
    }
    return {size.total, [persons = std::shared_ptr<const std::vector<osoba>>(std::move(persons))](
                            ContentSink& out) {
                for (const osoba& person : *persons)
                    DiaryFormat(person, out);
            }};
}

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
    writeTableOverAny(path, DiaryFormat, requireLoadableSize);
}

DiaryOrigin originOf(const FileOrigin& file)
{
    if (file.content)
        return *file.content;
    return file.stamp;
}

bool holdsAnotherDiary(const std::optional<DiaryOrigin>& origin,
                       const std::optional<FoundFile>& found)
{
    if (!found || found->stamp().size == 0)
        return false;
    if (!origin)
        return true;
    if (const FileStamp* stamp = std::get_if<FileStamp>(&*origin))
        return !(*stamp == found->stamp());
    // Whatever the times say: they count whole seconds on some file systems. The size first:
    // the bytes are read only where they may be the same.
    const FileContent& content = std::get<FileContent>(*origin);
    return found->stamp().size != content.size || found->content() != content;
}

ExpectedFile ExpectedFile::seen(const std::optional<FileStamp>& stamp)
{
    return {[stamp](const std::optional<FoundFile>& found) {
        if (found ? !stamp || !(*stamp == found->stamp()) : stamp.has_value())
            throw FileChangedError();
    }};
}

ExpectedFile ExpectedFile::holdingNoOtherDiary(const std::optional<DiaryOrigin>& origin)
{
    return {[origin](const std::optional<FoundFile>& found) {
        if (holdsAnotherDiary(origin, found))
            throw AnotherDiaryFound();
    }};
}

DiarySave saveDiaryOver(const QString& path, const ExpectedFile& expected)
{
    // The content is digested whole as its size is counted, before the file layer writes a byte:
    // what the save writes is known from the start, a late failure's included.
    ContentDigest content;
    std::optional<FileContent> written;
    const auto requireSize = [&](qint64 size) {
        requireLoadableSize(size);
        written = content.result();
    };
    try {
        const FileStamp saved = writeTable(path, DiaryFormat, requireSize, expected, content);
        return {FileOrigin{saved, written}};
    } catch (const AnotherDiaryFound&) {
        return {};
    } catch (const SavedFileError& error) {
        throw SavedFileError(error.message(), FileOrigin{error.saved.stamp, written});
    }
}

FileStamp saveDiaryOver(const QString& path, const std::optional<FileStamp>& seen)
{
    return writeTable(path, DiaryFormat, requireLoadableSize, ExpectedFile::seen(seen));
}

void exportDiary(const QString& path)
{
    writeTableOverAny(path, ExportFormat, anySize);
}

LoadResult loadDiaryFile(const QString& path)
{
    if (!regularFileExists(path))
        return {};
    // Opened before anything changes, so a file that cannot be read leaves the diary as it was.
    LockedReader file(path);
    const PersonsRead read = readPersonsFrom(file.device());
    return {FileOrigin{file.stamp(), read.content}, read.end};
}

std::optional<FileOrigin> loadDiary(const QString& path)
{
    const LoadResult loaded = loadDiaryFile(path);
    if (loaded.stopped())
        throwWhyStopped(loaded.end);
    return loaded.file;
}

void throwWhyStopped(LoadEnd end)
{
    if (end == LoadEnd::BadYear)
        throw FileNumberError();
    throw CapacityError("Subor diar.txt obsahuje viac ako " + QByteArray::number(MaxOsob) +
                        " osob.");
}

PersonsRead readPersonsFrom(QIODevice& device)
{
    ReadPersons read;
    PersonsRead result;
    try {
        result.content = readInto(read, device);
    } catch (const FileNumberError&) {
        result.end = LoadEnd::BadYear;
    } catch (const CapacityError&) {
        result.end = LoadEnd::PastCapacity;
    }
    read.takeDiarysPlace();
    return result;
}

int personsALoadReads(QIODevice& device)
{
    ReadPersons read;
    try {
        readInto(read, device);
    } catch (const FileNumberError&) {
    } catch (const CapacityError&) {
    }
    return read.count;
}

std::optional<FileContent> readPersons(QIODevice& device)
{
    const PersonsRead read = readPersonsFrom(device);
    if (read.end != LoadEnd::Whole)
        throwWhyStopped(read.end);
    return read.content;
}
