// Pieces of work done on a few threads of their own, their results taken back in the order the
// work was given. The program's one way of sharing work out between threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

template <typename Result> class WorkInOrder
{
public:
    // Up to `threads` threads take the work given, the oldest first. Where no thread can be had
    // (a process limit, say), the work is done by the thread that takes its result, when it
    // takes it: the results are the same, only slower.
    explicit WorkInOrder(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~WorkInOrder()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_added.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    WorkInOrder(const WorkInOrder&) = delete;
    WorkInOrder& operator=(const WorkInOrder&) = delete;

    void add(std::function<Result()> work)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_pieces.push_back(std::make_shared<Piece>(std::move(work)));
        }
        m_added.notify_one();
    }
    // Pieces given whose results are not taken yet.
    std::size_t waiting() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces.size();
    }
    // The result of the oldest piece not taken yet, once it is done; what it threw is thrown
    // here. There must be one. Called by one thread only. While the piece is being done
    // elsewhere, this thread does the pieces after it that no thread has taken yet.
    Result takeNext()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::shared_ptr<Piece> piece = m_pieces.front();
        while (piece->state != State::Done) {
            const std::shared_ptr<Piece> waiting = firstWaiting();
            if (!waiting) {
                m_done.wait(lock, [&] { return piece->state == State::Done || firstWaiting(); });
                continue;
            }
            waiting->state = State::Running;
            lock.unlock();
            run(*waiting);
            lock.lock();
        }
        m_pieces.pop_front();
        if (piece->failure)
            std::rethrow_exception(piece->failure);
        return std::move(*piece->result);
    }

private:
    enum class State { Waiting, Running, Done };
    struct Piece
    {
        explicit Piece(std::function<Result()> given)
            : work(std::move(given))
        {
        }
        std::function<Result()> work;
        State state = State::Waiting;
        std::optional<Result> result;
        std::exception_ptr failure;
    };

    // Does the piece, outside the lock, and marks it done under it.
    void run(Piece& piece)
    {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(piece.work());
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            piece.result = std::move(result);
            piece.failure = failure;
            piece.state = State::Done;
            piece.work = nullptr;
        }
        m_done.notify_one();
    }

    // Under the lock.
    std::shared_ptr<Piece> firstWaiting() const
    {
        for (const std::shared_ptr<Piece>& piece : m_pieces) {
            if (piece->state == State::Waiting)
                return piece;
        }
        return nullptr;
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            std::shared_ptr<Piece> next;
            // What is left once it stops is not wanted.
            m_added.wait(lock, [&] { return m_stopping || (next = firstWaiting()) != nullptr; });
            if (m_stopping)
                return;
            next->state = State::Running;
            lock.unlock();
            run(*next);
            lock.lock();
        }
    }

    mutable std::mutex m_mutex;                  // over the pieces and their states
    std::condition_variable m_added;             // a piece to do, or the end: for the threads
    std::condition_variable m_done;              // a piece done: for the one that takes the results
    std::deque<std::shared_ptr<Piece>> m_pieces; // given and not yet taken, oldest first
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // last: they start once the rest is there
};
