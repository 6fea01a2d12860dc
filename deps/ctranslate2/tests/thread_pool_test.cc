/*
 * Tests JobQueue and ThreadPool from outside, by driving them from the test thread and from helper
 * threads started with ObservedThread. Blocking and shutdown are checked by reading a helper's
 * kernel thread id and scheduler state instead of by timing. FunctionJob wraps a lambda as a Job
 * so any test can queue or post arbitrary code. RecordingWorker writes its initialize and finalize
 * calls, job notes, thread id and CPU affinity into a WorkerRecord held through a shared_ptr. That
 * record outlives the pool that destroys the worker, so it can be checked afterwards. Tests of
 * failed construction also compare the process's thread count before and after.
 */
#include "ctranslate2/thread_pool.h"

#include <sched.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tsn_test/threads.h"

namespace ctranslate2 {
namespace {

using tsn_test::current_tid;
using tsn_test::process_thread_count;
using tsn_test::settled_thread_count;
using tsn_test::wait_until_asleep_or;

// Adapts a std::function to the Job interface; run calls the function on whichever thread runs the
// job.
class FunctionJob : public Job {
 public:
  explicit FunctionJob(std::function<void()> fn) : _fn(std::move(fn)) {}
  void run() override { _fn(); }

 private:
  std::function<void()> _fn;
};

// Hands the job over as a unique_ptr<Job>, the form that put and post receive throughout these
// tests.
std::unique_ptr<Job> make_job(std::function<void()> fn) {
  return std::make_unique<FunctionJob>(std::move(fn));
}

// Runs `fn` on a new thread and hands back the thread with its kernel id once it is known.
struct ObservedThread {
  std::thread thread;
  pid_t tid = 0;

  // The constructor blocks on the future until the new thread has published its own id, so tid is
  // set on return. fn then runs on that thread, and the caller must join thread before the object
  // goes away.
  template <typename Fn>
  explicit ObservedThread(Fn fn) {
    std::promise<pid_t> started;
    std::future<pid_t> tid_future = started.get_future();
    thread = std::thread([&started, fn = std::move(fn)]() mutable {
      started.set_value(current_tid());
      fn();
    });
    tid = tid_future.get();
  }
};

// A queue with room for two already holds two jobs, so a third put must block. The helper being
// asleep ('S') while the flag is still false shows it is waiting inside put, not done.
TEST(JobQueueTest, PutBlocksWhileTheQueueIsFullAndResumesWhenAJobIsTaken) {
  JobQueue queue(2);
  queue.put(make_job([] {}));
  queue.put(make_job([] {}));

  std::atomic<bool> third_put_returned{false};
  ObservedThread putter([&] {
    queue.put(make_job([] {}));
    third_put_returned = true;
  });
  EXPECT_TRUE(wait_until_asleep_or(putter.tid, [&] { return third_put_returned.load(); }));
  EXPECT_FALSE(third_put_returned);
  EXPECT_EQ(queue.size(), 2u);

  // Taking one job frees a slot, so the blocked put completes and the size goes 2 - 1 + 1 = 2.
  ASSERT_NE(queue.get(), nullptr);
  putter.thread.join();
  EXPECT_TRUE(third_put_returned);
  EXPECT_EQ(queue.size(), 2u);
}

// Close stops new puts but not gets: the three queued jobs come out first in, first out. Then get
// returns null and put throws runtime_error.
TEST(JobQueueTest, JobsPutBeforeTheCloseAreStillHandedOutInOrder) {
  JobQueue queue(4);
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) queue.put(make_job([&ran, i] { ran.push_back(i); }));
  queue.close();

  while (std::unique_ptr<Job> job = queue.get()) job->run();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue.get(), nullptr);
  EXPECT_THROW(queue.put(make_job([] {})), std::runtime_error);
}

