#pragma once

#include "common/list.h"

namespace Common {
namespace Synchronization {

// The body of a thread. Not owned by the thread that runs it: its owner keeps
// it alive until the thread has been joined.
class Threadable {
public:
    virtual ~Threadable() = default;
    // The thread's work.
    virtual void operator()() = 0;
    // Called on the thread after the work returns.
    virtual void finished() {}
};

// A running thread, started by the constructor. Joined (waits) or released
// by the destructor (does not wait) exactly once.
class Thread {
public:
    explicit Thread(Threadable& body);
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits without time limit for the thread to end.
    void join();
    // The system's id of the thread; 0 after join, or when it did not start.
    unsigned int id() const;
    bool started() const;

private:
    friend class ThreadGroup;
    // The platform's handle stays in the source, so that the units reading
    // this header need none of the platform's headers.
    struct Record;
    void detach();

    Record* m_record;
};

// Threads run together. Owns the Thread objects added to it.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup();

    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Any entry with the same thread id goes first, so a thread is held once.
    void add(Thread* thread);
    // Unlinks every entry with the thread's id; nothing when it has no record.
    void remove(Thread* thread);
    // Joins every thread in list order; the entries stay.
    void joinAll();
    // Forgets the entries without touching the threads.
    void clear();
    std::size_t size() const { return m_threads.size(); }

private:
    Common::list<Thread*> m_threads;
};

}  // namespace Synchronization
}  // namespace Common
