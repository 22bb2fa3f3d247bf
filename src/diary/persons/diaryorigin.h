#pragma once

// Which diary this one came from, and the one rule of "another diary" that a save must not
// replace without asking.

#include "files/filestamp.h"

#include <optional>
#include <variant>

class FoundFile;

// The diary this one came from, as far as it is known: the content a load read whole or a save
// wrote, or, where a load left bytes after the end mark unread, only the file's stamp then.
using DiaryOrigin = std::variant<FileContent, FileStamp>;

// The origin a load or a save that left file gives: its content where known, else its stamp.
DiaryOrigin originOf(const FileOrigin& file);

// Whether the file found at the name holds a diary that a save would lose: it is not empty, and
// it is not the diary of origin (none: there was none). Where origin's content is known, the
// file's is compared whenever the sizes are equal, whatever the times say, and a file that cannot
// be read counts as another diary; where only its stamp is known, any change of the stamp counts.
// The one rule of "another diary", for the question before a save and the save's own check.
bool holdsAnotherDiary(const std::optional<DiaryOrigin>& origin,
                       const std::optional<FoundFile>& found);
