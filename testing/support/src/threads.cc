/*
 * Reads the process's threads from /proc/self/task: it counts the entries, waits for that count to
 * fall, and reads a thread's state letter from its stat file.
 */
#include "tsn_test/threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tsn_test {

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

size_t process_thread_count() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

size_t settled_thread_count(size_t expected) {
  size_t count = process_thread_count();
  // Stops once the count is at or below expected, or after 100000 yields.
  for (int attempt = 0; attempt < 100000 && count > expected; ++attempt) {
    sched_yield();
    count = process_thread_count();
  }
  return count;
}

char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name in parentheses may hold spaces; the state follows its closing parenthesis.
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? 0 : line[paren + 2];
}

}  // namespace tsn_test
