/*
 * Covers thread creation and exit codes, thread-local slots, names, priorities, processor
 * topology, affinity, function lookup by name and thread messages. Results are cross-checked
 * against pthread, sched and /proc views of the same threads. State that would outlast a test is
 * either changed on a short-lived thread, changed in a child process, or put back before the test
 * ends. Where two threads must meet at a point, atomics polled through waitUntil order the steps
 * instead of fixed sleeps.
 */
#include "platform/win32/win32_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "support/wait_until.h"

using namespace win32;

namespace {

int processCpuCount() {
  cpu_set_t set;
  // Counts the processors this process may run on, not those installed, so the expectations also
  // hold under a restricted affinity mask.
  sched_getaffinity(0, sizeof(set), &set);
  return CPU_COUNT(&set);
}

// Uses the two-call protocol: a null buffer fails but reports the byte length, then a buffer of
// that length is filled. It is a byte vector because records vary in size and must be walked by
// their Size field.
std::vector<uint8_t> processorRecords(LOGICAL_PROCESSOR_RELATIONSHIP relationship) {
  DWORD length = 0;
  EXPECT_FALSE(GetLogicalProcessorInformationEx(relationship, nullptr, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<uint8_t> buffer(length);
  EXPECT_TRUE(GetLogicalProcessorInformationEx(
      relationship, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data()), &length));
  return buffer;
}

// Sum of the set bits of every group mask of every NUMA-node record, and the
// number of such masks.
std::pair<int, int> numaProcessorsAndMasks() {
  const std::vector<uint8_t> buffer = processorRecords(RelationAll);
  int processors = 0, masks = 0;
  for (size_t at = 0; at < buffer.size();) {
    auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
    // RelationAll also returns records of other kinds, whose union holds different data, so
    // NumaNode may be read only after this check.
    if (record->Relationship == RelationNumaNode) {
      const GROUP_AFFINITY* group = record->NumaNode.GroupMasks;
      for (int g = 0; g < record->NumaNode.GroupCount; ++g, ++masks)
        processors += __builtin_popcountll(group[g].Mask);
    }
    at += record->Size;
  }
  return {processors, masks};
}

// The parameter carries a number in the pointer itself; nothing is dereferenced.
DWORD exitWithParameter(void* p) { return DWORD(reinterpret_cast<uintptr_t>(p)); }

// The nice value the kernel shows for one thread of this process: field 19
// of its stat line.
int procNice(DWORD tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the thread name in parentheses, which may itself contain spaces or
  // parentheses. Searching for the last one is the only reliable way past it.
  const size_t close = stat.rfind(')');
  // 100 lies outside the nice range of -20 to 19, so a thread that has no stat line cannot pass
  // for a real value.
  if (close == std::string::npos) return 100;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The text after ") " begins with field 3, so the loop reads 17 tokens and leaves field 19 in
  // the string.
  for (int i = 3; i <= 19; ++i) fields >> field;
  return std::atoi(field.c_str());
}

DWORD waitForEvent(void* event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

// A second thread: the levels set on it show in its nice value and nowhere
// else. Prints "main=<nice> below=<nice> lowest=<nice>".
void reportPriorityNices() {
  // Keeps the second thread alive while its nice value is read; once it ended, its /proc entry
  // would be gone.
  HANDLE release = CreateEvent(nullptr, 1, 0, nullptr);
  DWORD tid = 0;
  HANDLE thread = CreateThread(nullptr, 0, waitForEvent, release, 0, &tid);
  const int mainBefore = procNice(GetCurrentThreadId());
  // Values outside the nice range mark what went wrong: 100 for a failed priority call or
  // unreadable stat, 200 when getpriority disagrees with /proc, and 300 below when the main
  // thread's value moved.
  int below = 100, lowest = 100;
  if (SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL)) below = procNice(tid);
  if (getpriority(PRIO_PROCESS, id_t(tid)) != below) below = 200;
  if (SetThreadPriority(thread, THREAD_PRIORITY_LOWEST)) lowest = procNice(tid);
  const int mainAfter = procNice(GetCurrentThreadId());
  SetEvent(release);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  CloseHandle(release);
  std::printf("main=%d below=%d lowest=%d\n", mainAfter == mainBefore ? mainAfter : 300, below, lowest);
}

}  // namespace

TEST(Win32Thread, CreatedThreadEndsWithItsExitCodeAndSignalsItsHandle) {
  DWORD tid = 0;
  HANDLE thread =
      CreateThread(nullptr, 0, exitWithParameter, reinterpret_cast<void*>(uintptr_t(42)), 0, &tid);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_EQ(GetThreadId(thread), tid);
  // The exit code is read only after this wait; before the thread ends the call would answer
  // STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // A thread object stays signaled.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(Win32Thread, BeginThreadExHonoursTheStackSize) {
  // Static because the thread body must convert to a plain function pointer, which a lambda with
  // captures cannot do.
  static size_t seenStack;
  auto body = [](void*) -> unsigned {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seenStack);
    pthread_attr_destroy(&attr);
    return 0;
  };
  // 3'145'828 bytes, deliberately not a whole number of pages, so rounding down would show as a
  // stack that is too small.
  const unsigned wanted = 3 * 1024 * 1024 + 100;
  uintptr_t h = _beginthreadex(nullptr, wanted, body, nullptr, 0, nullptr);
  ASSERT_NE(h, 0u);
  // Besides letting the thread end, this wait makes seenStack ready to read.
  WaitForSingleObject(reinterpret_cast<HANDLE>(h), INFINITE);
  // glibc may hand out a cached, larger stack; never a smaller one.
  EXPECT_GE(seenStack, size_t(wanted));
  CloseHandle(reinterpret_cast<HANDLE>(h));
}

