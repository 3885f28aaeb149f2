// fork.cpp - the fork handlers: the parent's descriptor changes are waited
// for, and the child forgets every reader it inherited.
#include "fork.hpp"

#include <pthread.h>
#include <unistd.h>

#include "reader.hpp"

namespace corvex {
namespace {

pthread_mutex_t g_descriptors = PTHREAD_MUTEX_INITIALIZER;

void before_fork() {
    pthread_mutex_lock(&g_descriptors);
}

void in_parent() {
    pthread_mutex_unlock(&g_descriptors);
}

// The child is single-threaded here: nothing else touches a reader.
// Descriptors are closed directly, never through release_port, so that
// nothing is done to the device the parent still drives.
void forget(Reader &r) {
    pthread_mutex_init(&r.lock, nullptr);
    const int port = port_of(r);
    set_port(r, 0);
    if (port > 0) {
        close(port);
    }
    // A port whose open was under way in another thread of the parent.
    if (r.opening >= 0) {
        close(r.opening);
    }
    r.opening = -1;
    // Forgotten before it is closed: a cancel from a signal handler now
    // finds no descriptor to write to.
    const int wake = r.wake.exchange(-1);
    if (wake >= 0) {
        close(wake);
    }
    if (r.waits >= 0) {
        close(r.waits);
    }
    r.waits = -1;
    r.watched = -1;
    r.watch = -1; // the caller's descriptor, still open, no longer watched
    r.line = Line{};
    r.cancels.store(0);
    r.cancels_drained = 0;
    r.cancel_base = 0;
    r.closing.store(0);
    r.number.store(0); // a slot is free; its old number names no reader
    r.name[0] = '\0';  // nor may the default port be reopened on it
}

// The lock before_fork took is this thread's: let go of it as in the
// parent. A reader's lock may be another thread's, which the child does
// not have: it is made afresh.
void in_child() {
    for_each_reader(forget);
    pthread_mutex_unlock(&g_descriptors);
}

[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(before_fork, in_parent, in_child);

} // namespace

DescriptorChange::DescriptorChange() {
    pthread_mutex_lock(&g_descriptors);
}

DescriptorChange::~DescriptorChange() {
    pthread_mutex_unlock(&g_descriptors);
}

} // namespace corvex
