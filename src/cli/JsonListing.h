// list --json: the line of one cache, as the README's schema table describes it.
#pragma once

#include "AxThumbsDB.h"
#include "CacheReader.h"
#include "CliCommon.h"
#include "Digests.h"
#include "JsonText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

// What every line of the listing starts with: the schema and the file as given.
QByteArray cacheHead(const QString& path);
// What every line ends with: the file's digests, which are known last (the file is hashed while
// it is read, and a large cache's entries are written out meanwhile).
QByteArray cacheTail(const QList<QByteArray>& fileDigests, const DigestKinds& kinds);
// How the line of a cache that could not be read ends: its status, the error and the file's
// digests.
QByteArray failureTail(const QString& message, const QList<QByteArray>& fileDigests,
                       const DigestKinds& kinds);
// The name of what an Explorer cache entry holds: "bmp", "jpeg", "png", "none" or "unknown".
QString cacheFormatName(const TAxThumbsDBFileInfo& entry);

// The digest fields of one picture: `, "md5": "…", "sha256": "…"` for the kinds asked for, each
// null where there is no picture.
class DigestFields
{
public:
    explicit DigestFields(const DigestKinds& kinds)
    {
        for (const DigestKind kind : kinds)
            m_names.push_back(", \"" + digestName(kind).toStdString() + "\": ");
    }
    void write(JsonLine& item, const QList<QByteArray>& digests) const
    {
        for (std::size_t kind = 0; kind < m_names.size(); ++kind) {
            item.raw(m_names[kind]);
            if (qsizetype(kind) < digests.size())
                item.plainString(std::string_view(digests[qsizetype(kind)].constData(),
                                                  std::size_t(digests[qsizetype(kind)].size())));
            else
                item.raw(std::string_view("null"));
        }
    }

private:
    std::vector<std::string> m_names;
};

// Entry `i` of the listing's "entries", appended to `item`. `timesNumbered` counts the
// numbers of catalog entries, where a catalog repeats one (nullptr where it does not).
void writeEntryJson(JsonLine& item, const TAxThumbsDBFileInfo& entry, const QList<QByteArray>& digests, int i,
                    const DigestFields& fields, std::unordered_map<quint32, int>* timesNumbered);

// One cache's line, as the README's schema table describes it, written while the cache is read:
// the head, each entry as it comes, then the damage, the status and the file's digests. So a
// large cache is listed without its entries held: each is let go once written.
class JsonListing
{
public:
    JsonListing(const QString& path, const DigestKinds& kinds, FILE* out)
        : m_path(path)
        , m_kinds(kinds)
        , m_fields(kinds)
        , m_out(out)
    {
    }

    // What the cache is, known once it is open; written before the first entry.
    void begin(const CacheReader::Facts& facts)
    {
        m_facts = &facts;
        m_repeats = facts.catalogNumbersRepeat;
    }
    // Entries are written a few dozen kilobytes at a time.
    void add(const CacheReader::Entry& entry)
    {
        writeHead();
        // A catalog entry's id is its number; a damaged catalog may give a number twice, and the
        // later ones become "5 (2)", ... so that ids stay unique.
        writeEntryJson(m_text, *entry.info, entry.digests, m_count++, m_fields,
                       m_repeats ? &m_timesNumbered : nullptr);
        if (m_text.text().size() >= FlushSize)
            flush();
    }
    // The rest of the line, once the cache is read.
    void finish(const std::vector<ToleratedDamage>& tolerated, const QList<QByteArray>& fileDigests)
    {
        writeHead();
        flush();
        // What was put up with while reading, so that a listing never looks more whole than the
        // file.
        QByteArray damage = "], \"damage\": [";
        for (size_t i = 0; i < tolerated.size(); ++i) {
            damage += i == 0 ? "{" : ", {";
            damage += "\"kind\": " + jsonString(damageKindName(tolerated[i].kind));
            damage += ", \"position\": " +
                      (tolerated[i].entry < 0 ? QByteArray("null") : QByteArray::number(tolerated[i].entry));
            damage += ", \"text\": " + jsonString(tolerated[i].text) + "}";
        }
        damage += "], \"status\": \"ok\"";
        print(m_out, damage);
        print(m_out, cacheTail(fileDigests, m_kinds));
    }
    // The line of a cache that could not be read: the entries written before the failure, closed,
    // or, before any, the error alone.
    void fail(const QString& message, const QList<QByteArray>& fileDigests)
    {
        flush();
        print(m_out, (m_headWritten ? QByteArray("]") : cacheHead(m_path)) +
                         failureTail(message, fileDigests, m_kinds));
    }

private:
    static constexpr std::size_t FlushSize = std::size_t(64) << 10;
    // Where the line starts: what the cache is, before its entries.
    void writeHead()
    {
        if (m_headWritten)
            return;
        m_headWritten = true;
        const CacheReader::Facts& facts = *m_facts;
        QByteArray json = cacheHead(m_path);
        if (facts.explorerVersion)
            json += ", \"thumbcache\": {\"version\": " + QByteArray::number(*facts.explorerVersion) +
                    ", \"bucket\": " + jsonString(facts.explorerBucket) + "}";
        json += ", \"catalog\": ";
        if (facts.hasCatalog) {
            json += "{\"signature\": " + QByteArray::number(facts.catalogSignature) +
                    ", \"count\": " + QByteArray::number(facts.catalogItemCount) +
                    ", \"width\": " + QByteArray::number(facts.thumbSize.cx) +
                    ", \"height\": " + QByteArray::number(facts.thumbSize.cy) + "}";
        } else {
            json += "null";
        }
        json += ", \"entries\": [";
        print(m_out, json);
    }
    void flush()
    {
        std::fwrite(m_text.text().data(), 1, m_text.text().size(), m_out);
        m_text.clear();
    }

    QString m_path;
    DigestKinds m_kinds;
    DigestFields m_fields;
    FILE* m_out;
    const CacheReader::Facts* m_facts = nullptr;
    JsonLine m_text; // entries not yet written out
    int m_count = 0;
    bool m_headWritten = false;
    bool m_repeats = false;
    std::unordered_map<quint32, int> m_timesNumbered; // where numbers repeat
};
