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

QString originName(TAxThumbsDBFileInfo::Origin origin)
{
    switch (origin) {
    case TAxThumbsDBFileInfo::Origin::Catalog:
        return QStringLiteral("catalog");
    case TAxThumbsDBFileInfo::Origin::Win7Stream:
        return QStringLiteral("win7");
    case TAxThumbsDBFileInfo::Origin::Orphan:
        return QStringLiteral("orphan");
    case TAxThumbsDBFileInfo::Origin::ExplorerCache:
        return QStringLiteral("thumbcache");
    }
    return {};
}

QString modifiedText(const TAxThumbsDBFileInfo& entry)
{
    return fileTimeText(entry.fileTime());
}

QString damageKindName(ToleratedDamage::Kind kind)
{
    switch (kind) {
    case ToleratedDamage::Kind::CatalogEndedEarly:
        return QStringLiteral("catalog-ended-early");
    case ToleratedDamage::Kind::StreamMissing:
        return QStringLiteral("stream-missing");
    case ToleratedDamage::Kind::StreamDamaged:
        return QStringLiteral("stream-damaged");
    case ToleratedDamage::Kind::StreamTooLarge:
        return QStringLiteral("stream-too-large");
    case ToleratedDamage::Kind::StreamCutShort:
        return QStringLiteral("stream-cut-short");
    case ToleratedDamage::Kind::OrphanStream:
        return QStringLiteral("orphan-stream");
    case ToleratedDamage::Kind::CacheEntryDamaged:
        return QStringLiteral("cache-entry-damaged");
    }
    return {};
}
