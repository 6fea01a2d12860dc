// What tests can see of the process's threads from outside the code under test.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstddef>

namespace tsn_test {

pid_t current_tid();

// Threads of this process, as the kernel lists them in /proc/self/task.
size_t process_thread_count();

// The thread count once threads that were just joined have left the kernel's list: a joined
// thread is reaped a moment after pthread_join returns. Gives up (returning the count it sees)
// after many re-reads, so a thread that is really still running makes the caller's check fail.
size_t settled_thread_count(size_t expected);

// The scheduler state letter of a thread of this process ('R' running, 'S' sleeping, ...), or 0
// when the thread is gone.
char thread_state(pid_t tid);

// Spins until the thread is asleep (blocked) or `done()` holds; returns whether it is asleep.
template <typename Done>
bool wait_until_asleep_or(pid_t tid, Done done) {
  while (!done()) {
    if (thread_state(tid) == 'S') return true;
    sched_yield();
  }
  return false;
}

}  // namespace tsn_test
