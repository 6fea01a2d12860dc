// What tests can see of the process's threads from outside the code under test.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace ctranslate2 {
namespace testing {

inline pid_t current_tid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Threads of this process, as the kernel lists them.
inline size_t count_process_threads() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.')
        ++count;
    }
    closedir(dir);
  }
  return count;
}

// The thread count once threads that were just joined have left the kernel's list: a joined
// thread is reaped a moment after pthread_join returns. Gives up (returning the count it sees)
// after many re-reads, so a thread that is really still running makes the caller's check fail.
inline size_t settled_thread_count(size_t expected) {
  size_t count = count_process_threads();
  for (int attempt = 0; attempt < 100000 && count > expected; ++attempt) {
    sched_yield();
    count = count_process_threads();
  }
  return count;
}

// The scheduler state letter of a thread of this process ('R' running, 'S' sleeping, ...), or 0
// when the thread is gone.
inline char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return 0;
  // The command name in parentheses may hold spaces; the state follows its closing parenthesis.
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? 0 : line[paren + 2];
}

// Spins until the thread is asleep (blocked) or `done()` holds; returns whether it is asleep.
template <typename Done>
bool wait_until_asleep_or(pid_t tid, Done done) {
  while (!done()) {
    if (thread_state(tid) == 'S')
      return true;
    sched_yield();
  }
  return false;
}

}  // namespace testing
}  // namespace ctranslate2
