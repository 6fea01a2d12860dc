// Number of threads of this process, as the kernel lists them.
#pragma once

#include <dirent.h>

#include <cstddef>

inline size_t process_thread_count() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}
