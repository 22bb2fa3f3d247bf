#include "kept/keptset.h"

#include "files/filestamp.h"
#include "files/systemerror.h"
#include "files/uniquename.h"
#include "kept/statefolder.h"

#include <QCryptographicHash>
#include <QList>

namespace {

const QString DescriptionFile = QStringLiteral("popis");
constexpr QByteArrayView FolderKey = "priecinok";
constexpr QByteArrayView DiaryKey = "diar.txt";
// The longest description read: a path of 4096 bytes (the longest Linux takes), each
// percent-encoded.
constexpr qsizetype MaxDescription = qsizetype{4} * 4096;

// The file beside one of the set's files, that its new content is written into.
QString besideName(const QString& file)
{
    return file + QStringLiteral(".new");
}

// Whether the file beside that the last write left may be written over: a regular file of the
// user's own with no other link.
bool mayWriteOver(const os::FileHandle& file)
{
    const os::Result<os::Stamp> stamp = os::stampOf(file);
    return !stamp.error && stamp.value.kind == os::Kind::Regular && isUsersOwn(stamp.value) &&
           stamp.value.links == 1;
}

// Cuts what an older content left past the new one; a file of the right size keeps its times.
void cutAt(const os::FileHandle& file, std::int64_t end)
{
    const os::Stamp stamp = checked(os::stampOf(file));
    if (stamp.size != end)
        check(os::setSize(file, end));
}

} // namespace

std::optional<OpenFile> openOwnFile(const os::Folder& folder, const QString& name)
{
    os::Result<os::FileHandle> opened = os::openIn(folder, name, os::Use::Read);
    if (opened.error)
        return std::nullopt;
    const os::Result<os::Stamp> stamp = os::stampOf(opened.value);
    if (stamp.error || stamp.value.kind != os::Kind::Regular || !isUsersOwn(stamp.value))
        return std::nullopt;
    return OpenFile{std::move(opened.value), stamp.value};
}

ContentWriter writerOf(Content content)
{
    return [content = std::move(content)](const os::FileHandle& file) {
        return passContent(content, [&file](QByteArrayView piece, qint64 at) {
            check(os::writeAt(file, piece, at));
        });
    };
}

ContentWriter writerOf(const QByteArray& bytes)
{
    return writerOf(Content{bytes.size(), [bytes](ContentSink& out) { out.write(bytes); }});
}

QByteArray KeptDescription::text() const
{
    QByteArray text = FolderKey.toByteArray() + ' ' + folder.toPercentEncoding("/") + '\n';
    text += DiaryKey.toByteArray() + ' ';
    if (diary)
        text += QByteArray::number(diary->size) + ' ' + diary->digest.toHex();
    else
        text += '-';
    return text + '\n';
}

std::optional<KeptDescription> KeptDescription::parse(QByteArrayView text)
{
    KeptDescription description;
    bool hasFolder = false;
    bool hasDiary = false;
    for (const QByteArray& line : text.toByteArray().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == FolderKey) {
            description.folder = QByteArray::fromPercentEncoding(words[1]);
            hasFolder = !description.folder.isEmpty();
        } else if (words.size() == 2 && words[0] == DiaryKey && words[1] == "-") {
            hasDiary = true;
        } else if (words.size() == 3 && words[0] == DiaryKey) {
            bool isNumber = false;
            const qint64 size = words[1].toLongLong(&isNumber);
            description.diary = FileContent{size, QByteArray::fromHex(words[2])};
            hasDiary = isNumber && size >= 0 && !description.diary->digest.isEmpty();
        }
    }
    if (!hasFolder || !hasDiary)
        return std::nullopt;
    return description;
}

QString KeptSet::namePrefix(const QByteArray& folder)
{
    // 128 bits of the digest tell folders apart; the description names the folder exactly.
    return QString::fromLatin1(
        QCryptographicHash::hash(folder, QCryptographicHash::Sha256).first(16).toHex() + '-');
}

