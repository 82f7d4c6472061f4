// The format's rule for element names: names compare without regard to case, shorter names
// first, names of equal length unit by unit after each UTF-16 unit is upper-cased. Readers find
// an element by walking a tree kept in this order, so the reader and the writer share it.
#pragma once

#include <string>
#include <string_view>

// A unit as the format compares it: upper-cased, where it has a case.
char16_t foldedUnitPastAscii(char16_t unit);
inline char16_t foldedUnit(char16_t unit)
{
    // ASCII, which nearly every name is, here, without the Unicode tables.
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
    return foldedUnitPastAscii(unit);
}

// <0, 0 or >0 in the format's name order; 0 means the two cannot live in one storage.
int compareEntryNames(std::u16string_view left, std::u16string_view right);
