/*
 * Compares stamps in steps, each built on the one before: identity, then size and modification
 * time, then change time.
 */
#include "files/filestamp.h"

FileStamp FileStamp::of(const os::Stamp& look)
{
    return {look.identity, look.size, look.modified, look.changed};
}

bool sameFile(const FileStamp& a, const FileStamp& b)
{
    return a.identity == b.identity;
}

bool sameFile(const os::Stamp& a, const os::Stamp& b)
{
    return sameFile(FileStamp::of(a), FileStamp::of(b));
}

bool unchangedButRenamed(const FileStamp& then, const FileStamp& now)
{
    return sameFile(then, now) && then.size == now.size && then.modified == now.modified;
}

bool operator==(const FileStamp& a, const FileStamp& b)
{
    // Even a chmod, which sets only the change time, makes two stamps unequal here.
    return unchangedButRenamed(a, b) && a.changed == b.changed;
}