// A get on an empty open queue blocks; close must wake it with no job. got_job starts true so that
// only a null return can make it false.
TEST(JobQueueTest, CloseWakesABlockedGetWithNoJob) {
  JobQueue queue(1);
  std::atomic<bool> returned{false};
  bool got_job = true;
  ObservedThread getter([&] {
    got_job = queue.get() != nullptr;
    returned = true;
  });
  EXPECT_TRUE(wait_until_asleep_or(getter.tid, [&] { return returned.load(); }));
  queue.close();
  getter.thread.join();
  EXPECT_FALSE(got_job);
}

// A put waiting for room in a full queue of one is woken by close and throws with the queue's
// message. The job accepted earlier can still be taken exactly once.
TEST(JobQueueTest, CloseFailsAPutThatIsWaitingForRoom) {
  JobQueue queue(1);
  queue.put(make_job([] {}));
  std::atomic<bool> returned{false};
  std::string error;
  ObservedThread putter([&] {
    try {
      queue.put(make_job([] {}));
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    returned = true;
  });
  EXPECT_TRUE(wait_until_asleep_or(putter.tid, [&] { return returned.load(); }));
  queue.close();
  putter.thread.join();
  EXPECT_EQ(error, "The job queue is closed");
  // The job accepted before the close is still there.
  EXPECT_NE(queue.get(), nullptr);
  EXPECT_EQ(queue.get(), nullptr);
}

// The hook passed to get runs only on the path that would block: not when a job is ready, and not
// once the queue is closed.
TEST(JobQueueTest, GetCallsBeforeWaitOnlyWhenItWouldBlock) {
  JobQueue queue(2);
  int calls = 0;
  queue.put(make_job([] {}));
  EXPECT_NE(queue.get([&] { ++calls; }), nullptr);
  EXPECT_EQ(calls, 0);

  // Empty and open: the hook runs before blocking, without the queue's lock, so it may even put
  // the job that the call then returns.
  bool ran = false;
  // The hook's put fills the empty queue, so get returns that job and the hook ran exactly once
  // (calls goes from 0 to 1).
  std::unique_ptr<Job> job = queue.get([&] {
    ++calls;
    queue.put(make_job([&] { ran = true; }));
  });
  ASSERT_NE(job, nullptr);
  job->run();
  EXPECT_TRUE(ran);
  EXPECT_EQ(calls, 1);

  queue.close();
  EXPECT_EQ(queue.get([&] { ++calls; }), nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(JobQueueTest, RefusesARoomOfZeroJobs) { EXPECT_THROW(JobQueue(0), std::invalid_argument); }

// What a worker saw, kept beyond the worker's life.
struct WorkerRecord {
  std::vector<std::string> events;  // hook calls and jobs, idle left out
  // Atomic because the worker thread increments it while the test thread reads it.
  std::atomic<int> idle_calls{0};
  pid_t tid = 0;
  // Starts true and is ANDed at every check, so a single mismatch in any hook leaves it false.
  bool local_worker_was_self = true;
  // Set in initialize from the worker's own thread, so it shows whatever pinning the pool applied
  // before initialize.
  cpu_set_t affinity;
};

// A Worker that logs its lifecycle into a shared WorkerRecord. With fail_initialize, initialize
// throws after logging, which exercises the pool's failure path.
class RecordingWorker : public Worker {
 public:
  explicit RecordingWorker(std::shared_ptr<WorkerRecord> record, bool fail_initialize = false)
      : _record(std::move(record)), _fail_initialize(fail_initialize) {}

  // Public so that jobs can append through get_local_worker. It takes no lock, so each record is
  // written by one worker thread only.
  void note(const std::string& event) { _record->events.push_back(event); }

 protected:
  void initialize() override {
    _record->tid = current_tid();
    // A pid of 0 means the calling thread, which is the worker's own thread here.
    sched_getaffinity(0, sizeof(_record->affinity), &_record->affinity);
    check_local_worker();
    note("initialize");
    // Throws after the note, so the failing worker's record still shows "initialize".
    if (_fail_initialize) throw std::runtime_error("no device for this worker");
  }
  void finalize() override {
    check_local_worker();
    note("finalize");
  }
  void idle() override { ++_record->idle_calls; }

 private:
  void check_local_worker() {
    // During both hooks, get_local_worker must return this very worker when called on its thread.
    _record->local_worker_was_self &= &ThreadPool::get_local_worker() == this;
  }

  std::shared_ptr<WorkerRecord> _record;
  bool _fail_initialize;
};

// Builds one RecordingWorker per record, in order. Only the worker at failing_index fails
// initialize, and the default SIZE_MAX matches no index.
std::vector<std::unique_ptr<Worker>> recording_workers(
    const std::vector<std::shared_ptr<WorkerRecord>>& records, size_t failing_index = SIZE_MAX) {
  std::vector<std::unique_ptr<Worker>> workers;
  for (size_t i = 0; i < records.size(); ++i)
    workers.push_back(std::make_unique<RecordingWorker>(records[i], i == failing_index));
  return workers;
}

// A one-worker pool with room for 4. The worker runs on a thread other than the test thread and
// logs its events in order. Afterwards get_local_worker throws logic_error on the test thread,
// which never was a worker.
TEST(ThreadPoolTest, AWorkerInitializesRunsItsJobsAndFinalizesOnItsOwnThread) {
  auto record = std::make_shared<WorkerRecord>();
  {
    ThreadPool pool(recording_workers({record}), 4);
    // The constructor returns once the worker is initialized.
    ASSERT_EQ(record->events, std::vector<std::string>{"initialize"});
    EXPECT_NE(record->tid, current_tid());

    // With nothing to do the worker reports idle, then blocks.
    EXPECT_TRUE(wait_until_asleep_or(record->tid, [] { return false; }));
    // idle is reported before the worker blocks, so once its thread is asleep at least one call
    // has been counted.
    EXPECT_GE(record->idle_calls, 1);

    for (int i = 0; i < 3; ++i) {
      pool.post(make_job([i] {
        // Inside a job, get_local_worker yields the worker running it; the cast holds because
        // every worker built here is a RecordingWorker.
        auto& worker = static_cast<RecordingWorker&>(ThreadPool::get_local_worker());
        worker.note("job " + std::to_string(i));
      }));
    }
  }
  // Leaving the scope destroyed the pool, which ran all three posted jobs in order before
  // finalize.
  EXPECT_EQ(record->events,
            (std::vector<std::string>{"initialize", "job 0", "job 1", "job 2", "finalize"}));
  EXPECT_TRUE(record->local_worker_was_self);
  EXPECT_THROW(ThreadPool::get_local_worker(), std::logic_error);
}

// The first job holds the only worker at the gate, so the other three jobs stay queued while the
// pool is destroyed. All four must still run, giving jobs_run 4.
TEST(ThreadPoolTest, DestructionRunsTheQueuedJobsBeforeJoining) {
  std::promise<void> gate;
  std::shared_future<void> gate_open = gate.get_future().share();
  std::promise<void> first_job_started;
  std::atomic<int> jobs_run{0};

  auto pool =
      std::make_unique<ThreadPool>(recording_workers({std::make_shared<WorkerRecord>()}), 4);
  pool->post(make_job([&] {
    first_job_started.set_value();
    gate_open.wait();
    ++jobs_run;
  }));
  // Waiting here makes sure the worker has taken the first job before the others are posted, so
  // those sit in the queue.
  first_job_started.get_future().wait();
  for (int i = 0; i < 3; ++i) pool->post(make_job([&] { ++jobs_run; }));

  // The destroying thread closes the queue, then sleeps in the join: only then is the gate opened.
  std::atomic<bool> destroyed{false};
  ObservedThread destroyer([&] {
    pool.reset();
    destroyed = true;
  });
  // The destroyer being asleep while destroyed is still false means reset is blocked, with three
  // jobs queued behind the gated one.
  EXPECT_TRUE(wait_until_asleep_or(destroyer.tid, [&] { return destroyed.load(); }));
  EXPECT_FALSE(destroyed);
  gate.set_value();
  destroyer.thread.join();
  EXPECT_EQ(jobs_run, 4);
}

// Worker 1 of three fails initialize. The constructor must rethrow that worker's exception, every
// worker must be finalized, and the process must drop back to its earlier thread count.
TEST(ThreadPoolTest, AFailedInitializationFailsTheConstructorAndStopsEveryThread) {
  const size_t threads_before = process_thread_count();
  std::vector<std::shared_ptr<WorkerRecord>> records = {std::make_shared<WorkerRecord>(),
                                                        std::make_shared<WorkerRecord>(),
                                                        std::make_shared<WorkerRecord>()};
  try {
    ThreadPool pool(recording_workers(records, /*failing_index=*/1), 4);
    FAIL() << "the pool started although a worker failed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no device for this worker");
  }
  // Every worker was finalized on its thread, the failed one included, and took no job.
  for (const auto& record : records)
    EXPECT_EQ(record->events, (std::vector<std::string>{"initialize", "finalize"}));
  // The count taken before the pool must come back, meaning all three worker threads are gone.
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

// Two cores this thread may run on, consecutive, or -1.
int first_pair_of_allowed_cores() {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof(allowed), &allowed);
  // Returns the first core c such that c and c + 1 are both in the mask; the bound core + 1 <
  // CPU_SETSIZE keeps CPU_ISSET in range. For example, a mask of {2, 3, 5} gives 2.
  for (int core = 0; core + 1 < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &allowed) && CPU_ISSET(core + 1, &allowed)) return core;
  }
  return -1;
}

