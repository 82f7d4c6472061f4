// vistrel-cli as a user runs it: a real process, its output, files and exit status.
#include "../thumbcache/Fixtures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// What one finished process left behind. An exit code of -1 stands for a run that gave no status
// of its own: it did not end within the time limit, or it was ended by a signal. As -1 equals none
// of the codes the tests expect (0, 1, 2), a test that compares exitCode fails on such a run.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the built vistrel-cli directly, with no shell between, so spaces, quotes and wildcards in
// the arguments reach it as they stand. Both streams are collected by QProcess while it waits, so
// a long listing cannot fill a pipe and stall the child. The output is decoded as UTF-8, which
// suits tests that compare text; cliChild takes arguments as raw bytes.
Run cli(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"), arguments);
    Run run;
    // After two minutes the run is given up with exitCode still -1 and no output. The QProcess
    // goes out of scope here and its destructor kills a child that is still running, so a hung
    // program does not outlive the test.
    if (!process.waitForFinished(120000))
        return run;
    // exitCode() means something only after a normal exit. A crash is mapped to -1 so that it
    // cannot pass for a status the program chose.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// As Run, with the memory figure that QProcess does not give. A peakKilobytes of 0 means that no
// reading was made, not that the child used no memory.
struct ChildRun
{
    int exitCode = -1;
    QString out;
    QString err;
    long peakKilobytes = 0; // the child's peak resident memory
};

// The peak resident memory of process `pid` since its last exec, in KB, while it runs
// vistrel-cli or the program it hands over to; nothing before it has left this test's image.
// A forked child starts with a copy of this process's pages, which its rusage counts as its own:
// a test run that has grown to hundreds of megabytes would be charged to the child.
std::optional<long> programPeakKilobytes(pid_t pid)
{
    // The link is looked at before the status file is read, and the order matters: between fork
    // and execve the child still runs this test's image, and its figures would be those of the
    // test. Once the link names vistrel-cli the exec is over, so the status read after it belongs
    // to the new program. A process that has already ended gives an empty target and so no
    // reading.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // A prefix is compared, not the whole name, so that vistrel-cli-pictures, which does the work
    // of a report, is measured too.
    if (!QFileInfo(exe).fileName().startsWith(QLatin1String("vistrel-cli")))
        return std::nullopt;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line reads like "VmHWM:     51200 kB": dropping the six characters of the label and
        // trimming leaves "51200 kB", and the part before the space gives 51200. A process that is
        // ending has no such line, and the function then falls through to nullopt.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return std::nullopt;
}

// vistrel-cli as a child of our own, so that its own peak memory can be read while it runs
// (programPeakKilobytes), and with files limited to `fileSizeLimit` bytes when given: a write
// past it fails with EFBIG, as on a full disk (the signal that would kill the child is ignored).
// With `cpuSeconds`, the child is killed once it has used that much processor time.
// The arguments are given as their bytes.
ChildRun cliChild(const QByteArrayList& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                  rlim_t cpuSeconds = RLIM_INFINITY)
{
    // args owns the bytes that argv points into, so it must stay alive and unchanged until execve
    // has been called. The program's own path goes first because argv[0] is also what execve is
    // given to run.
    QByteArrayList args = QByteArrayList{QByteArrayLiteral(VISTREL_BIN_DIR "/vistrel-cli")} + arguments;
    std::vector<char*> argv;
    for (QByteArray& argument : args)
        argv.push_back(argument.data());
    // execve finds the end of the list by a null pointer, not by a count; the same holds for envp
    // below.
    argv.push_back(nullptr);
    // A sanitizer build keeps freed memory aside for a while; that is not memory the report holds.
    QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    // The setting is added after what the caller's environment already holds, with ':' between, so
    // that options given for the whole test run still apply to the child.
    asanOptions += QByteArray(asanOptions.isEmpty() ? "" : ":") + "quarantine_size_mb=8";
    QByteArrayList environment = {"ASAN_OPTIONS=" + asanOptions};
    // The rest of the environment is copied as it is. The old ASAN_OPTIONS is left out because the
    // list already starts with the new one, and two entries of one name would leave it open which
    // of them counts. All this is built before fork, since a child forked from a process with
    // threads should not allocate memory before its exec.
    for (char** variable = environ; *variable; ++variable) {
        if (!QByteArray(*variable).startsWith("ASAN_OPTIONS="))
            environment << QByteArray(*variable);
    }
    std::vector<char*> envp;
    for (QByteArray& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    ChildRun run;
    // One pipe for each stream, so that the tests can tell the listing from the messages.
    // O_CLOEXEC closes the originals at the exec; the copies that dup2 makes do not carry the flag
    // and remain as the child's stdout and stderr.
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = fork();
    // Up to execve the child makes plain system calls on data prepared by the parent. Both limits
    // and the ignored signal are set here, after the fork, so that they bind the child and not the
    // test itself, and they stay in force across the exec.
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // SIGXFSZ would end the child at the first write past the limit. Ignored, a disposition
        // that execve keeps, it lets write() fail with an error the program has to report. The
        // limit concerns regular files, not pipes, so even with a limit of 0 the messages still
        // arrive here.
        if (fileSizeLimit != RLIM_INFINITY) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &ignore, nullptr);
            const rlimit limit = {fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // With the soft and the hard limit equal there is no spell of warnings in between: the
        // child is ended by a signal, which shows as exitCode -1 below. Processor time is counted,
        // not time on the clock, so a busy machine does not make the test fail.
        if (cpuSeconds != RLIM_INFINITY) {
            const rlimit limit = {cpuSeconds, cpuSeconds};
            setrlimit(RLIMIT_CPU, &limit);
        }
        // Reached by the child alone. If execve returns it has failed, and _exit leaves without
        // running the destructors and exit handlers copied from the test process; 127 is the
        // status a shell gives for a command it cannot run.
        execve(argv.front(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    QByteArray out;
    QByteArray err;
    // The parent has closed its copies of the write ends by now. Without that the reads would
    // never see the end of the output, because a pipe ends when its last writer is gone. sinks has
    // the same order as fds, so index i picks both the pipe and the array its bytes go to.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    QByteArray* sinks[2] = {&out, &err};
    // Counts the pipes still open; the loop ends when both have given their end of file, or after
    // two minutes.
    int open = 2;
    // The peak is read every few milliseconds until the output ends: a peak holds while a
    // picture is worked on, far longer than that.
    QElapsedTimer running;
    running.start();
    while (open > 0 && running.elapsed() < 120000) {
        // Each round may raise the figure but not lower it. VmHWM is itself a highest value, yet
        // it starts again at an exec, so without the max a peak reached before vistrel-cli hands
        // over to another program would be lost.
        if (const std::optional<long> peak = programPeakKilobytes(pid))
            run.peakKilobytes = std::max(run.peakKilobytes, *peak);
        // The timeout of 2 ms keeps the memory readings coming even while the child writes
        // nothing. A signal that interrupts the wait is no reason to stop reading.
        if (poll(fds, 2, 2) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not POLLIN alone: when the writer has closed its end, poll may
            // report just a hang-up, and it takes a read returning 0 to notice the end and close
            // the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            // One read of at most 4096 bytes for each ready pipe and round. What is left makes the
            // next poll return at once, and taking turns keeps the child from blocking on one full
            // pipe while the other is being drained.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the array keeps its two places
                // and the indexes stay in step with sinks.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // A failed fork ends up here as well: its pipes gave end of file at once, and the result is
    // still the one with exitCode -1 and no output. Otherwise the child is reaped, so that it does
    // not stay behind as a zombie.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return run;
    // WEXITSTATUS is defined only for a child that exited by itself. One ended by a signal, such
    // as a child past its processor time, gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = QString::fromUtf8(out);
    run.err = QString::fromUtf8(err);
    return run;
}

// For tests whose arguments are ordinary text: each is turned into the bytes Qt would use for a
// file name and handed to the overload above, which does the work. Paths that are no valid text
// have to go to that overload directly.
ChildRun cliChild(const QStringList& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                  rlim_t cpuSeconds = RLIM_INFINITY)
{
    QByteArrayList bytes;
    for (const QString& argument : arguments)
        bytes << QFile::encodeName(argument);
    return cliChild(bytes, fileSizeLimit, cpuSeconds);
}

// A cache of `count` entries, each its own stream holding `picture` (or, OneStream, all naming
// the one stream of entry 1), packed by libgsf.
enum class Streams { OnePerEntry, OneStream };
// Builds a thumbs.db from nothing: the Catalog and the streams are written as plain files in a
// temporary folder, then the gsf tool packs them into one compound file. `output` has to be an
// absolute path, as gsf runs inside that folder. False means that a file could not be written, or
// that gsf is absent or failed.
bool packCache(const QString& output, const QByteArray& picture, int count,
               Streams streams = Streams::OnePerEntry)
{
    QTemporaryDir work;
    // Appends the value lowest byte first whatever the machine's own order: 96 becomes 60 00 00
    // 00.
    const auto u32 = [](QByteArray& to, quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            to.append(char((value >> shift) & 0xFF));
    };
    QByteArray catalog;
    // The Catalog opens with 16 bytes: these four, then the number of entries and the two values
    // of 96.
    catalog.append("\x10\x00\x07\x00", 4);
    u32(catalog, quint32(count));
    u32(catalog, 96);
    u32(catalog, 96);
    // The names gsf is to pack, in order: the Catalog, then a stream for each entry, or stream 1
    // alone with OneStream.
    QStringList members = {QStringLiteral("Catalog")};
    for (int index = 1; index <= count; ++index) {
        const QString name = QStringLiteral("big-%1.jpg").arg(index);
        // The record's length counts itself: 16 bytes for the length, the number and the 8-byte
        // date, two bytes for each character of the name, and 4 zero bytes to close. For
        // "big-1.jpg", nine characters, that is 16 + 18 + 4 = 38. A wrong length would make a
        // reader look for the next record in the wrong place.
        u32(catalog, quint32(16 + 2 * name.size() + 4));
        // The number says which stream holds the picture. With OneStream each record says 1, so
        // thousands of entries can share a single stream.
        u32(catalog, quint32(streams == Streams::OneStream ? 1 : index));
        // The two halves of one 64-bit date, low half first; every entry gets the same one.
        u32(catalog, 0x4A5A8000); // 2005
        u32(catalog, 0x01C56A00);
        catalog.append(reinterpret_cast<const char*>(name.utf16()), 2 * name.size());
        catalog.append(4, '\0');
        // The record is already in the catalog at this point; only the making of another stream is
        // skipped. Stream 1 is made on the first round in both modes.
        if (streams == Streams::OneStream && index > 1)
            continue;
        // A stream is named by its entry's number with the digits reversed: entry 12 has its
        // picture in "21", entry 40 in "04".
        QString stream = QString::number(index);
        std::reverse(stream.begin(), stream.end());
        QByteArray bytes;
        // The stream's header is three 32-bit values, so 12 bytes, the first of them giving that
        // length and the last the size of the picture that follows.
        u32(bytes, 12);
        u32(bytes, 1);
        u32(bytes, quint32(picture.size()));
        bytes += picture;
        QFile file(QDir(work.path()).filePath(stream));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        members << stream;
    }
    QFile file(QDir(work.path()).filePath(QStringLiteral("Catalog")));
    if (!file.open(QIODevice::WriteOnly) || file.write(catalog) != catalog.size())
        return false;
    // Closed by hand because the object lives on until the function returns: without this the last
    // buffered bytes might not be on disk when gsf reads the file. The stream files above were
    // closed at the end of each loop round.
    file.close();
    QProcess gsf;
    gsf.setWorkingDirectory(work.path());
    // The members are given as bare names, which is why the working directory was set first; those
    // names also become the names inside the compound file.
    gsf.start(QStringLiteral("gsf"), QStringList{QStringLiteral("createole"), output} + members);
    return gsf.waitForFinished(120000) && gsf.exitStatus() == QProcess::NormalExit && gsf.exitCode() == 0;
}

// A `side` x `side` colour JPEG, a smooth gradient (small as bytes, large when decoded).
QByteArray largeJpeg(int side)
{
    // Red grows with x and green with y, while blue stays fixed. With a side of 2000 the last
    // column gets 1999 * 255 / 2000 = 254, so the values stay within a byte. A smooth picture
    // compresses well: a small cache that is costly to decode is what the memory and timing tests
    // need.
    QImage picture(side, side, QImage::Format_RGB888);
    for (int y = 0; y < side; ++y) {
        // Rows are taken by scanLine because Qt pads each to a multiple of four bytes: with a side
        // of 5 a row has 15 bytes of colour but takes 16.
        uchar* row = picture.scanLine(y);
        for (qsizetype x = 0; x < side; ++x) {
            row[3 * x] = uchar(x * 255 / side);
            row[3 * x + 1] = uchar(y * 255 / side);
            row[3 * x + 2] = 128;
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty array says that the picture could not be encoded, for instance for want of Qt's
    // JPEG plugin; the tests check for that before they use it.
    return picture.save(&buffer, "JPG", 75) ? bytes : QByteArray();
}

// A file that cannot be opened and one that is empty give the same empty array. A test that has to
// tell them apart checks for existence as well.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held, and follows a link at `path` to the file it names. False when not
// every byte was accepted.
bool put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The cells of each row of the report's tables, as text between <td> and </td>.
QList<QStringList> htmlRows(const QString& page)
{
    QList<QStringList> rows;
    static const QRegularExpression row(QStringLiteral("<tr class=[^>]*>(.*)</tr>"));
    // The shortest match is wanted here: a greedy one would run from the first <td> of a row to
    // its last </td> and give a single cell.
    static const QRegularExpression cell(QStringLiteral("<td[^>]*>(.*?)</td>"));
    for (auto match = row.globalMatch(page); match.hasNext();) {
        QStringList cells;
        const QString text = match.next().captured(1);
        for (auto found = cell.globalMatch(text); found.hasNext();)
            cells << found.next().captured(1);
        rows << cells;
    }
    return rows;
}

// The objects of list --json's output, one per line.
QList<QJsonObject> jsonLines(const QString& out)
{
    QList<QJsonObject> objects;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}

// Runs one of the Python writers beside the tests (tests/thumbcache/NAME) with `arguments`.
bool runWriter(const QString& name, const QStringList& arguments)
{
    return fixtures::runPython(QStringList{QStringLiteral(VISTREL_SOURCE_DIR "/tests/thumbcache/") + name} +
                               arguments);
}

// The same naming of streams that packCache uses, for tests that name streams to a Python writer:
// 420 gives "024", and the zero in front has to stay.
QString reversedDigits(int number)
{
    QString name = QString::number(number);
    std::reverse(name.begin(), name.end());
    return name;
}

// A cache of six thumbnails whose streams 2 and 3 were deleted as Windows deletes them, their
// bytes left in free sectors for the search to find; false when the tools failed.
bool makeCacheWithDeletedThumbnails(const QString& output)
{
    const QString whole = output + QStringLiteral(".whole");
    const bool made =
        fixtures::makeThumbsDb(whole, 6, {QStringLiteral("--big-every"), QStringLiteral("3")}) &&
        runWriter(QStringLiteral("free_thumbnails.py"),
                  {QStringLiteral("free"), whole, output, QStringLiteral("--free"), QStringLiteral("2"),
                   QStringLiteral("--free"), QStringLiteral("3")});
    // Removed whether or not the steps succeeded, so that the helper file does not lie beside the
    // cache when a test walks that folder with -r.
    QFile::remove(whole);
    return made;
}

// The digest in lower-case hex, the form in which the tests find it in the JSON and in the
// manifest. A file that cannot be opened gives an empty array, which no real digest of 64 digits
// equals.
QByteArray fileSha(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
               : QByteArray();
}
} // namespace

// Qt Test runs each private slot as one test; a slot whose name ends in _data fills the table from
// which the slot of the same name is run once per row. The class has no members, so the tests
// share nothing and may run alone or in another order: what one needs it makes itself, mostly in a
// QTemporaryDir that is gone when it returns.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    // The rows also fix the exit statuses that scripts rely on: 0 for help and version, 2 for a
    // command line that cannot be carried out as written, 1 when the command was understood but
    // its path failed, as in the last row.
    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected"); // in stdout for 0, in stderr otherwise
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Exit status:");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("vistrel-cli 1.0.0");
        QTest::newRow("-V") << QStringList{QStringLiteral("-V")} << 0 << QStringLiteral("vistrel-cli 1.0.0");
        // The synopsis names every command and option.
        QTest::newRow("help lists report and -r")
            << QStringList{QStringLiteral("-h")} << 0
            << QStringLiteral("vistrel-cli report [-r] [--hash LIST] [--no-recover] [-q] -o DIR PATH...");
        QTest::newRow("help lists timeline")
            << QStringList{QStringLiteral("--help")} << 0
            << QStringLiteral("vistrel-cli timeline [-r] [--no-recover] PATH...");
        QTest::newRow("a command's help") << QStringList{QStringLiteral("extract"), QStringLiteral("--help")}
                                          << 0 << QStringLiteral("Usage: vistrel-cli extract [-r] [--raw]");
        // A known option with the wrong command is refused with a message that names the right
        // one, and is not quietly ignored.
        QTest::newRow("--json with extract")
            << QStringList{QStringLiteral("extract"), QStringLiteral("x"), QStringLiteral("-o"),
                           QStringLiteral("y"), QStringLiteral("--json")}
            << 2 << QStringLiteral("--json goes with list");
        QTest::newRow("an unknown digest") << QStringList{QStringLiteral("list"), QStringLiteral("--hash"),
                                                          QStringLiteral("md5,crc"), QStringLiteral("x")}
                                           << 2 << QStringLiteral("--hash takes md5, sha1 and sha256");
        QTest::newRow("-o without its folder")
            << QStringList{QStringLiteral("extract"), QStringLiteral("x"), QStringLiteral("-o")} << 2
            << QStringLiteral("Missing value after '-o'");
        QTest::newRow("nothing") << QStringList{} << 2 << QStringLiteral("no command given");
        QTest::newRow("no path") << QStringList{QStringLiteral("list")} << 2
                                 << QStringLiteral("give at least one PATH");
        // The words after an unknown command play no part: it is the command that the message has
        // to name.
        QTest::newRow("unknown command") << QStringList{QStringLiteral("show"), QStringLiteral("x")} << 2
                                         << QStringLiteral("unknown command show");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("list"), QStringLiteral("x"), QStringLiteral("--fast")} << 2
            << QStringLiteral("unknown option --fast");
        QTest::newRow("extract without -o") << QStringList{QStringLiteral("extract"), QStringLiteral("x")}
                                            << 2 << QStringLiteral("extract needs -o DIR");
        QTest::newRow("no such path")
            << QStringList{QStringLiteral("list"), QStringLiteral("/nonexistent/Thumbs.db")} << 1
            << QStringLiteral("/nonexistent/Thumbs.db: no such file or folder");
    }
    // Runs the command line once and looks for the text in the stream where a user would see it:
    // help goes to stdout so that it can be piped, complaints go to stderr. On failure both
    // streams are shown, since text in the wrong one is a likely cause.
    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        const Run run = cli(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((exitCode == 0 ? run.out : run.err).contains(expected), qPrintable(run.out + run.err));
    }

    // The fixture holds 13 entries, so a header and 13 lines are expected. The Cyrillic name has
    // to come through as UTF-8 whatever name the other columns carry.
    void listsATable()
    {
        const Run run =
            cli({QStringLiteral("list"), fixtures::realFixture(QStringLiteral("anly2-eltech-1.db"))});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 13);
        QVERIFY(lines.first().startsWith(QLatin1String("Item  Name")));
        QVERIFY2(run.out.contains(QStringLiteral("Групова снимка.jpg")), qPrintable(run.out));
        // A thumbnail is fitted into a square, so one of its sides is 96 pixels and the other
        // depends on the picture's shape; either side will do.
        QVERIFY2(lines.at(1).contains(QStringLiteral("96\u00D7")) ||
                     lines.at(1).contains(QStringLiteral("\u00D796")),
                 qPrintable(lines.at(1)));
    }

    // A folder given without -r stands for the thumbs.db in it. When there is none, that is a
    // failure with the folder named, not an empty listing with status 0.
    void folderWithoutCacheFails()
    {
        QTemporaryDir dir;
        const Run run = cli({QStringLiteral("list"), dir.path()});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(dir.path()) && run.err.contains(QLatin1String("holds no thumbs.db")),
                 qPrintable(run.err));
    }

    // The names in a cache come from outside and must not decide where files go. Entry 1 tries to
    // climb out, 2 brings a drive and a reserved device name, 3 and 4 differ in case alone, 5 is
    // no file name at all, and 6 has no stream to write.
    void extractsEveryPictureSafely()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("in/Thumbs.db"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("in"))));
        QVERIFY(fixtures::makeVariantCache(
            cache, 6,
            {QStringLiteral("--name"), QStringLiteral("1=../../escape.jpg"), QStringLiteral("--name"),
             QStringLiteral("2=C:\\Windows\\con.jpg"), QStringLiteral("--name"), QStringLiteral("3=dup.jpg"),
             QStringLiteral("--name"), QStringLiteral("4=DUP.jpg"), QStringLiteral("--name"),
             QStringLiteral("5=.."), QStringLiteral("--no-stream"), QStringLiteral("6")}));
        // Two levels below the temporary folder on purpose: "../../escape.jpg" would land in that
        // folder itself, where the walk at the end of the test would find it.
        const QString out = dir.filePath(QStringLiteral("out/nested"));
        QVERIFY(QDir().mkpath(out));
        // A file of the user's own under the name that entry 3 wants. It must be left as it is,
        // and the two entries have to step aside for it.
        QFile existing(QDir(out).filePath(QStringLiteral("dup.jpg")));
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("keep me") == 7);
        existing.close();

        // The listing is taken first, because its digests are what the extracted files are checked
        // against below.
        const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QCOMPARE(listed.exitCode, 0);
        const QJsonObject listing = QJsonDocument::fromJson(listed.out.toUtf8()).object();
        const QJsonArray entries = listing[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), 6);
        // The entry without a stream is also told as damage put up with, by its place in the list.
        const QJsonArray damage = listing[QStringLiteral("damage")].toArray();
        QCOMPARE(damage.size(), 1);
        QCOMPARE(damage.at(0)[QStringLiteral("kind")].toString(), QStringLiteral("stream-missing"));
        // The position counts from 0, so entry 6 is at 5, while the text names the stream by its
        // number, 6.
        QCOMPARE(damage.at(0)[QStringLiteral("position")].toInt(), 5);
        QCOMPARE(damage.at(0)[QStringLiteral("text")].toString(), QStringLiteral("stream 6 is missing"));

        const Run run = cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out});
        // An entry without a picture is reported in the summary but does not turn the run into a
        // failure.
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QLatin1String("5 written, 1 without picture, 0 failed")),
                 qPrintable(run.out));

        // The last part of each path is kept: escape.jpg, and con.jpg, which gets a '_' in front.
        // dup.jpg exists already, so entry 3 becomes "dup (2).jpg"; DUP.jpg clashes with both when
        // case is ignored and becomes "DUP (3).jpg", keeping its own spelling. For ".." nothing
        // usable is left, and the entry's number makes the name.
        const QStringList expectedNames = {QStringLiteral("escape.jpg"), QStringLiteral("_con.jpg"),
                                           QStringLiteral("dup (2).jpg"), QStringLiteral("DUP (3).jpg"),
                                           QStringLiteral("thumbnail-5.jpg")};
        // expectedNames is in catalog order, like the entries of the listing, so index i means the
        // same thumbnail in both.
        for (int i = 0; i < expectedNames.size(); ++i) {
            const QString written = QDir(out).filePath(expectedNames.at(i));
            QCOMPARE(fileSha(written),
                     entries.at(i).toObject()[QStringLiteral("sha256")].toString().toLatin1());
        }
        QCOMPARE(fileSha(QDir(out).filePath(QStringLiteral("dup.jpg"))),
                 QCryptographicHash::hash("keep me", QCryptographicHash::Sha256).toHex());
        // Nothing was written anywhere but the output folder.
        QStringList everything;
        // Hidden files are included, so that a passing file left behind by the extraction would be
        // counted too.
        QDirIterator walk(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext())
            everything << QDir(dir.path()).relativeFilePath(walk.next());
        everything.sort();
        // The six in the output folder are the five pictures written and the dup.jpg that was
        // there before.
        QCOMPARE(everything.size(), 1 + 6 + 1); // the cache, six files in out/nested and the manifest
        for (const QString& file : everything)
            QVERIFY2(file == QLatin1String("in/Thumbs.db") || file.startsWith(QLatin1String("out/nested/")),
                     qPrintable(file));
    }

    // A link planted where extract makes a folder of its own (recovered/, a cache's subfolder)
    // is refused, and nothing goes where it points; the live pictures are still written.
    void extractNeverWritesThroughALinkBelowItsFolder()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("in/Thumbs.db"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("in"))));
        // Six catalog entries, two of which have lost their streams, and two thumbnails found
        // again in free sectors: eight things for extract to deal with.
        QVERIFY(makeCacheWithDeletedThumbnails(cache));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(victim) && QDir().mkpath(out));
        const QString planted = QDir(out).filePath(QStringLiteral("recovered"));
        // Found pictures go to a folder recovered/ below the output folder. With a link already at
        // that name, a program that merely checks for an existing folder would write them into
        // victim.
        QVERIFY(QFile::link(victim, planted));

        const Run run = cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 1);
        // The eight are accounted for: four live pictures written, the two catalog entries without
        // their streams, and the two found pictures that were refused. Those two failures are what
        // makes the exit status 1.
        QVERIFY2(run.out.contains(QLatin1String("4 written, 2 without picture, 2 failed")),
                 qPrintable(run.out));
        // The message comes once for each picture that could not be put there, and it names the
        // link itself, not the folder it points to.
        QCOMPARE(run.err.count(QStringLiteral("Cannot write into the folder %1: it is a link").arg(planted)),
                 2);
        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // The link is still what it was: it has been neither replaced nor removed to make room for
        // a real folder.
        QCOMPARE(QFileInfo(planted).symLinkTarget(), victim);
        const QStringList rows =
            QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("manifest.csv"))))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The manifest lists what was written, so the two refused pictures have no row in it: a
        // header and four rows.
        QCOMPARE(rows.size(), 1 + 4);
        for (const QString& row : rows)
            QVERIFY2(!row.startsWith(QLatin1String("recovered/")), qPrintable(row));

        // A real recovered/ left by an earlier run is entered, and the found pictures go there.
        QVERIFY(QFile::remove(planted));
        // The folder is now a real one, so its existence alone does not stand in the way. The run
        // goes into the same output folder as the first, and the live pictures get new names
        // beside the earlier ones.
        QVERIFY(QDir().mkdir(planted));
        const Run again = cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(QDir(planted).entryList(QDir::Files).size(), 2);

        // With several caches, each subfolder is made, never a link taken over.
        const QString many = dir.filePath(QStringLiteral("many"));
        QVERIFY(QDir().mkpath(many));
        // With -r the pictures of a cache go to a subfolder named after the folder the cache lies
        // in, here "in". That is the name the link takes this time.
        QVERIFY(QFile::link(victim, QDir(many).filePath(QStringLiteral("in"))));
        // The link's target is removed, so that the link points nowhere. Had extract made its
        // folder through the link, victim would have come into being again, which the last line of
        // the test looks for.
        QVERIFY(QDir(victim).removeRecursively());
        const Run walked = cli({QStringLiteral("extract"), QStringLiteral("-r"),
                                dir.filePath(QStringLiteral("in")), QStringLiteral("-o"), many});
        QCOMPARE(walked.exitCode, 1);
        QVERIFY2(walked.err.contains(QStringLiteral("Cannot write into the folder %1: it is a link")
                                         .arg(QDir(many).filePath(QStringLiteral("in")))),
                 qPrintable(walked.err));
        QVERIFY(!QFileInfo::exists(victim));
    }

    // Killed part way, extract leaves under a final name only whole pictures: each is written
    // under a hidden passing name and named once whole. A run to its end leaves no passing file.
    void extractKilledPartWayLeavesNoPictureCutShort()
    {
        QTemporaryDir dir;
        // Noise, so that each picture is about a megabyte and writing it takes a while.
        QImage noise(1000, 1000, QImage::Format_RGB888);
        // A fixed seed gives the same picture on each run. A row has 1000 * 3 = 3000 bytes, filled
        // as 750 values of 32 bits.
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.bytesPerLine() / 4);
        QByteArray picture;
        QBuffer buffer(&picture);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && noise.save(&buffer, "JPG", 95));
        // Guards the premise of the test: with a smaller picture the kill would rarely hit a write
        // in progress, and the test would show little.
        QVERIFY(picture.size() > 500000);
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(packCache(cache, picture, 40));

        // Without QDir::Hidden the names that start with a dot are left out, so this is what a
        // user would take for finished pictures.
        const auto finalNames = [](const QString& folder) {
            return QDir(folder).entryList(QDir::Files, QDir::Name); // passing names are hidden
        };
        int cutShort = 0;
        // Five tries, each waiting for one more picture than the last (3, 4, 5, 6, 7), so that the
        // kill falls at different points of the work.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QString out = dir.filePath(QStringLiteral("out-%1").arg(attempt));
            QProcess process;
            process.start(
                QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"),
                {QStringLiteral("extract"), QStringLiteral("-q"), cache, QStringLiteral("-o"), out});
            QVERIFY(process.waitForStarted());
            // Killed once a few pictures are there, while later ones are being written.
            QElapsedTimer waited;
            waited.start();
            // Looks every 200 microseconds. The wait also ends after a minute, or when the process
            // has stopped by itself, so that a program that fails early cannot hang the test; the
            // checks below then tell.
            while (finalNames(out).size() < 3 + attempt && waited.elapsed() < 60000 &&
                   process.state() == QProcess::Running)
                QThread::usleep(200);
            process.kill();
            QVERIFY(process.waitForFinished());
            // A CrashExit shows that the kill met a running program. Had it finished before, the
            // attempt would say nothing about being cut off.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            const QStringList names = finalNames(out);
            // The manifest's absence under its final name shows that the run had not come to its
            // end.
            QVERIFY2(names.size() >= 3 && !names.contains(QLatin1String("manifest.csv")),
                     qPrintable(names.join(QLatin1Char(' '))));
            // Each finished name is compared with the whole picture byte by byte; one missing byte
            // counts as cut short. The sum is checked after the loop, over all attempts.
            for (const QString& name : names)
                cutShort += fileBytes(QDir(out).filePath(name)) == picture ? 0 : 1;
        }
        QCOMPARE(cutShort, 0);

        const QString out = dir.filePath(QStringLiteral("whole"));
        const Run run = cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QLatin1String("40 written, 0 without picture, 0 failed")),
                 qPrintable(run.out));
        // This time the hidden files are listed as well. 40 pictures and the manifest make 41, so
        // one passing file left over would show as a 42nd.
        const QStringList all = QDir(out).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(all.size(), 40 + 1);
        const QStringList rows =
            QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("manifest.csv"))))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + 40);
        // The first cell of a row is the file's name. The names here are big-N.jpg, without commas
        // or quotes, so cutting at the first comma is enough.
        for (const QString& row : rows.mid(1))
            QCOMPARE(fileBytes(QDir(out).filePath(row.section(QLatin1Char(','), 0, 0))), picture);
    }

    void extractsWindows2000ThumbnailsAsPictures()
    {
        // Their stored JPEGs have no tables and four components: written as PNG, unless --raw.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("gectou4-phptournois-1.db")), cache));
        const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray entries =
            QJsonDocument::fromJson(listed.out.toUtf8()).object()[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), 11);

        const QString out = dir.filePath(QStringLiteral("out"));
        const QString raw = dir.filePath(QStringLiteral("raw"));
        // The same cache is extracted twice, once as pictures that other programs can open and
        // once as stored, into two folders so that no name is taken.
        QCOMPARE(cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out}).exitCode, 0);
        QCOMPARE(cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), raw, QStringLiteral("--raw")})
                     .exitCode,
                 0);
        for (const QJsonValue& value : entries) {
            const QString name = value.toObject()[QStringLiteral("name")].toString();
            // completeBaseName drops the last extension alone, so a name with dots in it keeps the
            // others: "a.b.jpg" becomes "a.b.png".
            const QString stem = QFileInfo(name).completeBaseName();
            QFile png(QDir(out).filePath(stem + QStringLiteral(".png")));
            QVERIFY2(png.open(QIODevice::ReadOnly), qPrintable(png.fileName()));
            const QByteArray bytes = png.readAll();
            QVERIFY2(bytes.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(name));
            const QImage picture = QImage::fromData(bytes, "PNG");
            // The size the listing gives has to be that of the decoded picture, not just of some
            // valid PNG.
            QCOMPARE(picture.width(), value.toObject()[QStringLiteral("width")].toInt());
            QCOMPARE(picture.height(), value.toObject()[QStringLiteral("height")].toInt());
            // The listing's digest is of the stored bytes, so it is the --raw file that must match
            // it; the PNG has other bytes.
            QCOMPARE(fileSha(QDir(raw).filePath(name)),
                     value.toObject()[QStringLiteral("sha256")].toString().toLatin1());
        }
        // Eleven pictures and no more: the PNG is written in place of the stored JPEG, not beside
        // it.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 11 + 1); // and the manifest
    }

    void walksFolderTreesForEveryCache()
    {
        // Two caches in a tree, one named in upper case, and a folder that holds none.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a/deeper"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("b"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")),
                            dir.filePath(QStringLiteral("a/deeper/Thumbs.db"))));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("kalinkata-ultimix-1.db")),
                            dir.filePath(QStringLiteral("b/THUMBS.DB"))));

        // One run over the whole tree gives one line of JSON for each cache found. "empty" adds no
        // line and no failure, unlike a folder without a cache that is named on the command line
        // by itself.
        const Run listed =
            cli({QStringLiteral("list"), QStringLiteral("-r"), QStringLiteral("--json"), dir.path()});
        QCOMPARE(listed.exitCode, 0);
        const QList<QJsonObject> caches = jsonLines(listed.out);
        // a/deeper comes before b, so the caches have fixed places here: one entry in the first,
        // nine in the second.
        QCOMPARE(caches.size(), 2);
        QCOMPARE(caches.at(0)[QStringLiteral("entries")].toArray().size(), 1);
        QCOMPARE(caches.at(1)[QStringLiteral("entries")].toArray().size(), 9);

        const QString out = dir.filePath(QStringLiteral("out"));
        const Run extracted =
            cli({QStringLiteral("extract"), QStringLiteral("-r"), dir.path(), QStringLiteral("-o"), out});
        QCOMPARE(extracted.exitCode, 0);
        // Each subfolder takes the name of the folder that holds its cache, not of the path to it:
        // "deeper", not "a/deeper". The folder without a cache gets none.
        QCOMPARE(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("b"), QStringLiteral("deeper")}));
        // Stream 8 is missing: 8 pictures and the manifest.
        QCOMPARE(QDir(out + QStringLiteral("/b")).entryList(QDir::Files).size(), 8 + 1);
        // Each cache's summary names the folder that holds its pictures.
        QVERIFY2(extracted.out.contains(dir.filePath(QStringLiteral("b/THUMBS.DB")) +
                                        QStringLiteral(": 8 written")) &&
                     extracted.out.contains(QStringLiteral("into ") + out +
                                            QStringLiteral("/b, listed in manifest.csv")) &&
                     extracted.out.contains(QStringLiteral("into ") + out +
                                            QStringLiteral("/deeper, listed in manifest.csv")),
                 qPrintable(extracted.out));
    }

    // A FIFO opened for reading waits for a writer, a device gives bytes without end: neither is
    // read, and each is named. The regular cache beside the FIFO is still listed.
    void refusesWhatIsNotARegularFile()
    {
        // The tree holds a regular cache and, one level down, a FIFO under the name the walk looks
        // for, so one run meets both.
        QTemporaryDir dir;
        const QString tree = dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/pipe")));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")),
                            tree + QStringLiteral("/Thumbs.db")));
        const QString fifo = tree + QStringLiteral("/pipe/Thumbs.db");
        // Nothing opens the FIFO for writing, so a program that opened it in the plain way would
        // wait without end.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        struct Case
        {
            // The command line as a user would type it, without the program's name.
            QStringList arguments;
            // The path the message has to name: the FIFO itself even where the command was given
            // the folder that holds it.
            QString refused;
            // Whether the regular cache beside the FIFO should appear in stdout. True for the two
            // walks with -r, which must go on after the refusal.
            bool listsTheOther;
        };
        const QString list = QStringLiteral("list");
        const Case cases[] = {
            {{list, fifo}, fifo, false},
            {{list, QStringLiteral("/dev/zero")}, QStringLiteral("/dev/zero"), false},
            {{list, tree + QStringLiteral("/pipe")}, fifo, false}, // the folder's thumbs.db
            {{list, QStringLiteral("-r"), tree}, fifo, true},
            {{QStringLiteral("extract"), QStringLiteral("-r"), tree, QStringLiteral("-o"),
              dir.filePath(QStringLiteral("out"))},
             fifo,
             true},
        };
        for (const Case& c : cases) {
            const QString what = c.arguments.join(QLatin1Char(' '));
            QProcess process;
            process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"), c.arguments);
            // Run by hand and not through cli(), with 20 s in place of 120: hanging is the very
            // failure looked for here, and five cases at two minutes each would be long.
            const bool ended = process.waitForFinished(20000);
            if (!ended) {
                process.kill();
                process.waitForFinished();
            }
            QVERIFY2(ended, qPrintable(what + QStringLiteral(": still running after 20 s")));
            const QString out = QString::fromUtf8(process.readAllStandardOutput());
            const QString err = QString::fromUtf8(process.readAllStandardError());
            // The status is 1 even where the other cache was listed or extracted, so that a script
            // learns that something was passed over.
            QVERIFY2(process.exitCode() == 1, qPrintable(what));
            QVERIFY2(err.contains(c.refused + QStringLiteral(" is not a regular file")),
                     qPrintable(what + QStringLiteral(": ") + err));
            // Compares two booleans, so it checks both ways: the other cache must be named where
            // it is expected and must not be where it is not.
            QVERIFY2(out.contains(tree + QStringLiteral("/Thumbs.db")) == c.listsTheOther,
                     qPrintable(what + QStringLiteral(": ") + out));
        }
    }

    // Readers do not turn each other away, and no one holding a lock on the file (as any user who
    // can read it may) keeps us from reading it.
    void readersShareACache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("anly2-eltech-1.db")), cache));
        // QProcess can be neither copied nor moved, so the vector holds pointers and may grow
        // while the first readers already run.
        std::vector<std::unique_ptr<QProcess>> readers;
        // All thirty are started before one of them is waited for, so that their reads overlap.
        for (int i = 0; i < 30; ++i) {
            readers.push_back(std::make_unique<QProcess>());
            readers.back()->start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"),
                                  {QStringLiteral("list"), cache});
        }
        QStringList failures;
        for (const auto& reader : readers) {
            QVERIFY(reader->waitForFinished(120000));
            if (reader->exitStatus() != QProcess::NormalExit || reader->exitCode() != 0)
                failures << QString::fromUtf8(reader->readAllStandardError());
        }
        QVERIFY2(failures.isEmpty(),
                 qPrintable(QStringLiteral("%1 of 30 failed: %2")
                                .arg(QString::number(failures.size()), failures.value(0))));

        // First a shared lock, which would turn away a reader that wants the file for itself, then
        // an exclusive one, which would turn away even a reader that asks for a shared lock.
        for (const int operation : {LOCK_SH, LOCK_EX}) {
            // flock belongs to this open of the file, so the child's own open counts as somebody
            // else. O_CLOEXEC keeps the descriptor out of the child, and LOCK_NB makes the test
            // fail at once should the lock not be had. Closing it after the run frees the lock for
            // the next round.
            const int held = ::open(QFile::encodeName(cache).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(held >= 0);
            QCOMPARE(::flock(held, operation | LOCK_NB), 0);
            const Run run = cli({QStringLiteral("list"), cache});
            ::close(held);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY(run.out.contains(QStringLiteral("Групова снимка.jpg")));
        }
    }

    // A Latin-1 folder name from an old disk is not UTF-8: no QString names it, and Qt's own walk
    // passes it over. The walk finds it, shows its bytes escaped, and the cache in it is read.
    void walksFoldersWhoseNamesAreNotUtf8()
    {
        QTemporaryDir dir;
        // Built as bytes from the start: going through a QString would already lose the 0xE9
        // bytes. For the same reason the folder and the file are made with system calls, not with
        // Qt.
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/Fotos_\xe9t\xe9";
        const QByteArray latin1Cache = latin1 + "/Thumbs.db";
        QCOMPARE(::mkdir(latin1.constData(), 0700), 0);
        // QTemporaryDir cannot remove what it cannot name either.
        const auto removeLatin1 = qScopeGuard([&] {
            ::unlink(latin1Cache.constData());
            ::rmdir(latin1.constData());
        });
        const QByteArray bytes = fileBytes(fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")));
        // O_EXCL makes the open fail if the file is there already, so the cache is known to be one
        // this test wrote.
        const int file = ::open(latin1Cache.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(file >= 0);
        QCOMPARE(::write(file, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(file);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("b"))));
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("kalinkata-ultimix-1.db")),
                            dir.filePath(QStringLiteral("b/Thumbs.db"))));

        const Run table = cli({QStringLiteral("list"), QStringLiteral("-r"), dir.path()});
        QCOMPARE(table.exitCode, 0);
        // Also fixes the order of the walk: "Fotos..." is the first heading, as 'F' (0x46) sorts
        // before 'b' (0x62). Each byte that is no character is shown as \x and two hex digits.
        QVERIFY2(table.out.startsWith(QStringLiteral("== ") + dir.path() +
                                      QStringLiteral("/Fotos_\\xe9t\\xe9/Thumbs.db\n")),
                 qPrintable(table.out));
        const Run listed =
            cli({QStringLiteral("list"), QStringLiteral("-r"), QStringLiteral("--json"), dir.path()});
        QCOMPARE(listed.exitCode, 0);
        const QList<QJsonObject> caches = jsonLines(listed.out);
        QCOMPARE(caches.size(), 2);
        // The order is the same in the JSON: the one entry of the Latin-1 folder, then the nine of
        // b.
        QCOMPARE(caches.at(0)[QStringLiteral("entries")].toArray().size(), 1);
        QCOMPARE(caches.at(1)[QStringLiteral("entries")].toArray().size(), 9);

        const QString out = dir.filePath(QStringLiteral("out"));
        const Run extracted =
            cli({QStringLiteral("extract"), QStringLiteral("-r"), dir.path(), QStringLiteral("-o"), out});
        QCOMPARE(extracted.exitCode, 0);
        // The output folder's name is made safe: the bytes that are no character become "_".
        QStringList folders = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Sorted here so that the comparison does not rest on the order in which the folder is
        // listed; 'F' goes before 'b' again.
        folders.sort();
        // Each of the two bytes becomes one '_', so "Fotos_" + "_" + "t" + "_" gives "Fotos__t_".
        // The output folder can then be opened with Qt, as the next check does.
        QCOMPARE(folders, (QStringList{QStringLiteral("Fotos__t_"), QStringLiteral("b")}));
        QCOMPARE(QDir(out + QStringLiteral("/Fotos__t_")).entryList(QDir::Files).size(),
                 1 + 1); // and the manifest
    }

    // Names on the evidence reach messages: the terminal must not take them for its own
    // sequences (ESC [ 31 m turns it red) nor reorder the line for them (U+202E).
    void messagesShowControlCharactersEscaped()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("evil\x1b[31m\u202Egpj.exe"));
        QVERIFY(QDir().mkpath(folder));
        // Not a cache at all, so that both commands fail and have to name the path in a message.
        QVERIFY(put(folder + QStringLiteral("/Thumbs.db"), "not a compound file"));
        const QStringList commands[] = {
            {QStringLiteral("list"), QStringLiteral("-r"), dir.path()},
            {QStringLiteral("extract"), QStringLiteral("-r"), dir.path(), QStringLiteral("-o"),
             dir.filePath(QStringLiteral("out"))},
        };
        // Both commands build their messages from the same path, and each has to escape it. The
        // characters must be gone in raw form and present in written form: looking for one alone
        // would pass a message that simply drops them.
        for (const QStringList& command : commands) {
            const Run run = cli(command);
            QCOMPARE(run.exitCode, 1);
            // On failure the text is shown percent-encoded, so that the test's own report does not
            // send the raw characters to the terminal.
            QVERIFY2(!run.err.contains(QChar(0x1B)) && !run.err.contains(QChar(0x202E)),
                     run.err.toUtf8().toPercentEncoding("/: ").constData());
            QVERIFY2(run.err.contains(QStringLiteral("evil\\x1b[31m\\u202egpj.exe/Thumbs.db")),
                     qPrintable(run.err));
        }
    }

    // The table shows names from the cache escaped, as messages do; JSON, CSV and the
    // timeline's body file keep them exactly (JSON and the body file escaped their own way).
    void tableShowsControlCharactersEscaped()
    {
        // Three names, each with a different danger: ESC starts a terminal sequence, U+202E turns
        // the reading direction round, and the third has both the body file's separator and 0x9B,
        // which some terminals take for ESC [ in one character.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        const QString red = QStringLiteral("a\x1b[31mred.jpg");
        const QString reversed = QStringLiteral("x\u202Egpj.exe");
        const QString piped = QStringLiteral("a|b\x9b.jpg");
        QVERIFY(fixtures::makeVariantCache(cache, 3,
                                           {QStringLiteral("--name"), QStringLiteral("1=") + red,
                                            QStringLiteral("--name"), QStringLiteral("2=") + reversed,
                                            QStringLiteral("--name"), QStringLiteral("3=") + piped}));
        const Run table = cli({QStringLiteral("list"), cache});
        QCOMPARE(table.exitCode, 0);
        for (const QChar raw : {QChar(0x1B), QChar(0x202E), QChar(0x9B)})
            QVERIFY2(!table.out.contains(raw), table.out.toUtf8().toPercentEncoding("/: \n").constData());
        // The '|' stays as it is in the table, where it means nothing. In the body file further
        // down the same name shows it as \x7c.
        for (const QString& shown : {QStringLiteral("a\\x1b[31mred.jpg"), QStringLiteral("x\\u202egpj.exe"),
                                     QStringLiteral("a|b\\x9b.jpg")})
            QVERIFY2(table.out.contains(shown), qPrintable(table.out));

        const QList<QJsonObject> listed =
            jsonLines(cli({QStringLiteral("list"), QStringLiteral("--json"), cache}).out);
        QCOMPARE(listed.size(), 1);
        const QJsonArray entries = listed.first()[QStringLiteral("entries")].toArray();
        // Compared after parsing: the JSON text may escape the characters, but what a program
        // reads from it is the exact name.
        QCOMPARE(entries.at(0)[QStringLiteral("name")].toString(), red);
        QCOMPARE(entries.at(1)[QStringLiteral("name")].toString(), reversed);

        const QString out = dir.filePath(QStringLiteral("report"));
        QCOMPARE(cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out}).exitCode, 0);
        const QString csv = QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.csv"))));
        // The commas on both sides show that the cell holds the name and nothing else, neither
        // escaped nor quoted.
        QVERIFY(csv.contains(QLatin1Char(',') + red + QLatin1Char(',')));
        QVERIFY(csv.contains(QLatin1Char(',') + reversed + QLatin1Char(',')));

        // A '|' would shift the body file's fields; a control character would reach the terminal.
        const Run timeline = cli({QStringLiteral("timeline"), cache});
        QCOMPARE(timeline.exitCode, 0);
        const QStringList lines = timeline.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // A line of the body file has 11 fields, so 10 separators. A '|' kept from the third name
        // would make 11 and shift every field after it.
        for (const QString& line : lines)
            QVERIFY2(line.count(QLatin1Char('|')) == 10, qPrintable(line));
        QVERIFY2(lines.at(2).contains(QStringLiteral(" [entry 3] a\\x7cb\\x9b.jpg|")),
                 qPrintable(lines.at(2)));
        QVERIFY(!timeline.out.contains(QChar(0x1B)));
    }

    // --hash: each digest asked for, of every picture and of the cache file, as other programs
    // compute them; sha256 alone by default.
    void digestsAsAsked()
    {
        // Uses a real cache; the digests expected are computed here from the bytes of the files by
        // Qt, independently of the program.
        const QString cache = fixtures::realFixture(QStringLiteral("anly2-eltech-1.db"));
        const QByteArray file = fileBytes(cache);
        const Run plain = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        const QJsonObject defaults = jsonLines(plain.out).value(0);
        QCOMPARE(defaults[QStringLiteral("sha256")].toString().toLatin1(),
                 QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
        // Digests that were not asked for must be absent as keys, not there with an empty value.
        QVERIFY(!defaults.contains(QStringLiteral("md5")) && !defaults.contains(QStringLiteral("sha1")));

        // The names are taken in either case and in any order. As the list replaces the default,
        // sha256 is gone from this output.
        const Run run = cli({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--hash"),
                             QStringLiteral("sha1,MD5"), cache});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject listed = jsonLines(run.out).value(0);
        QCOMPARE(listed[QStringLiteral("md5")].toString().toLatin1(),
                 QCryptographicHash::hash(file, QCryptographicHash::Md5).toHex());
        QCOMPARE(listed[QStringLiteral("sha1")].toString().toLatin1(),
                 QCryptographicHash::hash(file, QCryptographicHash::Sha1).toHex());
        QVERIFY(!listed.contains(QStringLiteral("sha256")));

        QTemporaryDir dir;
        const QString raw = dir.filePath(QStringLiteral("raw"));
        // Extracted with --raw, because the digests are of the stored bytes; a picture converted
        // on the way out would not match.
        QCOMPARE(cli({QStringLiteral("extract"), QStringLiteral("--raw"), cache, QStringLiteral("-o"), raw})
                     .exitCode,
                 0);
        const QJsonArray entries = listed[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), 13);
        for (const QJsonValue entry : entries) {
            const QByteArray picture =
                fileBytes(QDir(raw).filePath(entry[QStringLiteral("name")].toString()));
            // An empty array would mean that the file is missing or empty, so this is settled
            // before its digest is compared.
            QVERIFY(!picture.isEmpty());
            QCOMPARE(entry[QStringLiteral("md5")].toString().toLatin1(),
                     QCryptographicHash::hash(picture, QCryptographicHash::Md5).toHex());
            QCOMPARE(entry[QStringLiteral("sha1")].toString().toLatin1(),
                     QCryptographicHash::hash(picture, QCryptographicHash::Sha1).toHex());
        }

        // The report's table has a column for each, in the order asked.
        const QString out = dir.filePath(QStringLiteral("report"));
        QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--hash"), QStringLiteral("md5,sha256"), cache,
                      QStringLiteral("-o"), out})
                     .exitCode,
                 0);
        const QStringList rows =
            QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.csv"))))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // Columns are looked up by their headings, not by fixed numbers, since their places depend
        // on the digests asked for. Splitting at commas works because the cells of this first row
        // hold none.
        const QStringList header = rows.at(0).split(QLatin1Char(','));
        const QStringList first = rows.at(1).split(QLatin1Char(','));
        QCOMPARE(first.at(header.indexOf(QStringLiteral("cache_md5"))).toLatin1(),
                 QCryptographicHash::hash(file, QCryptographicHash::Md5).toHex());
        QCOMPARE(first.at(header.indexOf(QStringLiteral("md5"))),
                 entries.at(0)[QStringLiteral("md5")].toString());
        // md5 was asked for first, so sha256 has to follow it directly.
        QCOMPARE(header.indexOf(QStringLiteral("sha256")), header.indexOf(QStringLiteral("md5")) + 1);
        QVERIFY(!header.contains(QStringLiteral("sha1")));
        const QString page = QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.html"))));
        QVERIFY(page.contains(
            QStringLiteral("MD5 of the cache: <code>") +
            QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Md5).toHex())));
        // The page has seven cells a row with one digest: picture, number, name, date, size,
        // digest and state. Two digests make eight.
        QCOMPARE(htmlRows(page).value(0).size(), 8); // a column more than with SHA-256 alone
    }

    // A cache that cannot be read to its end (a failing disk) is a line with status "error" and
    // the message, and it keeps the entries listed before the failure: those a whole read lists
    // first. The file's own digest, made apart, is still there.
    void aReadFaultPartWayKeepsWhatWasListed()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer's runtime must be loaded before any preloaded library");