TEST(Win32Thread, TerminateMarksTheThreadEndedWhileItRunsOn) {
  static std::atomic<bool> release{false};
  static std::atomic<bool> returned{false};
  static std::atomic<pid_t> runs{0};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        runs = testsupport::currentThreadId();
        // Blocks while the value is false, which holds the body open through the checks on the
        // terminated handle.
        release.wait(false);
        returned = true;
        return 5;
      },
      nullptr, 0, nullptr);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateThread(thread, 0xFFFFFFFF));
  // The handle is signaled although the body has not returned: ending the thread object and ending
  // the underlying thread are separate here.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0xFFFFFFFFu);
  // The terminate call may come before the body has even begun, so its id must be awaited before
  // the path below is built from it.
  ASSERT_TRUE(testsupport::waitUntil([] { return runs.load() != 0; }));
  release = true;
  release.notify_all();
  // The thread has returned and ended: whatever its return would write is written.
  const std::string task = "/proc/self/task/" + std::to_string(runs.load());
  // The flag alone is not enough, as it is set before the return statement. Only when the task
  // entry is gone can no later write to the exit code follow.
  ASSERT_TRUE(testsupport::waitUntil([&] { return returned.load() && access(task.c_str(), F_OK) != 0; }));
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0xFFFFFFFFu);  // the late return does not overwrite it
  CloseHandle(thread);
}

TEST(Win32Thread, TlsSlotsHoldOneValuePerThread) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int a = 1, b = 2;
  TlsSetValue(slot, &a);
  std::thread other([&] {
    // A slot set on the main thread reads as null on a new one. The check after the join shows the
    // reverse, that the write here left the main thread's value alone.
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    TlsSetValue(slot, &b);
    EXPECT_EQ(TlsGetValue(slot), &b);
  });
  other.join();
  EXPECT_EQ(TlsGetValue(slot), &a);
  EXPECT_TRUE(TlsFree(slot));
}

TEST(Win32Thread, ThreadNamesAreCutToFifteenBytes) {
  std::thread t([] {
    nameCurrentThread("zvdx AsyncTaskManager Ctrl Thread");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // Linux limits a thread name to 16 bytes with the terminator, hence 15 characters.
    EXPECT_STREQ(name, "zvdx AsyncTaskM");
  });
  t.join();
}

TEST(Win32Thread, PriorityIdleUsesTheIdlePolicy) {
  // Runs on its own thread so that the idle policy ends with it and does not slow the tests that
  // follow.
  std::thread t([] {
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE));
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_IDLE);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    THREAD_POWER_THROTTLING_STATE state{THREAD_POWER_THROTTLING_CURRENT_VERSION,
                                        THREAD_POWER_THROTTLING_EXECUTION_SPEED, 0};
    EXPECT_TRUE(SetThreadInformation(GetCurrentThread(), ThreadPowerThrottling, &state, sizeof(state)));
  });
  t.join();
}