// Worker i must be allowed exactly one core, offset + i; with an offset of 2, worker 0 gets core 2
// and worker 1 gets core 3.
TEST(ThreadPoolTest, PinsWorkerIToCoreOffsetPlusI) {
  const int offset = first_pair_of_allowed_cores();
  if (offset < 0) GTEST_SKIP() << "this process may not run on two consecutive cores";
  std::vector<std::shared_ptr<WorkerRecord>> records = {std::make_shared<WorkerRecord>(),
                                                        std::make_shared<WorkerRecord>()};
  ThreadPool pool(recording_workers(records), 4, offset);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(CPU_COUNT(&records[i]->affinity), 1) << "worker " << i;
    EXPECT_TRUE(CPU_ISSET(offset + i, &records[i]->affinity)) << "worker " << i;
  }
}

// With no offset given, the worker's mask must equal the creating thread's mask unchanged.
TEST(ThreadPoolTest, WithoutAnOffsetWorkersKeepTheCreatorsCores) {
  auto record = std::make_shared<WorkerRecord>();
  ThreadPool pool(recording_workers({record}), 4);
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof(allowed), &allowed);
  EXPECT_TRUE(CPU_EQUAL(&allowed, &record->affinity));
}

TEST(ThreadPoolTest, PinningToACoreThatDoesNotExistFailsTheConstructor) {
  const size_t threads_before = process_thread_count();
  // An offset of CPU_SETSIZE - 1 puts worker 1 one core past the last index a cpu_set_t holds, and
  // CPU_SETSIZE puts both workers past it. Construction must throw either way.
  for (const int offset : {CPU_SETSIZE - 1, CPU_SETSIZE}) {
    std::vector<std::shared_ptr<WorkerRecord>> records = {std::make_shared<WorkerRecord>(),
                                                          std::make_shared<WorkerRecord>()};
    EXPECT_THROW(ThreadPool(recording_workers(records), 4, offset), std::exception)
        << "offset " << offset;
    // A worker that could not be pinned was never initialized.
    EXPECT_TRUE(records[1]->events.empty()) << "offset " << offset;
  }
  // After both failed constructions, no worker thread may remain.
  EXPECT_EQ(settled_thread_count(threads_before), threads_before);
}

}  // namespace
}  // namespace ctranslate2
