// The size text of a byte count.
#include "SizeText.h"

#include <QTest>
#include <algorithm>

// Checks the wording of byte counts: where the unit changes, how the number rounds and which
// locale's signs it uses. One table of cases drives both the QString form and the ASCII form, so
// the two cannot drift apart. A separate test switches locales between calls.
class TestSizeText : public QObject
{
    Q_OBJECT
private slots:
    void formats_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        const QString c = QStringLiteral("C");
        QTest::newRow("zero") << 0.0 << c << QStringLiteral("0 B");
        QTest::newRow("below 1000") << 999.0 << c << QStringLiteral("999 B");
        QTest::newRow("1000 is KB") << 1000.0 << c << QStringLiteral("1.0 KB");
        // 1280 / 1024 is exactly 1.25, a true tie that binary holds without error; rounding to
        // even would give 1.2.
        QTest::newRow("half rounds away from zero") << 1280.0 << c << QStringLiteral("1.3 KB");
        // The unit is chosen from the unrounded count: 1023999 / 1024 = 999.999 stays in KB
        // although it rounds to 1000.0.
        QTest::newRow("just below 1000 KB") << 1000.0 * 1024 - 1 << c << QStringLiteral("1000.0 KB");
        // The unit moves up at 1000 while the divisor stays 1024, so 1024000 / 1048576 = 0.977
        // reads 0.98 MB.
        QTest::newRow("1000 KB is MB") << 1000.0 * 1024 << c << QStringLiteral("0.98 MB");
        QTest::newRow("largest 32-bit size") << 4294967295.0 << c << QStringLiteral("4.00 GB");
        // From TB to PB the step waits for 1024, so 1000 TB is not yet 0.98 PB.
        QTest::newRow("TB steps at 1024")
            << 1000.0 * 1024 * 1024 * 1024 * 1024 << c << QStringLiteral("1000.00 TB");
        QTest::newRow("1024 TB") << 1024.0 * 1024 * 1024 * 1024 * 1024 << c << QStringLiteral("1.00 PB");
        QTest::newRow("locale's separator") << 1280.0 << QStringLiteral("de_DE") << QStringLiteral("1,3 KB");
        // The digits and the decimal sign are outside ASCII, so for this row byteSizeAscii() must
        // return nothing.
        QTest::newRow("locale's digits")
            << 1280.0 << QStringLiteral("ar_EG") << QStringLiteral("\u0661\u066B\u0663 KB");
        QTest::newRow("locale's separator, two places")
            << 1000.0 * 1024 << QStringLiteral("fr_FR") << QStringLiteral("0,98 MB");
        // QLocale groups thousands in en_US by default, which would give 1,000.0.
        QTest::newRow("no group separator")
            << 1000.0 * 1024 - 1 << QStringLiteral("en_US") << QStringLiteral("1000.0 KB");
    }
    void formats()
    {
        QFETCH(double, bytes);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QCOMPARE(FormatByteSize(bytes, QLocale(locale)), text);
        // The listing's ASCII form is the same text, or nothing where the text is not ASCII.
        ByteSizeBuffer buffer;
        const std::optional<std::string_view> ascii = byteSizeAscii(bytes, QLocale(locale), buffer);
        const bool isAscii =
            std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        // An ASCII text that comes back empty fails here; the test below only keeps the non-ASCII
        // rows from reading an empty optional.
        QCOMPARE(ascii.has_value(), isAscii);
        if (ascii)
            QCOMPARE(QString::fromLatin1(ascii->data(), qsizetype(ascii->size())), text);
    }

    // Each text is written in the locale it is asked for, however the calls alternate.
    void followsTheLocaleOfEachCall()
    {
        // German, C, then German again: a separator kept from the call before would show up as a
        // wrong point or comma.
        const QLocale german(QStringLiteral("de_DE"));
        const QLocale c = QLocale::c();
        QCOMPARE(FormatByteSize(1280, german), QStringLiteral("1,3 KB"));
        QCOMPARE(FormatByteSize(1280, c), QStringLiteral("1.3 KB"));
        QCOMPARE(FormatByteSize(1024 * 1024, german), QStringLiteral("1,00 MB"));
    }
};

QTEST_GUILESS_MAIN(TestSizeText)
#include "TestSizeText.moc"
