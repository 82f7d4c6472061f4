// A plain list of text lines with a value beside each.
#include "StringList.h"

int TStringList::AddObject(const QString& line, quintptr object)
{
    m_items.push_back(Item{line, object});
    return int(m_items.size()) - 1;
}

int TStringList::IndexOf(const QString& line) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (QString::compare(m_items[i].line, line, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}
