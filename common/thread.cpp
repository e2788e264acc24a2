/*
 * Runs a Threadable on a new system thread and keeps its handle and id in a heap record. Joining
 * waits and destroying does not, but both close the handle and drop the record, so a null record
 * marks a Thread that is finished with. The group finds its entries by the id in that record.
 */
#include "common/thread.h"

#include "platform/win32_api.h"

namespace Common {
namespace Synchronization {

struct Thread::Record {
    HANDLE handle;
    unsigned int threadId;
};

namespace {

unsigned WINAPI threadEntry(void* argument) {
    Threadable& body = *static_cast<Threadable*>(argument);
    body();
    // Still on the new thread, so a join returns only after finished() has.
    body.finished();
    return 0;
}

}  // namespace

Thread::Thread(Threadable& body) : m_record(new Record{nullptr, 0}) {
    // The body may be running before the handle is stored here. A failed start returns 0, which
    // leaves the handle null.
    m_record->handle =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &threadEntry, &body, 0, &m_record->threadId));
}

Thread::~Thread() {
    detach();
}

void Thread::join() {
    if (m_record == nullptr) {
        return;
    }
    if (m_record->handle != nullptr) {
        WaitForSingleObject(m_record->handle, INFINITE);
        CloseHandle(m_record->handle);
    }
    delete m_record;
    m_record = nullptr;
}

void Thread::detach() {
    if (m_record == nullptr) {
        return;
    }
    if (m_record->handle != nullptr) {
        CloseHandle(m_record->handle);
    }
    delete m_record;
    m_record = nullptr;
}

unsigned int Thread::id() const {
    return m_record != nullptr ? m_record->threadId : 0;
}

bool Thread::started() const {
    return m_record != nullptr && m_record->handle != nullptr;
}

ThreadGroup::~ThreadGroup() {
    for (Common::list<Thread*>::iterator it = m_threads.begin(); it != m_threads.end(); ++it) {
        delete *it;  // closes the handle without waiting
    }
}

void ThreadGroup::add(Thread* thread) {
    remove(thread);
    m_threads.push_back(thread);
}

void ThreadGroup::remove(Thread* thread) {
    if (thread == nullptr || thread->m_record == nullptr) {
        return;
    }
    const unsigned int id = thread->m_record->threadId;
    for (Common::list<Thread*>::iterator it = m_threads.begin(); it != m_threads.end();) {
        Thread* entry = *it;
        // An entry already joined has no id left to compare, so it stays in the list.
        if (entry->m_record != nullptr && entry->m_record->threadId == id) {
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadGroup::joinAll() {
    // An entry joined earlier returns at once, so a second call does no harm.
    for (Common::list<Thread*>::iterator it = m_threads.begin(); it != m_threads.end(); ++it) {
        (*it)->join();
    }
}

void ThreadGroup::clear() {
    m_threads.clear();
}

}  // namespace Synchronization
}  // namespace Common
