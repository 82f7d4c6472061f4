// The terminal table of vistrel-cli list.
#include "TextTable.h"

#include "CliCommon.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

// Gathers cells as text in one buffer, with a size and a width for each, and lays them out only
// when written. The add calls extend the open cell, endCell closes it and widens its column, and
// write walks sizes and bytes in step. Padding waits until then because a later cell may still
// widen a column.
TextTable::TextTable(std::vector<Align> columns)
    : m_columns(std::move(columns))
    , m_columnWidths(m_columns.size(), 0)
    , m_bytes(256)
{
    // endCell and write divide by the number of columns.
    Q_ASSERT(!m_columns.empty());
}

void TextTable::reserve(qsizetype rows, qsizetype bytesPerRow)
{
    m_cells.reserve(std::size_t(rows) * m_columns.size());
    m_bytes.reserve(std::size_t(rows * bytesPerRow));
}

TextTable& TextTable::add(const QString& cellText)
{
    // Cells show names from caches: a control character (ESC starts the terminal's own
    // sequences) or a mark that reorders the line is shown escaped, never sent as it is.
    const QString text = escapedText(cellText);
    // ASCII is copied as it is; anything else goes through UTF-8.
    const std::size_t start = m_bytes.size();
    // One byte per UTF-16 unit is room enough for ASCII alone. For "aé" two bytes are reserved and
    // 'a' is written, then 'é' drops both and the whole text is appended as three bytes of UTF-8.
    char* out = m_bytes.grow(std::size_t(text.size()));
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            m_bytes.truncate(start);
            const QByteArray utf8 = text.toUtf8();
            m_bytes.append(std::string_view(utf8.constData(), std::size_t(utf8.size())));
            break;
        }
        *out++ = char(c.unicode());
    }
    m_cellWidth += text.size();
    return *this;
}

TextTable& TextTable::add(std::string_view ascii)
{
    return addUtf8(ascii, qsizetype(ascii.size()));
}

TextTable& TextTable::add(quint64 number)
{
    // The largest quint64 has 20 digits, so the conversion always fits.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    return add(std::string_view(digits, std::size_t(end - digits)));
}

TextTable& TextTable::addUtf8(std::string_view utf8, qsizetype width)
{
    m_bytes.append(utf8);
    m_cellWidth += width;
    return *this;
}

void TextTable::endCell()
{
    // The column follows from the cells already ended: with 3 columns, 7 ended cells put this one
    // in column 1 of the third row.
    const std::size_t column = m_cells.size() % m_columns.size();
    const std::size_t sizeInBytes = m_bytes.size() - m_cellStart;
    // Names come from caches, but none near 4 GB: a Catalog that large is refused.
    if (sizeInBytes > std::numeric_limits<quint32>::max() ||
        quint64(m_cellWidth) > std::numeric_limits<quint32>::max())
        throw std::length_error("a table cell of 4 GB or more");
    m_cells.push_back(Cell{quint32(sizeInBytes), quint32(m_cellWidth)});
    m_columnWidths[column] = std::max(m_columnWidths[column], m_cellWidth);
    m_cellStart = m_bytes.size();
    m_cellWidth = 0;
}

void TextTable::append(const TextTable& rows)
{
    Q_ASSERT(rows.m_columns == m_columns);
    // Columns are told by position alone, so a partial row here would shift every appended cell.
    Q_ASSERT(m_cells.size() % m_columns.size() == 0 && m_cellStart == m_bytes.size());
    Q_ASSERT(rows.m_cells.size() % m_columns.size() == 0 && rows.m_cellStart == rows.m_bytes.size());
    m_cells.insert(m_cells.end(), rows.m_cells.begin(), rows.m_cells.end());
    m_bytes.append(rows.m_bytes.view());
    // Otherwise the next endCell would count the appended bytes as part of its own cell.
    m_cellStart = m_bytes.size();
    for (std::size_t column = 0; column < m_columns.size(); ++column)
        m_columnWidths[column] = std::max(m_columnWidths[column], rows.m_columnWidths[column]);
}

QByteArray TextTable::toUtf8() const
{
    QByteArray text;
    write([&text](std::string_view piece) { text.append(piece.data(), qsizetype(piece.size())); });
    return text;
}

void TextTable::write(const std::function<void(std::string_view)>& write) const
{
    constexpr std::size_t PieceSize = std::size_t(64) << 10;
    const std::size_t columnCount = m_columns.size();
    // Rounds up, so that 7 cells in 3 columns make 3 rows, the last one short of two cells.
    const std::size_t rowCount = (m_cells.size() + columnCount - 1) / columnCount;
    ByteBuffer piece(PieceSize);
    const auto pad = [&piece](qsizetype count) {
        std::memset(piece.grow(std::size_t(count)), ' ', std::size_t(count));
    };
    std::size_t byteOffset = 0;
    for (std::size_t row = 0; row < rowCount; ++row) {
        for (std::size_t column = 0; column < columnCount; ++column) {
            const std::size_t index = row * columnCount + column;
            const Cell cell = index < m_cells.size() ? m_cells[index] : Cell{0, 0};
            const bool last = column + 1 == columnCount;
            // Not negative, since endCell and append keep each column at least as wide as its
            // cells.
            const qsizetype padding = m_columnWidths[column] - qsizetype(cell.width);
            if (m_columns[column] == Align::Right)
                pad(padding);
            piece.append(std::string_view(m_bytes.data() + byteOffset, cell.sizeInBytes));
            // Cells store no offset, so this must advance in the order they were added.
            byteOffset += cell.sizeInBytes;
            if (!last)
                pad(m_columns[column] == Align::Left ? padding + 2 : 2);
        }
        piece.append(std::string_view("\n"));
        // Tested only after a whole row, so each piece ends with a newline and may run past
        // PieceSize.
        if (piece.size() >= PieceSize) {
            write(piece.view());
            piece.clear();
        }
    }
    if (piece.size() > 0)
        write(piece.view());
}