#endif
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("thumbs.db"));
        // Large enough that the failure falls among the thumbnails, with many already read and
        // many still to come.
        QVERIFY(fixtures::makeThumbsDb(cache, 3000));
        // The reading without a fault is the measure: the broken one below must give the beginning
        // of this same list.
        const Run whole = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QCOMPARE(whole.exitCode, 0);
        const QJsonObject all = jsonLines(whole.out).value(0);
        const QJsonArray allEntries = all[QStringLiteral("entries")].toArray();
        QCOMPARE(allEntries.size(), 3000);

        // A sector's worth of bytes past the Catalog and the directory, among the thumbnails.
        const qint64 bad = QFileInfo(cache).size() * 15 / 100;
        QProcess process;
        // Starts from the whole environment of the test and adds three variables, so that the
        // child finds its libraries as usual. The preloaded library learns from the other two
        // where reads are to fail.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VISTREL_BAD_STRETCH));
        environment.insert(QStringLiteral("VISTREL_BAD_FROM"), QString::number(bad));
        environment.insert(QStringLiteral("VISTREL_BAD_TO"), QString::number(bad + 512));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"),
                      {QStringLiteral("list"), QStringLiteral("--json"), cache});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 1);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Even a failed read gives exactly one line, so a program that reads the output line by
        // line needs no special case.
        QCOMPARE(out.count(QLatin1Char('\n')), 1);
        QJsonParseError parsed;
        const QJsonObject line = QJsonDocument::fromJson(out.toUtf8(), &parsed).object();
        QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(out.left(200)));
        QCOMPARE(line[QStringLiteral("status")].toString(), QStringLiteral("error"));
        const QString message = line[QStringLiteral("error")].toString();
        QVERIFY2(message.contains(cache) && message.contains(QLatin1String("Input/output error")),
                 qPrintable(message));
        // stderr carries the same message as the JSON, once and with nothing else; the text is
        // compared again after the extract.
        QCOMPARE(err, QStringLiteral("vistrel-cli: %1\n").arg(message));
        // Digest and catalog header are those of the whole reading: the failure concerns the
        // pictures, and what is known of the file beyond them is not thrown away.
        QCOMPARE(line[QStringLiteral("sha256")], all[QStringLiteral("sha256")]);
        QCOMPARE(line[QStringLiteral("catalog")], all[QStringLiteral("catalog")]);
        const QJsonArray listed = line[QStringLiteral("entries")].toArray();
        // Both ends matter: an empty list would mean that the work before the failure was lost, a
        // full one that the failure never happened.
        QVERIFY2(!listed.isEmpty() && listed.size() < allEntries.size(),
                 qPrintable(QString::number(listed.size())));
        // The entries kept are a beginning of the full list without gaps, equal in each field to
        // what the whole reading gave.
        for (qsizetype i = 0; i < listed.size(); ++i)
            QCOMPARE(listed.at(i), allEntries.at(i));
        // A disk that fails is not damage in the cache, so it is told as an error and not under
        // that key.
        QVERIFY(!line.contains(QStringLiteral("damage")));

        // An extract writes the pictures read before the failure, as it goes, and lists them.
        const QString folder = dir.filePath(QStringLiteral("out"));
        // The same QProcess is started again, and it keeps the environment set above, so the
        // extract meets the same failure at the same place.
        process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"),
                      {QStringLiteral("extract"), cache, QStringLiteral("-o"), folder});
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 1);
        const QString summary = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()), err);
        QVERIFY2(summary.contains(
                     QStringLiteral(": %1 written, 0 without picture, 0 failed").arg(listed.size())) &&
                     summary.contains(QLatin1String("could not be read to its end")),
                 qPrintable(summary));
        // The first three bytes are the byte order mark, cut off so that they do not stick to the
        // first heading.
        const QStringList rows =
            QString::fromUtf8(fileBytes(QDir(folder).filePath(QStringLiteral("manifest.csv"))).mid(3))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + listed.size());
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1 + listed.size());
        // Row 0 is the heading, hence i + 1. Cell 0 is the file, 2 the entry's number and 5 the
        // SHA-256: the manifest of a broken run is as exact as that of a whole one.
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QStringList cells = rows.at(i + 1).split(QLatin1Char(','));
            QCOMPARE(cells.at(2), QString::number(listed.at(i)[QStringLiteral("id")].toInt()));
            QCOMPARE(cells.at(5).toLatin1(), fileSha(QDir(folder).filePath(cells.at(0))));
        }
    }

    // A catalog that gives one number twice still gives every entry its own id (the stream it
    // no longer names, 3, is an orphan, known by its stream's name).
    void idsStayUnique()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // The third entry's number is set to 1, so two entries name stream 1 and none names stream
        // 3.
        QVERIFY(fixtures::makeVariantCache(cache, 3, {QStringLiteral("--index"), QStringLiteral("3=1")}));
        const Run run = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.count(QLatin1Char('\n')) == 1, qPrintable(run.out));
        QStringList ids;
        // An id may be a number or, once it had to be made unique, a text such as "1 (2)"; going
        // through QVariant gives both as text.
        for (const QJsonValue entry : jsonLines(run.out).value(0)[QStringLiteral("entries")].toArray())
            ids << entry[QStringLiteral("id")].toVariant().toString();
        // The first entry to use a number keeps it, the second gets " (2)" after it, and the
        // orphan comes last. Without this, a script that keys on the id would merge two entries.
        QCOMPARE(ids, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1 (2)"),
                                   QStringLiteral("3")}));
    }

    // extract leaves a manifest of what it wrote, dates each file as the catalog dates its entry,
    // and says when names were taken; -q keeps the summary back.
    void extractLeavesAManifest()
    {
        const QString cache = fixtures::realFixture(QStringLiteral("anly2-eltech-1.db"));
        const QJsonArray entries =
            jsonLines(cli({QStringLiteral("list"), QStringLiteral("--json"), cache}).out)
                .value(0)[QStringLiteral("entries")]
                .toArray();
        QCOMPARE(entries.size(), 13);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out"));
        // Two digests are asked for, so the manifest has two digest columns, in the order given.
        const Run first = cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out,
                               QStringLiteral("--hash"), QStringLiteral("md5,sha256")});
        QCOMPARE(first.exitCode, 0);
        // The folder is new, so no name can have been taken and the summary must not speak of
        // copies.
        QVERIFY2(!first.out.contains(QLatin1String("copies")), qPrintable(first.out));
        const QByteArray manifest = fileBytes(QDir(out).filePath(QStringLiteral("manifest.csv")));
        // The file begins with the bytes EF BB BF, a byte order mark. The heading is compared
        // whole, because scripts rely on the names and the order of the columns.
        QVERIFY(manifest.startsWith("\xEF\xBB\xBF"
                                    "file,cache,entry_id,entry_name,modified_utc,md5,sha256\r\n"));
        const QStringList rows =
            QString::fromUtf8(manifest.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + 13);
        // Row i + 1 belongs to entry i, so the manifest keeps the order of the catalog. Each row
        // is checked against the listing and against the file it names.
        for (int i = 0; i < 13; ++i) {
            const QJsonObject entry = entries.at(i).toObject();
            QCOMPARE(entry[QStringLiteral("id")].toInt(), i + 1);
            const QStringList cells = rows.at(i + 1).split(QLatin1Char(','));
            QCOMPARE(cells.size(), 7);
            const QString written = QDir(out).filePath(cells.at(0));
            QCOMPARE(cells.at(1), cache);
            QCOMPARE(cells.at(2), QString::number(entry[QStringLiteral("id")].toInt()));
            QCOMPARE(cells.at(4), entry[QStringLiteral("modified")].toString());
            QCOMPARE(cells.at(6).toLatin1(), fileSha(written));
            QCOMPARE(cells.at(5).toLatin1(),
                     QCryptographicHash::hash(fileBytes(written), QCryptographicHash::Md5).toHex());
            // The catalog's date, to the millisecond (entry 1's has a sub-second part).
            const QDateTime modified =
                QDateTime::fromString(entry[QStringLiteral("modified")].toString(), Qt::ISODateWithMs);
            QVERIFY(modified.isValid());
            // Both sides are compared as milliseconds since 1970 in UTC, so the time zone of the
            // machine has no part in it.
            QCOMPARE(QFileInfo(written).lastModified().toUTC().toMSecsSinceEpoch(),
                     modified.toMSecsSinceEpoch());
        }

        // Without --hash, and into the same folder: nothing is replaced, each name gets " (2)",
        // and so does the manifest.
        const Run again = cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out});
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.contains(
                     QLatin1String("listed in manifest (2).csv; 13 written as copies (\"name (2).jpg\"")),
                 qPrintable(again.out));
        // Two runs of 13 pictures and two manifests: 28 files.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2 * 13 + 2);

        const Run quiet =
            cli({QStringLiteral("extract"), QStringLiteral("-q"), cache, QStringLiteral("-o"), out});
        QCOMPARE(quiet.exitCode, 0);
        // Joined so that one check covers both streams: -q silences the summary, and a good run
        // has no messages either.
        QCOMPARE(quiet.out + quiet.err, QString());
        // Quiet or not, the work is the same: the third run brings the count to 3 * 13 + 3 = 42.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 3 * 13 + 3);
    }

    // A large cache's manifest, whose rows are made beside the writing a batch at a time: each row
    // still names its own file, in the cache's order, with its digest and the date the file took.
    void listsAndExtractsEveryEntryOfALargeCache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // More than two of the manifest's batches, more of the JSON's runs of entries than are
        // held at once, and a part of one.
        const int count = 4500;
        QVERIFY(fixtures::makeThumbsDb(cache, count));
        const QJsonArray entries =
            jsonLines(cli({QStringLiteral("list"), QStringLiteral("--json"), cache}).out)
                .value(0)[QStringLiteral("entries")]
                .toArray();
        QCOMPARE(entries.size(), count);
        // The table's rows, made by several threads a run at a time, in the same order.
        const Run table = cli({QStringLiteral("list"), cache});
        QCOMPARE(table.exitCode, 0);
        const QStringList lines = table.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + count);
        // The place of the Name column is read from the heading, because its width depends on the
        // numbers before it. What lies left of it in a row is the id.
        const qsizetype nameStart = lines.first().indexOf(QLatin1String("Name"));
        QVERIFY(nameStart > 0);
        for (int i = 0; i < count; ++i) {
            const QJsonObject entry = entries.at(i).toObject();
            const QString& line = lines.at(i + 1);
            QCOMPARE(line.left(nameStart).trimmed().toInt(), entry[QStringLiteral("id")].toInt());
            // The two spaces after the name are the gap to the next column; with them a name that
            // is only the beginning of a longer one does not pass.
            QVERIFY2(line.mid(nameStart).startsWith(entry[QStringLiteral("name")].toString() +
                                                    QStringLiteral("  ")),
                     qPrintable(line));
        }
        const QString out = dir.filePath(QStringLiteral("out"));
        QCOMPARE(cli({QStringLiteral("extract"), cache, QStringLiteral("-o"), out}).exitCode, 0);
        const QStringList rows =
            QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("manifest.csv"))).mid(3))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + count);
        // Collects the names of the files written. At the end it must hold as many as there are
        // entries, or two rows would name one file.
        QSet<QString> files;
        for (int i = 0; i < count; ++i) {
            const QJsonObject entry = entries.at(i).toObject();
            QCOMPARE(entry[QStringLiteral("id")].toInt(), i + 1); // the runs written out in order
            const QStringList cells = rows.at(i + 1).split(QLatin1Char(','));
            // With the default digest a row has six cells, the SHA-256 last.
            QCOMPARE(cells.size(), 6);
            QCOMPARE(cells.at(2), QString::number(entry[QStringLiteral("id")].toInt()));
            const QString written = QDir(out).filePath(cells.at(0));
            // Reads each file back and hashes it anew, so a row that got the digest of its
            // neighbour, as parallel work might do, is noticed.
            QCOMPARE(cells.at(5).toLatin1(), fileSha(written));
            const QDateTime modified =
                QDateTime::fromString(entry[QStringLiteral("modified")].toString(), Qt::ISODateWithMs);
            QCOMPARE(QFileInfo(written).lastModified().toUTC().toMSecsSinceEpoch(),
                     modified.toMSecsSinceEpoch());
            files << cells.at(0);
        }
        QCOMPARE(files.size(), count);
    }

    // The body file goes into mactime as it is: each entry at its catalog date, under its cache
    // and entry.
    void timelineReadsInMactime()
    {
        const QString mactime = QStandardPaths::findExecutable(QStringLiteral("mactime"));
        // The tool is not part of the build, so its absence skips the test instead of failing it.
        if (mactime.isEmpty())
            QSKIP("mactime (Debian: sleuthkit) is not installed");
        const QString cache = fixtures::realFixture(QStringLiteral("anly2-eltech-1.db"));
        const Run run = cli({QStringLiteral("timeline"), cache});
        QCOMPARE(run.exitCode, 0);
        QTemporaryDir dir;
        const QString body = dir.filePath(QStringLiteral("body.txt"));
        QVERIFY(put(body, run.out.toUtf8()));
        QCOMPARE(run.out.count(QLatin1Char('\n')), 13);
        QProcess process;
        // -b names the body file, -d asks for comma-separated output, -z gives the time zone and
        // -y ISO dates; together they make the lines independent of the machine's settings.
        process.start(mactime, {QStringLiteral("-b"), body, QStringLiteral("-d"), QStringLiteral("-z"),
                                QStringLiteral("UTC"), QStringLiteral("-y")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QString timeline = QString::fromUtf8(process.readAllStandardOutput());
        // Entry 2, 100_7338.JPG, is dated 2012-05-19T14:03:22Z; entry 1 2012-06-01T21:06:48.375Z.
        bool found = false;
        for (const QString& line : timeline.split(QLatin1Char('\n'))) {
            // Its other times are unknown (0), which mactime lists on a line of their own.
            if (line.contains(cache + QStringLiteral(" [entry 2] 100_7338.JPG")) &&
                line.contains(QLatin1String(",m...,"))) {
                found = true;
                QVERIFY2(line.startsWith(QLatin1String("2012-05-19T14:03:22Z,3744,m...,")), qPrintable(line));
                // Either a digest or a plain 0 in that column is accepted; the date, size and mark
                // were settled by the check before.
                QVERIFY2(line.contains(QLatin1String(",6f80ab8d9962e8f9d4da84500f6db0e2,")) ||
                             line.contains(QLatin1String(",0,")),
                         qPrintable(line));
            }
        }
        QVERIFY2(found, qPrintable(timeline.left(600)));
        // The fraction of entry 1's date is gone: 21:06:48.375 appears as 21:06:48, as the times
        // here are whole seconds.
        QVERIFY2(timeline.contains(QLatin1String("2012-06-01T21:06:48Z,5603,m...,")),
                 qPrintable(timeline.left(600)));
    }

    // -- ends the options: a cache whose name starts with '-' is a PATH.
    void doubleDashEndsOptions()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")),
                            dir.filePath(QStringLiteral("-r.db"))));
        QProcess process;
        // The test changes into the folder so that the path can be the bare "-r.db". With a folder
        // in front it would not begin with '-' and the test would prove nothing.
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"),
                      {QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--"),
                       QStringLiteral("-r.db")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QList<QJsonObject> listed = jsonLines(QString::fromUtf8(process.readAllStandardOutput()));
        QCOMPARE(listed.size(), 1);
        // The file is named as it was given, without the path being completed.
        QCOMPARE(listed.first()[QStringLiteral("file")].toString(), QStringLiteral("-r.db"));
        QCOMPARE(listed.first()[QStringLiteral("entries")].toArray().size(), 1);
    }

    // Every shared Explorer cache lists as the independent reading in its expected.jsonl says,
    // and extract writes each picture under its hash with the extension of its content.
    void listsExplorerCachesAsExpected()
    {
        const QString folder = fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/");
        QFile expectedFile(folder + QStringLiteral("expected.jsonl"));
        QVERIFY(expectedFile.open(QIODevice::ReadOnly));
        int caches = 0;
        // One line of the expected file describes one cache, so a cache added there is tested
        // without a change here. Blank lines are skipped.
        while (!expectedFile.atEnd()) {
            const QByteArray line = expectedFile.readLine().trimmed();
            if (line.isEmpty())
                continue;
            const QJsonObject expected = QJsonDocument::fromJson(line).object();
            const QString path = folder + expected[QStringLiteral("file")].toString();
            const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json"), path});
            QVERIFY2(listed.exitCode == 0, qPrintable(listed.err));
            const QJsonObject got = QJsonDocument::fromJson(listed.out.toUtf8()).object();
            QCOMPARE(got[QStringLiteral("thumbcache")][QStringLiteral("version")].toInt(),
                     expected[QStringLiteral("version")].toInt());
            const QJsonArray want = expected[QStringLiteral("entries")].toArray();
            const QJsonArray entries = got[QStringLiteral("entries")].toArray();
            // The sizes are compared before the loop, which indexes both lists with the same i.
            QCOMPARE(entries.size(), want.size());
            for (qsizetype i = 0; i < want.size(); ++i) {
                const QJsonObject mine = entries.at(i).toObject();
                const QJsonObject theirs = want.at(i).toObject();
                QCOMPARE(mine[QStringLiteral("kind")].toString(), QStringLiteral("thumbcache"));
                // These three have the same name on both sides. The rest are compared one by one,
                // as their names differ: data_size and size, id and id_string, header_crc_ok and
                // header_checksum_ok.
                for (const char* key : {"offset", "width", "height"})
                    QCOMPARE(mine[QLatin1String(key)].toInteger(), theirs[QLatin1String(key)].toInteger());
                QCOMPARE(mine[QStringLiteral("size")].toInteger(),
                         theirs[QStringLiteral("data_size")].toInteger());
                QCOMPARE(mine[QStringLiteral("hash")].toString(), theirs[QStringLiteral("hash")].toString());
                QCOMPARE(mine[QStringLiteral("id_string")].toString(),
                         theirs[QStringLiteral("id")].toString());
                QCOMPARE(mine[QStringLiteral("format")].toString(),
                         theirs[QStringLiteral("format")].toString());
                QCOMPARE(mine[QStringLiteral("sha256")].toString(),
                         theirs[QStringLiteral("sha256")].toString());
                QCOMPARE(mine[QStringLiteral("header_checksum_ok")].toBool(),
                         theirs[QStringLiteral("header_crc_ok")].toBool());
                QCOMPARE(mine[QStringLiteral("data_checksum_ok")].toBool(),
                         theirs[QStringLiteral("data_crc_ok")].toBool());
            }
            ++caches;
        }
        // An empty expected file would let the loop pass without testing a thing.
        QVERIFY(caches > 0);

        // Extracted under the hash, with the content's extension, byte for byte.
        QTemporaryDir out;
        const QString cache = folder + QStringLiteral("fmt32-thumbcache_2560.db");
        const Run run = cli(
            {QStringLiteral("extract"), QStringLiteral("--raw"), cache, QStringLiteral("-o"), out.path()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonArray entries =
            QJsonDocument::fromJson(
                cli({QStringLiteral("list"), QStringLiteral("--json"), cache}).out.toUtf8())
                .object()[QStringLiteral("entries")]
                .toArray();
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), entries.size() + 1); // and the manifest
        // Entries of an Explorer cache have no file names, so the hash serves as the name. The
        // pictures in this cache are JPEGs, hence ".jpg" for each of them.
        for (const QJsonValue& entry : entries) {
            const QString written =
                out.filePath(entry[QStringLiteral("hash")].toString() + QStringLiteral(".jpg"));
            QCOMPARE(fileSha(written), entry[QStringLiteral("sha256")].toString().toLatin1());
        }
    }

    // A copied Explorer folder, given as a folder or found by -r, lists as one row per thumbnail
    // with every bucket that holds it and what the index says; its report adds the joined table.
    void joinsAnExplorerFolder()
    {
        // The variable has the name of the namespace. This still compiles, because a name in front
        // of "::" is looked up among namespaces and types, not variables.
        const QString fixtures = fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/");
        QTemporaryDir dir;
        const QString explorer = dir.filePath(QStringLiteral("Users/x/Explorer"));
        QVERIFY(QDir().mkpath(explorer));
        // mid(6) drops the "fmt32-" that the shared files carry, so the copies have the names
        // Explorer gives them: "fmt32-thumbcache_16.db" becomes "thumbcache_16.db".
        for (const QString& name : QDir(fixtures).entryList({QStringLiteral("*.db")}, QDir::Files))
            QVERIFY(QFile::copy(fixtures + name, explorer + QLatin1Char('/') + name.mid(6)));
        // A thumbnail both bucket files hold, by the independent reading.
        QHash<QString, QStringList> buckets;
        QHash<QString, std::pair<qint64, int>> largest; // per hash: area and width of its largest copy
        QFile expected(fixtures + QStringLiteral("expected.jsonl"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        while (!expected.atEnd()) {
            const QJsonObject cache = QJsonDocument::fromJson(expected.readLine()).object();
            // The part after the last '_' without ".db": "fmt32-thumbcache_2560.db" gives
            // "2560.db" and then "2560".
            const QString bucket =
                cache[QStringLiteral("file")].toString().section(QLatin1Char('_'), -1).chopped(3);
            for (const QJsonValue entry : cache[QStringLiteral("entries")].toArray()) {
                const QString hash = entry[QStringLiteral("hash")].toString();
                // The buckets are collected in the order of the expected file; the comparisons
                // further down rely on it.
                buckets[hash] << bucket;
                const int width = entry[QStringLiteral("width")].toInt();
                const qint64 area = qint64(width) * entry[QStringLiteral("height")].toInt();
                // A hash seen for the first time has an area of 0 here, so its first copy with a
                // size is taken. A later copy replaces it only if it is larger, not when it is
                // equal.
                if (area > largest.value(hash).first)
                    largest[hash] = {area, width};
            }
        }
        // The first, by hash, of those both bucket files hold.
        QString both;
        // QHash has no fixed order, so the smallest key is searched for: the same thumbnail is
        // tested on each run, and a failure can be repeated.
        for (auto it = buckets.cbegin(); it != buckets.cend(); ++it) {
            if (it.value() == QStringList{QStringLiteral("32"), QStringLiteral("48")} &&
                (both.isEmpty() || it.key() < both))
                both = it.key();
        }
        QVERIFY(!both.isEmpty());

        // The folder itself and a tree above it have to lead to the same joined table.
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("list"), explorer},
              QStringList{QStringLiteral("list"), QStringLiteral("-r"), dir.path()}}) {
            const Run run = cli(arguments);
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY2(
                run.out.contains(QLatin1String("3010 thumbnail(s) in thumbcache_16.db, thumbcache_32.db, "
                                               "thumbcache_48.db, thumbcache_2560.db")),
                qPrintable(run.out.left(300)));
            // Cuts out the rest of the table row behind the hash: section takes the text after its
            // first occurrence, then the part up to the line's end.
            const QString row = run.out.section(both, 1, 1).section(QLatin1Char('\n'), 0, 0);
            QVERIFY2(row.contains(QLatin1String(" 32, 48 ")) && row.contains(QLatin1String("listed")) &&
                         row.endsWith(QLatin1String("ok")),
                     qPrintable(row));
        }

        // The JSON keeps one object per file; the index's tells which given files hold each entry.
        const Run json = cli({QStringLiteral("list"), QStringLiteral("--json"), explorer});
        QVERIFY2(json.exitCode == 0, qPrintable(json.err));
        bool sawIndex = false;
        for (const QString& line : json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject cache = QJsonDocument::fromJson(line.toUtf8()).object();
            // The objects of the bucket files are passed over; the one looked for is the index's,
            // known by this key.
            if (!cache.contains(QStringLiteral("thumbcache_index")))
                continue;
            sawIndex = true;
            // No thumbnail of the given files is absent from the index, as the files come from one
            // profile.
            QCOMPARE(cache[QStringLiteral("not_in_index")].toArray().size(), 0);
            for (const QJsonValue entry : cache[QStringLiteral("entries")].toArray()) {
                QStringList held;
                for (const QJsonValue bucket : entry[QStringLiteral("held_in")].toArray())
                    held << bucket.toString();
                // Names the same buckets in the same order as the expected file. A hash that no
                // given file holds has an empty list on both sides.
                QCOMPARE(held, buckets.value(entry[QStringLiteral("hash")].toString()));
            }
        }
        QVERIFY(sawIndex);

        const QString out = dir.filePath(QStringLiteral("report"));
        const Run report =
            cli({QStringLiteral("report"), QStringLiteral("-r"), explorer, QStringLiteral("-o"), out});
        QVERIFY2(report.exitCode == 0, qPrintable(report.err));
        QFile page(QDir(out).filePath(QStringLiteral("report.html")));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        // What follows the tag of the joined table, so that the tables of the single files before
        // it are not counted.
        const QString joined = html.section(QStringLiteral("<table class=\"joined\">"), 1);
        QCOMPARE(joined.count(QStringLiteral("<tr><td>")), 3010);
        // Goes back from the hash to the start of its row: everything before the first ">hash<",
        // and of that the part after the last <tr>. The picture's cell comes before the hash, so
        // its src is in that piece.
        const QString bothRow = joined.section(QStringLiteral(">") + both + QStringLiteral("<"), 0, 0)
                                    .section(QStringLiteral("<tr>"), -1);
        const QString picture =
            bothRow.section(QStringLiteral("<img src=\""), 1).section(QLatin1Char('"'), 0, 0);
        // The larger copy's picture, as the report wrote it for the 48-pixel bucket.
        QCOMPARE(QImage(QDir(out).filePath(picture)).width(), largest.value(both).second);
    }

    // What a file is goes by its bytes: an empty file is named as such, and an index, which
    // holds no pictures, lists its entries with the buckets that hold each thumbnail.
    void saysWhatAFileIsThatHoldsNoPictures()
    {
        QTemporaryDir dir;
        // Its name promises a bucket file, but it has no bytes to tell by. It is named as empty,
        // not as damaged or of an unknown kind.
        const QString empty = dir.filePath(QStringLiteral("thumbcache_32.db"));
        QFile made(empty);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        const Run listedEmpty = cli({QStringLiteral("list"), empty});
        QCOMPARE(listedEmpty.exitCode, 1);
        QVERIFY2(listedEmpty.err.contains(QDir::toNativeSeparators(empty) + QStringLiteral(" is empty")),
                 qPrintable(listedEmpty.err));

        const QString folder = fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/");
        const QString index = folder + QStringLiteral("fmt32-thumbcache_idx.db");
        // Given by its own path, an index cannot be extracted and the run fails. Met in a folder
        // it is passed over without a failure, which a later test checks.
        const Run extracted = cli(
            {QStringLiteral("extract"), index, QStringLiteral("-o"), dir.filePath(QStringLiteral("out"))});
        QCOMPARE(extracted.exitCode, 1);
        QVERIFY2(extracted.err.contains(QDir::toNativeSeparators(index) +
                                        QStringLiteral(" is a thumbnail cache index: it holds no pictures")),
                 qPrintable(extracted.err));

        const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json"), index});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.err));
        const QJsonObject got = QJsonDocument::fromJson(listed.out.toUtf8()).object();
        QCOMPARE(got[QStringLiteral("thumbcache_index")][QStringLiteral("version")].toInt(), 32);
        const QJsonArray entries = got[QStringLiteral("entries")].toArray();
        // `used` comes from the index's header, so this ties the number of listed entries to what
        // the file says of itself.
        QCOMPARE(entries.size(), got[QStringLiteral("thumbcache_index")][QStringLiteral("used")].toInt());
        // The index's view, hash to buckets, kept so that the listing of the bucket file below can
        // be compared with it.
        QHash<QString, QStringList> bucketsOf;
        for (const QJsonValue& entry : entries) {
            QStringList buckets;
            for (const QJsonValue& bucket : entry[QStringLiteral("buckets")].toArray())
                buckets << bucket.toString();
            bucketsOf.insert(entry[QStringLiteral("hash")].toString(), buckets);
        }
        // Every thumbnail of the profile's 32-pixel bucket is in the index as held there.
        const Run bucket = cli({QStringLiteral("list"), QStringLiteral("--json"),
                                folder + QStringLiteral("fmt32-thumbcache_32.db")});
        const QJsonArray thumbnails =
            QJsonDocument::fromJson(bucket.out.toUtf8()).object()[QStringLiteral("entries")].toArray();
        QCOMPARE(thumbnails.size(), 777);
        // One direction is checked: what the 32-pixel file holds must be known to the index. The
        // index may name further thumbnails held in other buckets.
        for (const QJsonValue& thumbnail : thumbnails) {
            const QString hash = thumbnail[QStringLiteral("hash")].toString();
            QVERIFY2(bucketsOf.value(hash).contains(QStringLiteral("32")), qPrintable(hash));
        }
    }

    void reportsEveryEntry()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("report"));
        const QString cache = fixtures::realFixture(QStringLiteral("greenscar-oldcode-1.db"));
        const Run run = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);

        QFile csv(QDir(out).filePath(QStringLiteral("report.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList rows =
            QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // A heading, 21 catalog entries and 3 orphan streams, that is 25 lines. With the heading
        // at 0 the catalog entries take 1 to 21, so the first orphan is row 22, which is checked
        // below.
        QCOMPARE(rows.size(), 1 + 21 + 3);
        QVERIFY(rows.at(1).contains(QString::fromLatin1(fileSha(cache))));
        QVERIFY2(rows.at(22).contains(QLatin1String(",orphan,")), qPrintable(rows.at(22)));
        // Every entry's picture is there, as a PNG a browser shows.
        for (int i = 1; i < rows.size(); ++i) {
            // The picture's path is the last cell, relative to the report's folder, so the folder
            // can be moved as a whole.
            const QString picture = rows.at(i).section(QLatin1Char(','), -1);
            QVERIFY2(!QImage(QDir(out).filePath(picture)).isNull(), qPrintable(rows.at(i)));
        }
        QFile page(QDir(out).filePath(QStringLiteral("report.html")));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        // One picture for each of the 24 entries, orphans included.
        QCOMPARE(html.count(QStringLiteral("<img ")), 24);
        // Below the table: what was put up with while reading, here the three orphan streams.
        QVERIFY(html.contains(QLatin1String("<ul class=\"damage\">")));
        QCOMPARE(html.count(QStringLiteral(" is named by no catalog entry</li>")), 3);

        // An existing report is never replaced.
        const Run again = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(QLatin1String("already holds report.html")), qPrintable(again.err));
    }

    void reportRunsInThePictureProgram()
    {
        // vistrel-cli hands the report to vistrel-cli-pictures, found beside the real program
        // (a link to it finds it too); a copy on its own lists, and says what its report lacks.
        QTemporaryDir dir;
        const QString cache = fixtures::realFixture(QStringLiteral("kalinkata-ultimix-1.db"));
        const QString linked = dir.filePath(QStringLiteral("linked"));
        const QString lone = dir.filePath(QStringLiteral("lone"));
        // The link lies in a folder without the helper program, so the report works only if the
        // link is followed to where the real program lies.
        QVERIFY(QFile::link(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"), linked));
        QVERIFY(QFile::copy(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"), lone));
        // The copy has to be executable by its owner, whatever mode the copied file arrived with.
        QVERIFY(QFile::setPermissions(lone, QFile::ReadOwner | QFile::ExeOwner));
        // cli() has the program's path built in, so a small runner takes the path as an argument
        // and returns the exit code with the messages.
        const auto run = [&](const QString& program, const QStringList& arguments) {
            QProcess process;
            process.start(program, arguments);
            process.waitForFinished(120000);
            return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
        };
        const QString viaLink = dir.filePath(QStringLiteral("via-link"));
        QCOMPARE(run(linked, {QStringLiteral("report"), cache, QStringLiteral("-o"), viaLink}).first, 0);
        QVERIFY(QFile::exists(QDir(viaLink).filePath(QStringLiteral("report.html"))));

        // Listing needs no picture program, so the lone copy does it as usual.
        QCOMPARE(run(lone, {QStringLiteral("list"), cache}).first, 0);
        const QString alone = dir.filePath(QStringLiteral("alone"));
        const auto [status, err] = run(lone, {QStringLiteral("report"), cache, QStringLiteral("-o"), alone});
        QCOMPARE(status, 1);
        QVERIFY2(err.contains(QLatin1String("needs vistrel-cli-pictures")), qPrintable(err));
        // The helper is missed before the output folder is made, so a failed attempt leaves
        // nothing to clean up and the same command can be repeated.
        QVERIFY(!QFile::exists(alone));
    }

    void reportEscapesNamesFromTheCache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // The option is NUMBER=NAME, so in "2==HYPERLINK(1),a.jpg" the first '=' ends the number
        // and the second already belongs to the name.
        QVERIFY(
            fixtures::makeVariantCache(cache, 2,
                                       {QStringLiteral("--name"), QStringLiteral("1=<script>x</script>.jpg"),
                                        QStringLiteral("--name"), QStringLiteral("2==HYPERLINK(1),a.jpg")}));
        const QString out = dir.filePath(QStringLiteral("report"));
        QCOMPARE(cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out}).exitCode, 0);
        QFile page(QDir(out).filePath(QStringLiteral("report.html")));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        // The report's own page has no script, so one <script> in it could come from a name alone.
        QVERIFY(!html.contains(QLatin1String("<script>")));
        QVERIFY(html.contains(QLatin1String("&lt;script&gt;x&lt;/script&gt;.jpg")));
        QFile csv(QDir(out).filePath(QStringLiteral("report.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray table = csv.readAll();
        // A byte order mark, or spreadsheets take the names for the local code page.
        QVERIFY(table.startsWith("\xEF\xBB\xBFreport_time_utc,"));
        // Two rules meet in this cell: an apostrophe goes in front, so that a spreadsheet shows
        // the text and does not compute it, and quotes go round it because the name has a comma.
        QVERIFY(QString::fromUtf8(table).contains(QLatin1String(",\"'=HYPERLINK(1),a.jpg\",")));
    }

    // Controls and reordering marks show in the page as the terminal's table shows them: raw, a
    // row would read "xexe.jpg" for "x\u202egpj.exe", and ESC or BEL reach whoever reads the
    // file in a terminal. The CSV and the JSON keep the exact names.
    void reportShowsControlCharactersVisibly()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // The names and `shown` run in parallel: index i of one is the written form of index i of
        // the other.
        const QStringList names = {QStringLiteral("x\u202Egpj.exe"), QStringLiteral("a\x1B[31mred.jpg"),
                                   QStringLiteral("bell\x07.jpg")};
        const QStringList shown = {QStringLiteral("x\\u202egpj.exe"), QStringLiteral("a\\x1b[31mred.jpg"),
                                   QStringLiteral("bell\\x07.jpg")};
        QStringList options;
        for (int i = 0; i < names.size(); ++i)
            options << QStringLiteral("--name") << QString::number(i + 1) + QLatin1Char('=') + names.at(i);
        QVERIFY(fixtures::makeVariantCache(cache, int(names.size()), options));
        const QString out = dir.filePath(QStringLiteral("report"));
        const Run run = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);
        const QString page = QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.html"))));
        // Looks through the whole page, not just the table, so that a name repeated in an
        // attribute or a title is covered as well.
        for (const QChar raw : {QChar(0x1B), QChar(0x07), QChar(0x202E)})
            QVERIFY2(!page.contains(raw), qPrintable(QString::number(raw.unicode(), 16)));
        const QList<QStringList> rows = htmlRows(page);
        QCOMPARE(rows.size(), names.size());
        // Cell 2 is the name; the picture and the number come before it.
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(rows.at(i).at(2), shown.at(i));

        const QString csv = QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.csv"))));
        const QJsonArray entries =
            QJsonDocument::fromJson(
                cli({QStringLiteral("list"), QStringLiteral("--json"), cache}).out.toUtf8())
                .object()[QStringLiteral("entries")]
                .toArray();
        QCOMPARE(entries.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            // The commas on both sides show that the CSV has the name exactly, controls included.
            // The failure text uses the written form, fit for a terminal.
            QVERIFY2(csv.contains(QLatin1Char(',') + names.at(i) + QLatin1Char(',')),
                     qPrintable(shown.at(i)));
            QCOMPARE(entries.at(i)[QStringLiteral("name")].toString(), names.at(i));
        }
    }

    void reportKeepsNamesExactly()
    {
        // A name holding "%1" or "%2C" must not take the place of a later cell, nor a path that
        // of the size; each row keeps its seven cells and shows the name as stored.
        QTemporaryDir dir;
        // The path has the marks too, since it is put into the page's heading by the same kind of
        // filling in.
        const QString folder = dir.filePath(QStringLiteral("case %1 %2"));
        QVERIFY(QDir().mkpath(folder));
        const QString cache = QDir(folder).filePath(QStringLiteral("Thumbs.db"));
        // Each name would do harm in another way: "%2C" reads as the mark %2 with a C behind it,
        // "%1%2%3%8" names several places at once, "%%" tests the sign by itself, and the last
        // needs escaping as well.
        const QStringList names = {QStringLiteral("photo%2Cbeach.jpg"), QStringLiteral("%1%2%3%8.jpg"),
                                   QStringLiteral("100%%.jpg"), QStringLiteral("<script>%1</script>.jpg")};
        QStringList options;
        // arg() with both values in one call fills the marks in a single pass, so a "%1" inside a
        // name stays as it is. Two calls in a row would replace it and spoil the test's own input.
        for (int i = 0; i < names.size(); ++i)
            options << QStringLiteral("--name")
                    << QStringLiteral("%1=%2").arg(QString::number(i + 1), names.at(i));
        QVERIFY(fixtures::makeVariantCache(cache, int(names.size()), options));
        const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray entries =
            QJsonDocument::fromJson(listed.out.toUtf8()).object()[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), names.size());

        const QString out = dir.filePath(QStringLiteral("report"));
        const Run run = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);
        const QString page = QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.html"))));
        QVERIFY2(page.contains(QStringLiteral("<h2>") + folder.toHtmlEscaped() +
                               QStringLiteral("/Thumbs.db</h2>")),
                 qPrintable(page));
        // Checks that the size in the sentence is the file's own. A "%2" in the path that was
        // taken for a mark would have put something else there.
        QVERIFY(page.contains(QStringLiteral("; %1 bytes.").arg(QFileInfo(cache).size())));
        const QList<QStringList> rows = htmlRows(page);
        QCOMPARE(rows.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            const QStringList& cells = rows.at(i);
            // Seven cells in the order picture, number, name, date, size, digest, state. A name
            // taken for marks would move or repeat one of them.
            QCOMPARE(cells.size(), 7);
            QVERIFY2(cells.at(0).startsWith(QLatin1String("<img src=\"pictures/")), qPrintable(cells.at(0)));
            QCOMPARE(cells.at(1), QString::number(i + 1));
            QCOMPARE(cells.at(2), names.at(i).toHtmlEscaped());
            const QJsonObject entry = entries.at(i).toObject();
            QCOMPARE(cells.at(3), entry[QStringLiteral("modified")].toString());
            QCOMPARE(cells.at(4), QString::number(entry[QStringLiteral("size")].toInt()));
            QCOMPARE(cells.at(5), entry[QStringLiteral("sha256")].toString());
            QCOMPARE(cells.at(6), QStringLiteral("ok"));
        }
    }

    // Covers the three names a report uses, each taken by something that must not be written to or
    // through.
    void reportRefusesAFolderWhoseNamesAreTaken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // "dangling link", "link to a file", "file", "link to a folder"
        QTest::newRow("report.html, a link to nowhere")
            << QStringLiteral("report.html") << QStringLiteral("dangling link");
        QTest::newRow("report.csv, a link to nowhere")
            << QStringLiteral("report.csv") << QStringLiteral("dangling link");
        QTest::newRow("report.csv, a link to a file")
            << QStringLiteral("report.csv") << QStringLiteral("link to a file");
        QTest::newRow("report.html, a file") << QStringLiteral("report.html") << QStringLiteral("file");
        QTest::newRow("pictures, a link to a folder")
            << QStringLiteral("pictures") << QStringLiteral("link to a folder");
    }
    void reportRefusesAFolderWhoseNamesAreTaken()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("report"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(elsewhere));
        // The taken name lies in the output folder, while the links point into "elsewhere", which
        // must end up as it began.
        const QString planted = QDir(out).filePath(name);
        const QString target = QDir(elsewhere).filePath(QStringLiteral("precious.txt"));
        // Both kinds of link to a file are made alike; what tells them apart is whether the target
        // is written afterwards, so for "dangling link" it stays missing.
        if (kind == QLatin1String("file"))
            QVERIFY(put(planted, "mine"));
        else if (kind == QLatin1String("link to a folder"))
            QVERIFY(QFile::link(elsewhere, planted));
        else
            QVERIFY(QFile::link(target, planted));
        if (kind == QLatin1String("link to a file"))
            QVERIFY(put(target, "precious"));

        const Run run =
            cli({QStringLiteral("report"), fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")),
                 QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("already holds ") + name), qPrintable(run.err));
        // Nothing was written, neither in the folder nor where a link points.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{name});
        if (kind == QLatin1String("file"))
            QCOMPARE(fileBytes(planted), QByteArray("mine"));
        const QStringList left = QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // For a link to nowhere the folder has to be empty still: had the report written through
        // the link, precious.txt would be there.
        QCOMPARE(left, kind == QLatin1String("link to a file") ? QStringList{QStringLiteral("precious.txt")}
                                                               : QStringList{});
        if (kind == QLatin1String("link to a file"))
            QCOMPARE(fileBytes(target), QByteArray("precious"));
    }

    void reportNeverWritesOverWhatAppearsWhileItRuns()
    {
        // A link and a file planted under the report's names after the check at the start:
        // the report is written beside them, under new names, and what they hold is untouched.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // Large pictures, so that decoding takes long enough for the test to step in between the
        // start of the report and its end.
        const QByteArray picture = largeJpeg(2000);
        QVERIFY(!picture.isEmpty());
        QVERIFY(packCache(cache, picture, 8));
        const QString out = dir.filePath(QStringLiteral("report"));
        const QString precious = dir.filePath(QStringLiteral("precious.txt"));
        QVERIFY(put(precious, "precious"));

        QProcess process;
        process.start(QStringLiteral(VISTREL_BIN_DIR "/vistrel-cli"),
                      {QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QVERIFY(process.waitForStarted());
        // The pictures' folder is made before the first picture, the report files after the last.
        QElapsedTimer waited;
        waited.start();
        // The appearance of the pictures folder tells that the check at the start is past, which
        // is the moment the test needs. It looks every 200 microseconds and gives up after a
        // minute or when the process has ended.
        while (!QFileInfo::exists(QDir(out).filePath(QStringLiteral("pictures"))) &&
               waited.elapsed() < 60000 && process.state() == QProcess::Running)
            QThread::usleep(200);
        // The process is stopped while the two names are planted, so it cannot write its files in
        // between. SIGSTOP cannot be caught or ignored.
        QCOMPARE(::kill(pid_t(process.processId()), SIGSTOP), 0);
        // The results are kept in variables and judged only after the process has been resumed and
        // has ended; a check that failed here would leave the test while the process stood still.
        const bool early = !QFileInfo::exists(QDir(out).filePath(QStringLiteral("report.html")));
        const bool planted = QFile::link(precious, QDir(out).filePath(QStringLiteral("report.csv"))) &&
                             put(QDir(out).filePath(QStringLiteral("report.html")), "mine");
        QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(early, "the report was finished before anything could be planted");
        QVERIFY(planted);
        const QString said = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Giving way to another name is not a failure; the new names are told in the output, so
        // the user can find the report.
        QCOMPARE(process.exitCode(), 0);

        QCOMPARE(fileBytes(precious), QByteArray("precious"));
        QCOMPARE(fileBytes(QDir(out).filePath(QStringLiteral("report.html"))), QByteArray("mine"));
        // The files that stood in the way did not exist at the check, so refusing the folder was
        // no longer possible; the number keeps both.
        const QString html = QDir(out).filePath(QStringLiteral("report (2).html"));
        const QString csv = QDir(out).filePath(QStringLiteral("report (2).csv"));
        QVERIFY2(said.contains(html) && said.contains(csv), qPrintable(said + err));
        QCOMPARE(htmlRows(QString::fromUtf8(fileBytes(html))).size(), 8);
        // Eight entries and the heading, each line ended by CR LF: the report under the new name
        // is complete.
        QCOMPARE(QString::fromUtf8(fileBytes(csv)).count(QStringLiteral("\r\n")), 1 + 8);
    }

    void reportFailsWhenFilesCannotBeWritten_data()
    {
        // The largest file that may be written: nothing at all, or every picture and the CSV
        // but not the page.
        QTest::addColumn<bool>("picturesFit");
        QTest::newRow("a full disk") << false;
        QTest::newRow("room for all but the page") << true;
    }
    void reportFailsWhenFilesCannotBeWritten()
    {
        QFETCH(bool, picturesFit);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(fixtures::makeThumbsDb(cache, 3));
        // The sizes the files have when there is room for them.
        const QString whole = dir.filePath(QStringLiteral("whole"));
        // A first run without a limit gives the real sizes of the files, from which the limit for
        // the second run is taken.
        QCOMPARE(cli({QStringLiteral("report"), cache, QStringLiteral("-o"), whole}).exitCode, 0);
        qint64 largestPicture = 0;
        for (const QFileInfo& info : QDir(whole + QStringLiteral("/pictures")).entryInfoList(QDir::Files))
            largestPicture = std::max(largestPicture, info.size());
        const qint64 csvSize = QFileInfo(QDir(whole).filePath(QStringLiteral("report.csv"))).size();
        const qint64 pageSize = QFileInfo(QDir(whole).filePath(QStringLiteral("report.html"))).size();
        // The largest of the pictures and the CSV still fits, the page does not: with pictures of
        // up to 4,000 bytes, a CSV of 900 and a page of 6,000 the limit would be 4,000. The check
        // after it makes sure that the page really is larger, or the run would succeed.
        const qint64 limit = picturesFit ? std::max(largestPicture, csvSize) : 0;
        QVERIFY2(largestPicture > 0 && pageSize > limit, qPrintable(QString::number(pageSize)));

        const QString out = dir.filePath(QStringLiteral("report"));
        const ChildRun run =
            cliChild({QStringLiteral("report"), cache, QStringLiteral("-o"), out}, rlim_t(limit));
        QCOMPARE(run.exitCode, 1);
        // The word belongs to the message of a finished report; it must not appear when a part is
        // missing.
        QVERIFY2(!run.out.contains(QLatin1String("written")), qPrintable(run.out));
        const QString page = QDir(out).filePath(QStringLiteral("report.html"));
        QVERIFY2(run.err.contains(QStringLiteral("Cannot write file ") + page), qPrintable(run.err));
        // A page cut short would look like a report, so the failed file is removed and not left
        // with what fitted.
        QVERIFY(!QFileInfo::exists(page));
        const QStringList pictures = QDir(out + QStringLiteral("/pictures")).entryList(QDir::Files);
        if (picturesFit) {
            QCOMPARE(pictures.size(), 3);
            // Compared with the size from the unlimited run: one file that fails does not harm
            // those written in full.
            QCOMPARE(fileBytes(QDir(out).filePath(QStringLiteral("report.csv"))).size(), csvSize);
        } else {
            // Each failed file is named and none is left behind, not even empty.
            QCOMPARE(pictures, QStringList{});
            QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("report.csv"))));
            // The first and the last of the three pictures and the CSV: the run goes on after the
            // first failure and names each file that is missing.
            for (const QString& file : {QStringLiteral("report.csv"), QStringLiteral("pictures/1-1.png"),
                                        QStringLiteral("pictures/1-3.png")})
                QVERIFY2(run.err.contains(QStringLiteral("Cannot write file ") + QDir(out).filePath(file)),
                         qPrintable(run.err));
        }
    }

    // 3,000 catalog entries naming one 60 KB stream took 3,000 copies of it: one file now, the
    // others hard links to it under their own names, each in the manifest.
    void extractWritesThePictureOfManyEntriesOnce()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QByteArray picture = largeJpeg(64);
        QVERIFY(!picture.isEmpty());
        // The picture is made large by a comment, which costs nothing to decode.
        const QByteArray comment(60000, 'c');
        // The comment goes in behind the first two bytes, the JPEG's start marker. A segment's
        // length is written high byte first and counts its own two bytes: 60,002 is 0xEA62, so EA
        // 62.
        picture.insert(2, QByteArray("\xFF\xFE") + char((comment.size() + 2) >> 8) +
                              char((comment.size() + 2) & 0xFF) + comment);
        constexpr int Count = 3000;
        QVERIFY(packCache(cache, picture, Count, Streams::OneStream));
        // Makes sure that the cache has the stream once: one picture of about 60 KB and a catalog
        // of about 130 KB stay below this limit, while a picture for each entry would take some
        // 180 MB.
        QVERIFY(QFileInfo(cache).size() < 2 * picture.size() + 512 * 1024);
        const QString out = dir.filePath(QStringLiteral("out"));
        const ChildRun run = cliChild({QStringLiteral("extract"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QLatin1String(": 3000 written, 0 without picture, 0 failed, into ")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(
                     QLatin1String("; 2999 written as links to a picture already written: the same bytes\n")),
                 qPrintable(run.out));

        // One file on disk, its bytes the picture's, under every entry's name.
        QSet<QString> names;
        // An inode number stands for one file on disk however many names it has, so this set
        // counts the real files.
        QSet<ino_t> inodes;
        qint64 diskBytes = 0; // each file's blocks counted once
        for (const QString& name : QDir(out).entryList(QDir::Files)) {
            struct stat status = {};
            QCOMPARE(::stat(QFile::encodeName(QDir(out).filePath(name)).constData(), &status), 0);
            // st_blocks counts units of 512 bytes. Each inode is added when it is first met, or
            // the one picture would be counted 3,000 times.
            if (!inodes.contains(status.st_ino))
                diskBytes += qint64(status.st_blocks) * 512;
            inodes.insert(status.st_ino);
            if (name == QLatin1String("manifest.csv"))
                continue;
            names.insert(name);
            // As the file has as many links as there are entries, every one of its names is in
            // this folder.
            QCOMPARE(status.st_nlink, nlink_t(Count));
        }
        QCOMPARE(names.size(), Count);
        QCOMPARE(inodes.size(), 2); // the picture and the manifest
        QCOMPARE(fileBytes(QDir(out).filePath(QStringLiteral("big-1.jpg"))), picture);
        QVERIFY2(diskBytes < picture.size() + 1024 * 1024, qPrintable(QString::number(diskBytes)));

        // A row for each entry, with its own name and the picture's digest.
        const QList<QByteArray> rows =
            fileBytes(QDir(out).filePath(QStringLiteral("manifest.csv"))).trimmed().split('\n');
        QCOMPARE(rows.size(), 1 + Count);
        const QByteArray digest = QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex();
        QSet<QString> listed;
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QList<QByteArray> cells = rows.at(i).trimmed().split(',');
            QCOMPARE(cells.size(), 6);
            // Cell 3 is the entry's name and cell 0 the file's. They are equal because all names
            // differ and need no change.
            QCOMPARE(cells.at(3), cells.at(0));
            QCOMPARE(cells.at(5), digest);
            listed.insert(QString::fromUtf8(cells.at(0)));
        }
        // The manifest and the folder agree as sets, so no file is unlisted and no row names a
        // file that is missing.
        QCOMPARE(listed, names);
    }

    void extractFailsWhenFilesCannotBeWritten()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        QVERIFY(fixtures::makeThumbsDb(cache, 3));
        const QString out = dir.filePath(QStringLiteral("out"));
        // With a limit of 0 a file can still be created but not one byte written to it, so
        // creating a file must not pass for success.
        const ChildRun run =
            cliChild({QStringLiteral("extract"), cache, QStringLiteral("-o"), out}, rlim_t(0));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(QLatin1String("0 written, 0 without picture, 3 failed")),
                 qPrintable(run.out));
        QCOMPARE(run.err.count(QStringLiteral("Cannot write file ") + out + QLatin1Char('/')), 3);
        // The folder was made, but it is empty: neither empty pictures nor a manifest remain.
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{});
    }

    void reportFailsWhenAPictureCannotBeDecoded()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // Cuts the stream of entry 2 short, so that the catalog still lists it but its picture is
        // no longer whole.
        QVERIFY(
            fixtures::makeVariantCache(cache, 3, {QStringLiteral("--cut-stream"), QStringLiteral("2=20")}));
        const QString out = dir.filePath(QStringLiteral("report"));
        const Run run = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        // The report is written all the same. The status tells a script that it is not complete,
        // and the message names the entry.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QLatin1String(": entry 2: not decoded")), qPrintable(run.err));
        // The others are in the report; the row of the one that failed says why.
        const QList<QStringList> rows =
            htmlRows(QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.html")))));
        QCOMPARE(rows.size(), 3);
        // The entry keeps its row, with the reason in the cell where the picture would be, and the
        // rows before and after it have theirs.
        QVERIFY2(rows.at(1).at(0).contains(QLatin1String("not decoded")), qPrintable(rows.at(1).at(0)));
        QVERIFY(rows.at(0).at(0).startsWith(QLatin1String("<img ")));
        QVERIFY(rows.at(2).at(0).startsWith(QLatin1String("<img ")));
    }

    void reportKeepsOnePictureAtATime()
    {
        // 40 entries whose pictures decode to 2000 x 2000 RGB, 12 MB each: kept together they take
        // 480 MB, one at a time a small part of that.
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        const QByteArray picture = largeJpeg(2000);
        QVERIFY(!picture.isEmpty());
        QVERIFY(packCache(cache, picture, 40));
        const QString out = dir.filePath(QStringLiteral("report"));
        // Run through cliChild for its memory reading, which follows the child into the program
        // that makes the report.
        const ChildRun run = cliChild({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QDir(out + QStringLiteral("/pictures")).entryList(QDir::Files).size(), 40);
        qInfo("peak memory of the report: %ld MB", run.peakKilobytes / 1024);
        // The limit is 200 MB, in kilobytes as the readings are. One decoded picture takes 12 MB,
        // so there is room for several but not for all forty.
        QVERIFY2(run.peakKilobytes < 200L * 1024, qPrintable(QString::number(run.peakKilobytes / 1024)));
    }

    // A 433 KB thumbs.db whose 400 lost directory entries all name one 4096 x 4096 JPEG of 99
    // scans: decoding it for each took any command 40 s. Each command now reads it in the time
    // of a cache of its size; 10 s of processor time each is far more than they need.
    void everyCommandReadsACraftedCacheInItsSizesTime()
    {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("base.db"));
        // 420 thumbnails of 48 pixels; the last padded past 40,000 bytes, in regular sectors.
        QVERIFY(fixtures::makeThumbsDb(base, 420,
                                       {QStringLiteral("48"), QStringLiteral("--big-every"),
                                        QStringLiteral("420"), QStringLiteral("--big-pad"),
                                        QStringLiteral("40000")}));
        const QString picture = dir.filePath(QStringLiteral("costly.stream"));
        QVERIFY(runWriter(QStringLiteral("hostile_pictures.py"),
                          {QStringLiteral("progressive:4096:99"), picture, QStringLiteral("--stream")}));
        const QString cache = dir.filePath(QStringLiteral("Thumbs.db"));
        // Stream "024" is entry 420 with its digits reversed. It is freed and given the costly
        // picture as its content.
        QStringList deletion{QStringLiteral("free"),
                             base,
                             cache,
                             QStringLiteral("--free"),
                             QStringLiteral("024"),
                             QStringLiteral("--put"),
                             QStringLiteral("024=") + picture};
        // Points the directory entries of streams 1 to 400 at that of 420: 1 is "1", 120 is "021".
        // Together with 420 itself 401 entries lose their stream, and 401 to 419, nineteen of
        // them, stay live.
        for (int number = 1; number <= 400; ++number)
            deletion << QStringLiteral("--aim") << reversedDigits(number) + QStringLiteral("=024");
        QVERIFY(runWriter(QStringLiteral("free_thumbnails.py"), deletion));

        // The 420 catalog entries (401 of them missing their stream), and the 400 freed streams
        // whose own pictures are still whole.
        const ChildRun listed = cliChild({QStringLiteral("list"), cache}, RLIM_INFINITY, 10);
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(listed.out.count(QStringLiteral("48\u00D748, recovered")), 400);
        const ChildRun json =
            cliChild({QStringLiteral("list"), QStringLiteral("--json"), cache}, RLIM_INFINITY, 10);
        QCOMPARE(json.exitCode, 0);
        // 420 catalog entries and the 400 thumbnails found again make 820; the timeline below has
        // a line for each as well.
        QCOMPARE(
            QJsonDocument::fromJson(json.out.toUtf8()).object()[QStringLiteral("entries")].toArray().size(),
            820);
        const ChildRun timeline = cliChild({QStringLiteral("timeline"), cache}, RLIM_INFINITY, 10);
        QCOMPARE(timeline.exitCode, 0);
        QCOMPARE(timeline.out.count(QLatin1Char('\n')), 820);
        const QString extracted = dir.filePath(QStringLiteral("extracted"));
        const ChildRun extract = cliChild(
            {QStringLiteral("extract"), QStringLiteral("-q"), cache, QStringLiteral("-o"), extracted},
            RLIM_INFINITY, 10);
        QVERIFY2(extract.exitCode == 0, qPrintable(extract.err));
        QCOMPARE(QDir(extracted + QStringLiteral("/recovered")).entryList(QDir::Files).size(), 400);
        const QString report = dir.filePath(QStringLiteral("report"));
        const ChildRun reported =
            cliChild({QStringLiteral("report"), QStringLiteral("-q"), cache, QStringLiteral("-o"), report},
                     RLIM_INFINITY, 10);
        QVERIFY2(reported.exitCode == 0, qPrintable(reported.err));
        // The report has pictures for the 19 live entries and the 400 found ones. The 401 whose
        // stream is missing have none.
        QCOMPARE(QDir(report + QStringLiteral("/pictures")).entryList(QDir::Files).size(), 19 + 400);
    }

    // 50 Explorer entries, each a 512 x 512 JPEG of 40 scans (10.5 million decoded pixels), in
    // 62 KB: the report decodes what the file's size buys (20 million) and lists the rest without
    // a picture, saying why.
    void reportBoundsTheDecodingOfACache()
    {
        // Here each entry holds a picture that is fair by itself; it is their number that makes
        // the cost, so a bound for a single picture would not be enough.
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("costly.jpg"));
        QVERIFY(runWriter(QStringLiteral("hostile_pictures.py"),
                          {QStringLiteral("progressive:512:40"), picture}));
        const QString cache = dir.filePath(QStringLiteral("thumbcache_256.db"));
        QVERIFY(runWriter(
            QStringLiteral("make_explorer_cache.py"),
            {cache, QStringLiteral("30"), QStringLiteral("--pictures"), picture, QStringLiteral("50")}));
        const QString out = dir.filePath(QStringLiteral("report"));
        const Run run = cli({QStringLiteral("report"), cache, QStringLiteral("-o"), out});
        // Pictures left out count as not saved, so the status is 1 although the report is there.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QLatin1String("49 picture(s) could not be decoded or saved")),
                 qPrintable(run.err));
        // 512 * 512 * 40 is 10,485,760 decoded pixels. The first picture fits into the 20 million,
        // a second would bring the sum to about 21 million, so it and those after it are refused.
        QCOMPARE(QDir(out + QStringLiteral("/pictures")).entryList(QDir::Files).size(), 1);
        const QList<QStringList> rows =
            htmlRows(QString::fromUtf8(fileBytes(QDir(out).filePath(QStringLiteral("report.html")))));
        QCOMPARE(rows.size(), 50);
        QVERIFY(rows.at(0).at(0).startsWith(QLatin1String("<img ")));
        // The refused rows still show what the picture would have taken, so a reader knows that it
        // is not damaged but passed over for its cost.
        for (qsizetype i = 1; i < rows.size(); ++i)
            QVERIFY2(
                rows.at(i).at(0).contains(QLatin1String("not decoded: it would take 10.5 million decoded "
                                                        "pixels, past the")),
                qPrintable(rows.at(i).at(0)));
    }

    // Formats 20 and 21 store no width and height: the JSON says null (unknown), not 0, and the
    // table leaves the cell empty; from format 26 on they are as stored.
    void explorerEntrySizesAreNullWhereNoneIsStored_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("stored");
        QTest::newRow("Vista") << 20 << false;
        QTest::newRow("Windows 7") << 21 << false;
        QTest::newRow("Windows 8") << 30 << true;
    }
    void explorerEntrySizesAreNullWhereNoneIsStored()
    {
        QFETCH(int, version);
        QFETCH(bool, stored);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("thumbcache_96.db"));
        QVERIFY(runWriter(QStringLiteral("make_explorer_cache.py"), {cache, QString::number(version)}));
        const Run json = cli({QStringLiteral("list"), QStringLiteral("--json"), cache});
        QVERIFY2(json.exitCode == 0, qPrintable(json.err));
        const QJsonArray entries =
            QJsonDocument::fromJson(json.out.toUtf8()).object()[QStringLiteral("entries")].toArray();
        // The writer makes the same four entries for each version, so the test can rely on the
        // first in every row of the data.
        QCOMPARE(entries.size(), 4);
        // The first holds a 4 x 3 bitmap.
        const QJsonObject first = entries.at(0).toObject();
        for (const QString& key : {QStringLiteral("width"), QStringLiteral("height")}) {
            // The key has to be there even when the value is unknown: a missing key and null are
            // different things to a program that reads the JSON.
            QVERIFY2(first.contains(key), qPrintable(key));
            QCOMPARE(first[key].isNull(), !stored);
        }
        if (stored)
            QCOMPARE(QSize(first[QStringLiteral("width")].toInt(), first[QStringLiteral("height")].toInt()),
                     QSize(4, 3));
        const Run table = cli({QStringLiteral("list"), cache});
        QVERIFY2(table.exitCode == 0, qPrintable(table.err));
        const QString row = table.out.section(QLatin1Char('\n'), 1, 1);
        // The size must appear exactly when it is stored, and "0×0" in neither case, as that would
        // state a size where none is known.
        QVERIFY2(row.contains(QStringLiteral("4\u00D73")) == stored &&
                     !row.contains(QStringLiteral("0\u00D70")),
                 qPrintable(row));
    }

    // A path given on the command line is taken as its bytes: a folder named in Latin-1
    // ("caf\xE9", not UTF-8) opens, as a folder and as its thumbs.db, and one that is not there
    // is named with the byte shown as it is.
    void takesAPathThatIsNotUtf8AsItsBytes()
    {
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path()) + "/caf\xE9";
        QVERIFY(::mkdir(folder.constData(), 0700) == 0);
        // Qt cannot remove what it cannot name: the folder goes by its bytes.
        const auto removeFolder = qScopeGuard([&] {
            ::unlink((folder + "/Thumbs.db").constData());
            ::rmdir(folder.constData());
        });
        // The cache is made under a name Qt and the Python writer can handle, then moved into the
        // folder by its bytes with a system call.
        QVERIFY(fixtures::makeThumbsDb(dir.filePath(QStringLiteral("made.db")), 3));
        QVERIFY(::rename(QFile::encodeName(dir.filePath(QStringLiteral("made.db"))).constData(),
                         (folder + "/Thumbs.db").constData()) == 0);
        // Goes through the overload of cliChild that takes bytes: a QString, as cli() uses, could
        // not carry 0xE9 to the program unchanged.
        for (const QByteArray& path : {folder, folder + "/Thumbs.db"}) {
            const ChildRun run = cliChild(QByteArrayList{"list", "--json", path});
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8())
                         .object()[QStringLiteral("entries")]
                         .toArray()
                         .size(),
                     3);
        }
        // Both the folder and the missing file have such a byte, and the message must show each in
        // written form.
        const ChildRun missing = cliChild(QByteArrayList{"list", folder + "/gone\xE9"});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains(QStringLiteral("caf\\xe9/gone\\xe9: no such file or folder")),
                 qPrintable(missing.err));
    }

    // Every copied Explorer folder holds its index, which holds no pictures: extract and timeline
    // take the caches beside it and pass it over, given the folder or under -r; and an empty
    // Thumbs.db that -r meets (Windows leaves them) is listed as empty. Neither is a failure.
    void readsAnExplorerFolderAndAnEmptyThumbsDbWithoutFailing_data()
    {
        // The words are replaced at run time, because the rows are made before the folders exist.
        QTest::addColumn<QStringList>("arguments"); // ROOT and FOLDER stand for the paths below
        QTest::addColumn<QString>("expected");      // in stdout, or in the output folder OUT
        QTest::addColumn<int>("lines");             // of stdout; -1: not counted
        QTest::newRow("extract the folder")
            << QStringList{QStringLiteral("extract"), QStringLiteral("-q"), QStringLiteral("FOLDER"),
                           QStringLiteral("-o"), QStringLiteral("OUT")}
            << QString() << 0;
        // Three lines: one for each of the two buckets and one for the empty Thumbs.db. The index
        // gives none.
        QTest::newRow("extract -r") << QStringList{QStringLiteral("extract"), QStringLiteral("-r"),
                                                   QStringLiteral("ROOT"), QStringLiteral("-o"),
                                                   QStringLiteral("OUT")}
                                    << QStringLiteral("Thumbs.db is empty: no thumbnails") << 3;
        // 778 is the one thumbnail of the 16-pixel bucket and the 777 of the other, a line for
        // each.
        QTest::newRow("timeline of the folder")
            << QStringList{QStringLiteral("timeline"), QStringLiteral("FOLDER")} << QString() << 778;
        QTest::newRow("timeline -r") << QStringList{QStringLiteral("timeline"), QStringLiteral("-r"),
                                                    QStringLiteral("ROOT")}
                                     << QString() << 778;
        QTest::newRow("list -r") << QStringList{QStringLiteral("list"), QStringLiteral("-r"),
                                                QStringLiteral("ROOT")}
                                 << QStringLiteral("Thumbs.db\nThe file is empty: no thumbnails.") << -1;
        // Four objects: the two buckets, the index and the empty file, which has a status of its
        // own and an empty list of entries in place of an error.
        QTest::newRow("list --json -r")
            << QStringList{QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("-r"),
                           QStringLiteral("ROOT")}
            << QStringLiteral("Thumbs.db\", \"status\": \"empty\", \"catalog\": null, \"entries\": []") << 4;
        QTest::newRow("report -r") << QStringList{QStringLiteral("report"), QStringLiteral("-q"),
                                                  QStringLiteral("-r"),     QStringLiteral("ROOT"),
                                                  QStringLiteral("-o"),     QStringLiteral("OUT")}
                                   << QStringLiteral("0 bytes. The file is empty: no thumbnails.") << 0;
    }
    void readsAnExplorerFolderAndAnEmptyThumbsDbWithoutFailing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QFETCH(int, lines);
        const QString fixtures = fixtures::sharedDir() + QStringLiteral("/fixtures/thumbcache/");
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("profile"));
        const QString explorer = root + QStringLiteral("/Explorer");
        QVERIFY(QDir().mkpath(explorer));
        // One thumbnail in the 16-pixel bucket, 777 in the 32-pixel one, and their index.
        for (const char* bucket : {"16", "32", "idx"})
            QVERIFY(
                QFile::copy(fixtures + QStringLiteral("fmt32-thumbcache_%1.db").arg(QLatin1String(bucket)),
                            explorer + QStringLiteral("/thumbcache_%1.db").arg(QLatin1String(bucket))));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/Pictures")));
        QVERIFY(put(root + QStringLiteral("/Pictures/Thumbs.db"), QByteArray()));
        const QString out = dir.filePath(QStringLiteral("out"));
        // Whole arguments are compared, so a path that merely contains one of the words is not
        // touched.
        for (QString& argument : arguments)
            argument = argument == QLatin1String("ROOT")     ? root
                       : argument == QLatin1String("FOLDER") ? explorer
                       : argument == QLatin1String("OUT")    ? out
                                                             : argument;
        const Run run = cli(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // A note about the index or the empty file on stderr would look like a failure to whoever
        // watches that stream, so it has to stay empty.
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        if (lines >= 0)
            QCOMPARE(run.out.count(QLatin1Char('\n')), lines);
        if (arguments.first() == QLatin1String("extract")) {
            // Every picture of both buckets, and a manifest beside each bucket's.
            int written = 0;
            // Counts below the output folder to any depth, as each bucket's pictures go to a place
            // of their own.
            for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
                ++written;
            // 1 + 777 pictures and two manifests are 780; the empty Thumbs.db leaves no manifest.
            QCOMPARE(written, 1 + 777 + 2);
        }
        if (arguments.first() == QLatin1String("report"))
            QVERIFY(fileBytes(out + QStringLiteral("/report.html")).contains(expected.toUtf8()));
        else if (!expected.isEmpty())
            QVERIFY2(run.out.contains(expected), qPrintable(run.out.right(400)));
    }

    void extractIntoAFolderThatCannotBeMadeFails()
    {
        QTemporaryDir dir;
        // A regular file where a folder would be needed: nothing can be made below it, whoever
        // runs the test. A folder closed by its permissions would not stop root.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Run run =
            cli({QStringLiteral("extract"), fixtures::realFixture(QStringLiteral("tritanium-tbb-1.db")),
                 QStringLiteral("-o"), blocker.fileName() + QStringLiteral("/sub")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(blocker.fileName()), qPrintable(run.err));
    }
};

// Makes a main() with a QCoreApplication, so the tests run without a display. The .moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
