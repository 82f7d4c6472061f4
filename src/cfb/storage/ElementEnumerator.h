// IEnumSTATSTG over a snapshot of a storage's children, taken when the enumerator is made.
#pragma once

#include "StructuredStorage.h"

#include <string>
#include <vector>

struct ElementStat
{
    std::u16string name;
    STATSTG stat; // pwcsName stays null here; each Next allocates a fresh copy for the caller
};

class ElementEnumerator : public IEnumSTATSTG
{
public:
    explicit ElementEnumerator(std::vector<ElementStat> elements)
        : m_elements(std::move(elements))
    {
    }
    HRESULT Next(quint32 count, STATSTG* elements, quint32* fetched) override;
    HRESULT Skip(quint32 count) override;
    HRESULT Reset() override;

private:
    std::vector<ElementStat> m_elements;
    std::size_t m_next = 0;
};

// A name in memory the caller frees with CoTaskMemFree.
char16_t* allocateName(const std::u16string& name);
// Fills `stat` for one element; the name only unless STATFLAG_NONAME.
void fillStat(STATSTG* stat, const ElementStat& element, quint32 statFlags);
FILETIME fileTimeOf(quint64 ticks);
