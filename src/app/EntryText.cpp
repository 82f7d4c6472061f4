// Words for entries; see EntryText.h.
#include "EntryText.h"

#include "FileTime.h"

QString statusName(TAxThumbsDBFileInfo::Status status)
{
    switch (status) {
    case TAxThumbsDBFileInfo::Status::Ok:
        return QStringLiteral("ok");
    case TAxThumbsDBFileInfo::Status::Missing:
        return QStringLiteral("missing");
    case TAxThumbsDBFileInfo::Status::Undecodable:
        return QStringLiteral("undecodable");
    case TAxThumbsDBFileInfo::Status::Orphan:
        return QStringLiteral("orphan");
    case TAxThumbsDBFileInfo::Status::Damaged:
        return QStringLiteral("damaged");
    case TAxThumbsDBFileInfo::Status::StreamTooLarge:
        return QStringLiteral("too large");
    }
    return {};
}

QString kindName(TAxThumbsDBFileInfo::Kind kind)
{
    switch (kind) {
    case TAxThumbsDBFileInfo::Kind::Catalog:
        return QStringLiteral("catalog");
    case TAxThumbsDBFileInfo::Kind::Win7:
        return QStringLiteral("win7");
    case TAxThumbsDBFileInfo::Kind::Orphan:
        return QStringLiteral("orphan");
    }
    return {};
}

QString modifiedText(const TAxThumbsDBFileInfo& entry)
{
    return fileTimeText(entry.fileTime());
}