// Helper for Win32Thread.PriorityLevelsMoveOnlyThatThreadsNiceCountedFromTheProcess.
TEST(Win32ThreadNiceChild, Report) {
  // The parent sets this variable only in the child's command line, so a normal run of all tests
  // skips the report.
  if (!std::getenv("SOLVANE_NICE_CHILD")) GTEST_SKIP() << "runs only as a child of another test";
  reportPriorityNices();
}

TEST(Win32Thread, PriorityLevelsMoveOnlyThatThreadsNiceCountedFromTheProcess) {
  char self[4096] = {};
  // readlink does not terminate its result; the zero-filled array and the byte held back do.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  // The same under `nice`: below normal stays below the process, as a
  // Win32 level stays within its priority class.
  for (const int start : {0, 3, 12}) {
    SCOPED_TRACE(start);
    // The program runs itself again under `nice`, which adds to the inherited value. The filter
    // limits the child to the report test.
    const std::string command = "SOLVANE_NICE_CHILD=1 nice -n " + std::to_string(start) + " '" + self +
                                "' --gtest_filter=Win32ThreadNiceChild.Report 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    // Stay at -1 if the child prints no matching line, which then fails the comparisons. The loop
    // below skips the lines gtest prints around the report.
    int mainNice = -1, below = -1, lowest = -1;
    while (fgets(line, sizeof(line), pipe))
      if (std::sscanf(line, "main=%d below=%d lowest=%d", &mainNice, &below, &lowest) == 3) break;
    pclose(pipe);
    // Nice values stop at 19. From a process at 0 with start 12, the base is 12, below normal is
    // 17, and lowest would be 22 but is held at 19.
    const int base = std::min(getpriority(PRIO_PROCESS, 0) + start, 19);
    EXPECT_EQ(mainNice, base) << "the calling thread keeps its own";
    EXPECT_EQ(below, std::min(base + 5, 19));
    EXPECT_EQ(lowest, std::min(base + 10, 19));
  }
}

TEST(Win32Thread, NumaRecordsCoverTheProcessorsOfTheProcess) {
  const auto [processors, masks] = numaProcessorsAndMasks();
  EXPECT_EQ(processors, processCpuCount());
  EXPECT_GE(masks, 1);
  EXPECT_EQ(int(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)), processCpuCount());
  EXPECT_EQ(GetActiveProcessorGroupCount(), 1);  // fewer than 64 processors here
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(int(info.dwNumberOfProcessors), processCpuCount());
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  EXPECT_EQ(__builtin_popcountll(process), processCpuCount());
  // Each processor the process may use must also be one the system mask lists.
  EXPECT_EQ(process & ~system, 0u);
}

TEST(Win32Thread, NumaRecordsFollowTheProcessMask) {
  if (processCpuCount() < 2) GTEST_SKIP() << "needs two processors";
  cpu_set_t saved, one;
  sched_getaffinity(0, sizeof(saved), &saved);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) {
      // Keeps just the first processor allowed now; one outside the current mask might be refused.
      CPU_SET(c, &one);
      break;
    }
  // This test runs on the process's main thread, whose mask is the process's.
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int processors = numaProcessorsAndMasks().first;
  // Restored before the result is checked, so that the remaining tests run with the full mask
  // whatever the outcome.
  sched_setaffinity(0, sizeof(saved), &saved);
  EXPECT_EQ(processors, 1);
}

