// A table of text for the terminal, gathered cell by cell and written in one piece: columns
// padded to their widest cell and two spaces apart, the last column left unpadded. Widths
// count characters as QString does. A listing has tens of thousands of rows, so cells are
// kept as UTF-8 in one buffer rather than as a string each, and the table is written out a
// piece at a time rather than laid out whole.
#pragma once

#include "ByteBuffer.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

class TextTable
{
public:
    enum class Align { Left, Right };

    explicit TextTable(std::vector<Align> columns);
    // Room for `rows` rows of about `bytesPerRow` bytes, when the count is known up front.
    void reserve(qsizetype rows, qsizetype bytesPerRow);

    // Append to the cell being written.
    TextTable& add(const QString& text);
    TextTable& add(std::string_view ascii);
    TextTable& add(quint64 number);
    // UTF-8 that shows as `width` characters.
    TextTable& addUtf8(std::string_view utf8, qsizetype width);
    // Ends the cell being written; after the last column the next cell starts a new row.
    void endCell();
    // Appends the whole rows of `rows`, a table of the same columns, after the rows of this one.
    void append(const TextTable& rows);
    // Rows end with a newline. A row left unfinished is completed with empty cells.
    QByteArray toUtf8() const;
    // The same text, handed to `write` in pieces of a few dozen kilobytes.
    void write(const std::function<void(std::string_view)>& write) const;

private:
    // Where a cell starts in the text is where the one before it ends.
    struct Cell
    {
        quint32 sizeInBytes;
        quint32 width;
    };

    std::vector<Align> m_columns;
    std::vector<qsizetype> m_columnWidths;
    std::vector<Cell> m_cells;
    // The cells' text, one after another.
    ByteBuffer m_bytes;
    std::size_t m_cellStart = 0; // where the cell being written starts in m_bytes
    qsizetype m_cellWidth = 0;
};
