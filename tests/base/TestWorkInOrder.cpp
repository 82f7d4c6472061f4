// Work shared out between threads and taken back in the order it was given: results in order
// whatever finishes first, failures at their own place, and no threads at all.
#include "WorkInOrder.h"

#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Pieces wait on each other through this: each marks itself done, and one can wait for others.
// A wait gives up after a while, so that a piece that is never run fails the test, not hangs it.
class Finishes
{
public:
    void markDone(int piece)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_order.push_back(piece);
        }
        m_changed.notify_all();
    }
    // Whether `count` pieces other than `piece` were done in time.
    bool waitForOthers(int piece, std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::size_t(std::count_if(m_order.begin(), m_order.end(),
                                             [&](int done) { return done != piece; })) >= count;
        });
    }
    std::vector<int> order() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_order; // the pieces done, in the order they finished
};

} // namespace

class TestWorkInOrder : public QObject
{
    Q_OBJECT
private slots:
    // The first piece finishes only once two after it have: its result still comes first.
    // The results are move-only, as a run of read entries is.
    void resultsComeBackInTheOrderGiven()
    {
        Finishes finishes;
        WorkInOrder<std::unique_ptr<int>> work(3);
        constexpr int Pieces = 6;
        for (int piece = 0; piece < Pieces; ++piece) {
            work.add([&finishes, piece] {
                if (piece == 0 && !finishes.waitForOthers(piece, 2))
                    return std::unique_ptr<int>();
                finishes.markDone(piece);
                return std::make_unique<int>(piece);
            });
        }
        QCOMPARE(work.waiting(), std::size_t(Pieces));
        for (int piece = 0; piece < Pieces; ++piece) {
            const std::unique_ptr<int> result = work.takeNext();
            QVERIFY2(result, "the first piece waited in vain for two after it");
            QCOMPARE(*result, piece);
        }
        QCOMPARE(work.waiting(), std::size_t(0));
        const std::vector<int> order = finishes.order();
        QCOMPARE(order.size(), std::size_t(Pieces));
        QVERIFY(std::find(order.begin(), order.end(), 0) - order.begin() >= 2); // two later ones first
    }

    // Piece 2 fails before the two before it finish: they give their results, its failure comes
    // at its own takeNext, and the piece after it still gives its result.
    void aFailureIsThrownAtItsOwnPlace()
    {
        Finishes finishes;
        WorkInOrder<int> work(3);
        constexpr int Failing = 2;
        for (int piece = 0; piece < 4; ++piece) {
            work.add([&finishes, piece] {
                if (piece == Failing) {
                    finishes.markDone(piece);
                    throw std::runtime_error("piece 2 failed");
                }
                if (piece < Failing && !finishes.waitForOthers(piece, 1))
                    return -1;
                return piece;
            });
        }
        QCOMPARE(work.takeNext(), 0);
        QCOMPARE(work.takeNext(), 1);
        try {
            work.takeNext();
            QFAIL("the failing piece gave a result");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("piece 2 failed"));
        }
        QCOMPARE(work.takeNext(), 3);
        QCOMPARE(work.waiting(), std::size_t(0));
    }

    // Without threads nothing runs until it is taken, and then on the taking thread, one piece
    // for each takeNext.
    void withoutThreadsEachPieceRunsOnTheTakingThread()
    {
        std::vector<int> ran;
        WorkInOrder<std::thread::id> work(0);
        for (int piece = 0; piece < 3; ++piece) {
            work.add([&ran, piece] {
                ran.push_back(piece);
                return std::this_thread::get_id();
            });
        }
        QVERIFY(ran.empty());
        for (int piece = 0; piece < 3; ++piece) {
            QCOMPARE(work.waiting(), std::size_t(3 - piece));
            QVERIFY(work.takeNext() == std::this_thread::get_id());
            QCOMPARE(ran.size(), std::size_t(piece + 1));
            QCOMPARE(ran.back(), piece);
        }
        // A failure is thrown the same way.
        work.add([]() -> std::thread::id { throw std::runtime_error("no thread"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, work.takeNext());
    }
};

QTEST_GUILESS_MAIN(TestWorkInOrder)
#include "TestWorkInOrder.moc"
