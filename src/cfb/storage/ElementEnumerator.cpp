// Enumerating a storage's children, and the STATSTG records callers receive.
#include "ElementEnumerator.h"

#include "StorageCall.h"

#include <cstdlib>
#include <cstring>

// Hands a storage's children out as STATSTG records from a list fixed at construction. Next, Skip
// and Reset share one position in that list. Each record passes through fillStat, which has
// allocateName make a copy of the name for the caller to free.
char16_t* allocateName(const std::u16string& name)
{
    // The extra unit holds the terminating null: a three-character name takes (3 + 1) * 2 = 8
    // bytes.
    const std::size_t bytes = (name.size() + 1) * sizeof(char16_t);
    auto* copy = static_cast<char16_t*>(std::malloc(bytes));
    if (copy == nullptr)
        throw std::bad_alloc();
    std::memcpy(copy, name.c_str(), bytes);
    return copy;
}

void fillStat(STATSTG* stat, const ElementStat& element, quint32 statFlags)
{
    *stat = element.stat;
    stat->pwcsName = (statFlags & STATFLAG_NONAME) ? nullptr : allocateName(element.name);
}

FILETIME fileTimeOf(quint64 ticks)
{
    return FILETIME{quint32(ticks), quint32(ticks >> 32)};
}

HRESULT ElementEnumerator::Next(quint32 count, STATSTG* elements, quint32* fetched)
{
    return storageCall([&] {
        if (elements == nullptr || (fetched == nullptr && count != 1))
            failWith(STG_E_INVALIDPOINTER, QStringLiteral("Next: no place for the elements or their count"));
        quint32 delivered = 0;
        while (delivered < count && m_next < m_elements.size()) {
            fillStat(&elements[delivered], m_elements[m_next], STATFLAG_DEFAULT);
            ++delivered;
            ++m_next;
        }
        if (fetched != nullptr)
            *fetched = delivered;
        // With five children, asking for three twice gives three with S_OK, then two with S_FALSE.
        return delivered == count ? S_OK : S_FALSE;
    });
}

HRESULT ElementEnumerator::Skip(quint32 count)
{
    const std::size_t left = m_elements.size() - m_next;
    // Stopping at the end keeps the subtraction above from wrapping on the next call.
    m_next += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
}

HRESULT ElementEnumerator::Reset()
{
    m_next = 0;
    return S_OK;
}