KeptSet::KeptSet(std::shared_ptr<StateFolder> state, QString name, os::Folder folder)
    : state(std::move(state)), name(std::move(name)), folder(std::move(folder))
{}

KeptSet::~KeptSet() = default;

std::unique_ptr<KeptSet> KeptSet::make(const std::shared_ptr<StateFolder>& state,
                                       const KeptDescription& description,
                                       const ContentWriter& persons)
{
    std::unique_ptr<KeptSet> set = makeFolder(state, namePrefix(description.folder));
    try {
        // The persons first, the description last: a set is offered only with both.
        set->writeFile(KeptPersonsFile, persons, false);
        set->writeFile(DescriptionFile, writerOf(description.text()), false);
        check(os::syncHeldFolder(set->folder));
        check(os::syncHeldFolder(set->state->folder()));
    } catch (...) {
        set->remove();
        throw;
    }
    return set;
}

// A new empty set folder, held.
std::unique_ptr<KeptSet> KeptSet::makeFolder(const std::shared_ptr<StateFolder>& state,
                                             const QString& prefix)
{
    std::unique_ptr<KeptSet> made;
    check(makeUniquelyNamed(prefix, [&](const QString& name) {
              return madeAt(state, name, made);
          }).error);
    return made;
}

// A name another program took meanwhile is passed over as one that was there (Exists).
os::Error KeptSet::madeAt(const std::shared_ptr<StateFolder>& state, const QString& name,
                          std::unique_ptr<KeptSet>& made)
{
    const os::Folder& parent = state->folder();
    const os::Error making = os::makeFolderIn(parent, name);
    if (making)
        return making;
    os::Result<os::Folder> opened = os::openFolderIn(parent, name);
    os::Error failed = opened.error;
    if (!failed)
        failed = os::closeToOthers(opened.value.handle, os::Kind::Folder);
    if (!failed)
        failed = os::holdFolder(opened.value);
    if (failed) {
        opened.value.handle.reset();
        // Another program's start took the new folder for a left one and holds it: it
        // removes it, as it is empty.
        if (failed.failure == os::Failure::InUse)
            return {os::Failure::Exists, failed.code};
        os::removeHeldFolder(parent, name, opened.value);
        return failed;
    }
    std::unique_ptr<KeptSet> set(new KeptSet(state, name, std::move(opened.value)));
    const NameLook look = set->lookAtName();
    if (look.atName == false) // removed meanwhile
        return {os::Failure::Exists, 0};
    if (!look.atName) {
        set->remove();
        throwFileError(look.failed);
    }
    made = std::move(set);
    return {};
}

std::unique_ptr<KeptSet> KeptSet::take(std::shared_ptr<StateFolder> state, const QString& name)
{
    const os::Result<std::optional<os::Stamp>> named = os::stampIn(state->folder(), name);
    if (named.error || !named.value || named.value->kind != os::Kind::Folder ||
        !isUsersOwn(*named.value))
        return nullptr;
    os::Result<os::Folder> opened = os::openFolderIn(state->folder(), name);
    if (opened.error)
        return nullptr;
    std::unique_ptr<KeptSet> set(new KeptSet(std::move(state), name, std::move(opened.value)));
    const os::Result<os::Stamp> held = os::stampOf(set->folder.handle);
    if (held.error || !sameFile(held.value, *named.value))
        return nullptr;
    const os::Error holding = os::holdFolder(set->folder);
    if (holding || set->atName() != true)
        return nullptr; // a running program's, or no longer at the name
    return set;
}

bool KeptSet::stillAtName() const
{
    const NameLook look = lookAtName();
    if (!look.atName)
        throwFileError(look.failed);
    return *look.atName;
}

std::optional<bool> KeptSet::atName() const
{
    return lookAtName().atName;
}

