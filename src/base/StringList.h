// A plain list of text lines, each with a value beside it: not sorted, duplicates kept,
// searched without regard to case.
#pragma once

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <vector>

class TStringList
{
public:
    // Appends a line with its value; returns its index.
    int AddObject(const QString& line, quintptr object);
    // Room for `count` lines, when the count is known before they are added.
    void Reserve(int count) { m_items.reserve(size_t(std::max(count, 0))); }

    int Count() const { return int(m_items.size()); }
    const QString& Strings(int index) const { return m_items.at(size_t(index)).line; }
    quintptr Objects(int index) const { return m_items.at(size_t(index)).object; }
    template <class T> T* ObjectAs(int index) const { return reinterpret_cast<T*>(Objects(index)); }

    // The first line equal to `line` ignoring case, or -1.
    int IndexOf(const QString& line) const;

private:
    struct Item
    {
        QString line;
        quintptr object = 0;
    };
    std::vector<Item> m_items;
};
