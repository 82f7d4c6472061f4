// The format's name order.
#include "EntryNames.h"

#include <QChar>

char16_t foldedUnitPastAscii(char16_t unit)
{
    // Unit by unit, as the format compares: a surrogate half has no case and stays as it is.
    return QChar(unit).toUpper().unicode();
}

int compareEntryNames(std::u16string_view left, std::u16string_view right)
{
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const char16_t a = foldedUnit(left[i]);
        const char16_t b = foldedUnit(right[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}