// Moved only by a definite answer: the held folder removed, or nothing or another file at the
// name. A look that fails says nothing.
KeptSet::NameLook KeptSet::lookAtName() const
{
    const os::Result<os::Stamp> held = os::stampOf(folder.handle);
    if (held.error)
        return {std::nullopt, held.error};
    if (held.value.links == 0)
        return {false, {}};
    const os::Result<std::optional<os::Stamp>> named = os::stampIn(state->folder(), name);
    if (named.error)
        return {std::nullopt, named.error};
    return {named.value && sameFile(held.value, *named.value), {}};
}

// The new content goes into the file beside ("<name>.new"), which the last write left there
// holding the content before: written over from its start and then cut to its new size, never
// cut first, so that writing it again frees no blocks while "Pridaj" waits (a table grows).
// Once synced, it is exchanged with the file at the name, which stays beside for the next
// write; where there is none at the name or the file system cannot exchange, it is renamed.
void KeptSet::writeFile(const QString& fileName, const ContentWriter& content, bool syncAfter)
{
    const QString temp = besideName(fileName);
    os::FileHandle file = openBeside(temp);
    try {
        const std::int64_t end = content(file);
        cutAt(file, end);
        check(os::syncFile(file));
        check(file.close());
        check(os::renameIn(folder, temp, fileName));
    } catch (...) {
        os::removeIn(folder, temp);
        throw;
    }
    if (syncAfter)
        check(os::syncHeldFolder(folder));
}

// The file beside, open for writing from its start: the one there when it may be written over,
// otherwise a new one. Where the one there cannot be opened, the open's error.
os::FileHandle KeptSet::openBeside(const QString& temp) const
{
    os::Result<os::FileHandle> opened = os::openIn(folder, temp, os::Use::Exclusive);
    if (opened.error && opened.error.failure != os::Failure::NotFound)
        throwFileError(opened.error);
    os::FileHandle file = std::move(opened.value);
    if (file.isOpen() && !mayWriteOver(file)) {
        file.reset();
        os::removeIn(folder, temp);
    }
    if (!file.isOpen())
        file = checked(os::createIn(folder, temp, os::NewFile::Private));
    check(os::closeToOthers(file, os::Kind::Regular));
    return file;
}

void KeptSet::writePersons(const ContentWriter& persons)
{
    writeFile(KeptPersonsFile, persons, true);
}

void KeptSet::writeDescription(const KeptDescription& description)
{
    writeFile(DescriptionFile, writerOf(description.text()), true);
}

std::optional<KeptDescription> KeptSet::readDescription() const
{
    const std::optional<OpenFile> own = openOwnFile(folder, DescriptionFile);
    if (!own || own->stamp.size > MaxDescription)
        return std::nullopt;
    QByteArray text(qsizetype(own->stamp.size), Qt::Uninitialized);
    const os::Result<std::int64_t> read = os::readAt(own->file, text.data(), text.size(), 0);
    if (read.error || read.value != text.size())
        return std::nullopt;
    return KeptDescription::parse(text);
}

std::optional<OpenFile> KeptSet::openPersons() const
{
    return openOwnFile(folder, KeptPersonsFile);
}

bool KeptSet::holdsNoPersonsFile() const
{
    const os::Result<std::optional<os::Stamp>> named = os::stampIn(folder, KeptPersonsFile);
    return !named.error && !named.value;
}

void KeptSet::remove()
{
    for (const QString& file : {KeptPersonsFile, DescriptionFile}) {
        for (const QString& fileName : {file, besideName(file)}) {
            const os::Result<std::optional<os::Stamp>> named = os::stampIn(folder, fileName);
            if (!named.error && named.value && named.value->kind == os::Kind::Regular &&
                named.value->usersOwn)
                os::removeIn(folder, fileName);
        }
    }
    if (atName() == true)
        os::removeHeldFolder(state->folder(), name, folder);
    folder.handle.reset();
}