TEST(Win32Thread, TestNodesGiveOneRecordPerNode) {
  // The empty third node still counts, so the highest node number is 2, and node 3 is the first
  // one refused.
  const std::vector<std::vector<int>> nodes = {{0, 1}, {2, 3}, {}};
  setNumaNodesForTesting(&nodes);
  ULONG highest = 0;
  EXPECT_TRUE(GetNumaHighestNodeNumber(&highest));
  EXPECT_EQ(highest, 2u);
  ULONGLONG mask = 0;
  EXPECT_TRUE(GetNumaNodeProcessorMask(1, &mask));
  // Processors 2 and 3 give bits 4 + 8 = 0xC. This call answers the node's full mask, whatever the
  // process may use.
  EXPECT_EQ(mask, 0xCu);
  EXPECT_FALSE(GetNumaNodeProcessorMask(3, &mask));
  const std::vector<uint8_t> buffer = processorRecords(RelationNumaNode);
  std::vector<KAFFINITY> seen;
  for (size_t at = 0; at < buffer.size();) {
    auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
    EXPECT_EQ(record->Relationship, RelationNumaNode);
    seen.push_back(record->NumaNode.GroupMask.Mask);
    at += record->Size;
  }
  // Ends the substitution before anything else runs, so later tests see the machine's own nodes.
  setNumaNodesForTesting(nullptr);
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  // Unlike the node mask above, the records are cut to the process mask. With processors 0 to 2
  // allowed the masks are 0x3, 0x4 and 0, and the empty node still has its record.
  EXPECT_EQ(seen, (std::vector<KAFFINITY>{0x3 & process, 0xC & process, 0}));
}

TEST(Win32Thread, GroupAffinityPinsTheThread) {
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  // The highest processor of the process: a mask of 0xF has 60 leading zeros, which gives bit 3
  // and the mask 0x8.
  const KAFFINITY last = KAFFINITY(1) << (63 - __builtin_clzll(process));
  std::thread t([&] {
    GROUP_AFFINITY wanted{last, 0, {}}, previous{};
    ASSERT_TRUE(SetThreadGroupAffinity(GetCurrentThread(), &wanted, &previous));
    EXPECT_EQ(previous.Mask, process);
    for (int i = 0; i < 10; ++i) {
      // Yielding between the samples gives the scheduler chances to move the thread, which the
      // pinning must prevent.
      EXPECT_EQ(KAFFINITY(1) << sched_getcpu(), last);
      sched_yield();
    }
    // Returns the mask in force before the call, here the single pinned processor.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), process), last);
    GROUP_AFFINITY outside{~KAFFINITY(process), 0, {}};
    // If the process may use all 64 processors the complement is empty and there is no outside
    // mask to try.
    if (outside.Mask) {
      EXPECT_FALSE(SetThreadGroupAffinity(GetCurrentThread(), &outside, nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  });
  t.join();
}

TEST(Win32Thread, KernelFunctionsAreLookedUpByName) {
  // The address must be that of the function itself, so a caller that looks it up runs the same
  // code as a direct call.
  EXPECT_EQ(lookupKernelFunction("GetLogicalProcessorInformationEx"),
            reinterpret_cast<FARPROC>(&GetLogicalProcessorInformationEx));
  EXPECT_EQ(lookupKernelFunction("NoSuchFunction"), nullptr);
  // Hiding is process-wide state, so it is undone below and the last lookup confirms that.
  setKernelFunctionHiddenForTesting("SetThreadInformation", true);
  EXPECT_EQ(lookupKernelFunction("SetThreadInformation"), nullptr);
  setKernelFunctionHiddenForTesting("SetThreadInformation", false);
  EXPECT_NE(lookupKernelFunction("SetThreadInformation"), nullptr);
}

TEST(Win32Thread, ThreadMessagesNeedAQueueAndComeOutInOrder) {
  DWORD tid = 0;
  // Orders both threads: 1 means tid is published, 2 that the early post was tried, 3 that the
  // queue exists, 4 that all messages are posted. The plain tid is read only after stage 1 is
  // seen, and received only after the join.
  std::atomic<int> stage{0};
  std::vector<UINT> received;
  std::thread t([&] {
    tid = GetCurrentThreadId();
    stage = 1;
    testsupport::waitUntil([&] { return stage.load() >= 2; });
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    stage = 3;
    // PeekMessage does not block, so draining before all posts are done could stop early at an
    // empty queue.
    testsupport::waitUntil([&] { return stage.load() >= 4; });
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) received.push_back(msg.message);
  });
  EXPECT_TRUE(testsupport::waitUntil([&] { return stage.load() >= 1; }));
  // The thread is alive but has no queue yet, and it waits for stage 2 before making one, so this
  // failure does not depend on timing.
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  stage = 2;
  EXPECT_TRUE(testsupport::waitUntil([&] { return stage.load() >= 3; }));
  for (UINT m : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) EXPECT_TRUE(PostThreadMessage(tid, m, 0, 0));
  stage = 4;
  t.join();
  EXPECT_EQ(received, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
}
