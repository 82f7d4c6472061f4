// The terminal table of vistrel-cli list.
#include "TextTable.h"

#include "CliCommon.h"

#include <algorithm>
#include <charconv>
#include <cstring>

TextTable::TextTable(std::vector<Align> columns)
    : m_columns(std::move(columns))
    , m_columnWidths(m_columns.size(), 0)
    , m_bytes(256)
{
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
    const QString text = terminalText(cellText);
    // ASCII is copied as it is; anything else goes through UTF-8.
    const std::size_t start = m_bytes.size();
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
    const std::size_t column = m_cells.size() % m_columns.size();
    m_cells.push_back(Cell{m_cellStart, m_bytes.size() - m_cellStart, m_cellWidth});
    m_columnWidths[column] = std::max(m_columnWidths[column], m_cellWidth);
    m_cellStart = m_bytes.size();
    m_cellWidth = 0;
}

QByteArray TextTable::toUtf8() const
{
    const std::size_t columnCount = m_columns.size();
    const std::size_t rowCount = (m_cells.size() + columnCount - 1) / columnCount;
    // Every row is as wide as the padded columns (the last one padded only when right-aligned),
    // so the size is known up front and the text is written in place.
    const bool lastPadded = m_columns.back() == Align::Right;
    qsizetype paddedWidth = lastPadded ? m_columnWidths.back() : 0;
    for (std::size_t column = 0; column + 1 < columnCount; ++column)
        paddedWidth += m_columnWidths[column] + 2;
    qsizetype size = qsizetype(m_bytes.size()) + qsizetype(rowCount) * (paddedWidth + 1);
    for (std::size_t row = 0; row < rowCount; ++row) {
        for (std::size_t column = 0; column < columnCount; ++column) {
            const std::size_t index = row * columnCount + column;
            if (index < m_cells.size() && (column + 1 < columnCount || lastPadded))
                size -= m_cells[index].width;
        }
    }
    QByteArray text(size, Qt::Uninitialized);
    char* out = text.data();
    const auto pad = [&out](qsizetype count) {
        std::memset(out, ' ', std::size_t(count));
        out += count;
    };
    for (std::size_t row = 0; row < rowCount; ++row) {
        for (std::size_t column = 0; column < columnCount; ++column) {
            const std::size_t index = row * columnCount + column;
            const Cell cell = index < m_cells.size() ? m_cells[index] : Cell{0, 0, 0};
            const bool last = column + 1 == columnCount;
            const qsizetype padding = m_columnWidths[column] - cell.width;
            if (m_columns[column] == Align::Right)
                pad(padding);
            if (cell.sizeInBytes > 0)
                std::memcpy(out, m_bytes.data() + cell.byteOffset, cell.sizeInBytes);
            out += cell.sizeInBytes;
            if (!last)
                pad(m_columns[column] == Align::Left ? padding + 2 : 2);
        }
        *out++ = '\n';
    }
    Q_ASSERT(out == text.data() + text.size());
    return text;
}
