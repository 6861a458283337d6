/*
 * Runs Win32 threads, processor affinity, NUMA queries and thread messages on pthreads and the
 * Linux scheduler. The create calls fill a ThreadObject and pass it to startThread, which waits
 * until threadTrampoline has published the thread id; the trampoline runs the start function,
 * records the exit code and wakes waiters. Calls that take a thread handle resolve it through
 * threadFromHandle, and a thread not started here gets its object on first use. The object's mutex
 * guards its end, exit code and pinning. Processors are handled in groups of 64, and message
 * queues are found by thread id through a registry.
 */
#include "platform/win32/win32_thread.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>

namespace win32 {
namespace {

constexpr intptr_t kCurrentProcess = -1;
constexpr intptr_t kCurrentThread = -2;
constexpr int kGroupSize = 64;

// ---------------------------------------------------------------- threads

class ThreadObject final : public KernelObject {
 public:
  ThreadObject() : KernelObject(Kind::Thread) {}
  bool signaledLocked() override { return ended; }

  // Written once by the thread itself before `tid` is published.
  pthread_t pthread{};
  std::atomic<pid_t> tid{0};

  // Guarded by `mutex`.
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  // The affinity last set through SetThreadGroupAffinity, kept to skip repeated calls. Code that
  // changes the thread's affinity in another way must clear `pinned`, or a later request for the
  // same mask is skipped.
  bool pinned = false;
  GROUP_AFFINITY pinnedTo{};

  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  std::atomic<bool> boostDisabled{false};

  DWORD (*win32Start)(void*) = nullptr;
  void (*crtStart)(void*) = nullptr;
  unsigned (*crtExStart)(void*) = nullptr;
  void* arg = nullptr;
  bool closeAtExit = false;
};

thread_local ThreadObject* t_current = nullptr;
thread_local DWORD t_threadId = 0;

// Threads this layer did not start (the main thread, the test runner's) get
// an object on first use; it is marked ended when the thread exits.
struct AdoptedThread {
  ThreadObject* object = nullptr;
  ~AdoptedThread() {
    if (!object) return;
    {
      // The lock must be gone before release(), which may free the object and the mutex in it.
      std::lock_guard<std::mutex> lock(object->mutex);
      object->ended = true;
      object->exitCode = 0;
      object->notifyLocked(true);
    }
    if (t_current == object) t_current = nullptr;
    object->release();
  }
};
thread_local AdoptedThread t_adopted;

ThreadObject* currentThreadObject() {
  if (t_current) return t_current;
  auto* object = new ThreadObject;
  object->pthread = pthread_self();
  object->tid.store(static_cast<pid_t>(GetCurrentThreadId()));
  // An adopted thread may already run under SCHED_IDLE. Without recording that, a request for
  // normal priority would equal the default value and SetThreadPriority would skip it.
  if (sched_getscheduler(0) == SCHED_IDLE) object->priority.store(THREAD_PRIORITY_IDLE);
  t_adopted.object = object;
  t_current = object;
  return object;
}

// Adds no reference: the result is valid only while the caller's handle is open or, for the pseudo
// handle, while the calling thread lives. The pseudo handle is tested first because
// objectFromHandle answers null for it.
ThreadObject* threadFromHandle(HANDLE h) {
  if (reinterpret_cast<intptr_t>(h) == kCurrentThread) return currentThreadObject();
  KernelObject* object = detail::objectFromHandle(h);
  if (!object) return nullptr;
  if (object->kind() != KernelObject::Kind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<ThreadObject*>(object);
}

bool processCpuSet(cpu_set_t* set);
void setThreadAffinity(pthread_t thread, const cpu_set_t& set) {
  pthread_setaffinity_np(thread, sizeof(cpu_set_t), &set);
}

void* threadTrampoline(void* parameter) {
  auto* object = static_cast<ThreadObject*>(parameter);
  t_current = object;
  object->pthread = pthread_self();
  // A Linux thread inherits its creator's affinity; a Win32 thread starts on
  // the process's processors.
  cpu_set_t process, own;
  if (processCpuSet(&process) && pthread_getaffinity_np(pthread_self(), sizeof(own), &own) == 0 &&
      !CPU_EQUAL(&process, &own))
    setThreadAffinity(pthread_self(), process);
  // Published only after `pthread` is set and the affinity is reset. The creator returns once it
  // sees the id and may pin the thread at once; a reset after that would undo the pin.
  object->tid.store(static_cast<pid_t>(GetCurrentThreadId()));
  object->tid.notify_all();

  DWORD code = 0;
  if (object->win32Start) {
    code = object->win32Start(object->arg);
  } else if (object->crtExStart) {
    code = object->crtExStart(object->arg);
  } else {
    object->crtStart(object->arg);
  }
  {
    std::lock_guard<std::mutex> lock(object->mutex);
    if (!object->ended) {  // TerminateThread may have marked it already
      object->ended = true;
      object->exitCode = code;
      object->notifyLocked(true);
    }
  }
  t_current = nullptr;
  // The first release gives up the handle's reference, the second the thread's own, which may free
  // the object; nothing may touch it afterwards.
  if (object->closeAtExit) object->release();
  object->release();
  return nullptr;
}

// Starts the thread of an object that holds one reference (the handle's).
ThreadObject* startThread(ThreadObject* object, size_t stackSize) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A size of 0 keeps the default. Otherwise the request is raised to the minimum and rounded up
  // to whole pages, since some systems refuse other sizes: with 4096-byte pages, 100000 becomes 25
  // * 4096 = 102400.
  if (stackSize > 0) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t size = std::max(stackSize, size_t(PTHREAD_STACK_MIN));
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  // Linux threads inherit the creator's nice value and policy: record it.
  object->priority.store(currentThreadObject()->priority.load());
  object->addRef();  // the running thread's own reference
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, threadTrampoline, object);
  pthread_attr_destroy(&attr);
  // No thread will run, so both its reference and the handle's are dropped here, and callers must
  // not drop them again. pthread_create returns its error instead of setting errno, so errno is
  // set by hand for the _beginthread calls.
  if (rc != 0) {
    object->release();
    object->release();
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    errno = rc;
    return nullptr;
  }
  // Win32 hands out the thread id at once; wait until the thread has it.
  object->tid.wait(0);
  return object;
}

// Win32 levels are relative to the process's priority class; here to the
// process's nice value when a level is first set, so that under `nice -n 10`
// normal stays 10 and below normal goes lower still instead of asking for a
// raise an unprivileged user may not make.
int processNice() {
  static const int base = [] {
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from a
    // result.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(getpid()));
    return errno == 0 ? nice : 0;
  }();
  return base;
}

// With a process nice value of 10, below normal gives 15 and lowest gives 20, which is clamped to
// 19. THREAD_PRIORITY_IDLE comes back as not valid because it stands for a scheduling policy, not
// a nice value; SetThreadPriority handles it separately.
int niceForPriority(int priority, bool* valid) {
  *valid = true;
  int offset = 0;
  switch (priority) {
    case THREAD_PRIORITY_LOWEST:
      offset = 10;
      break;
    case THREAD_PRIORITY_BELOW_NORMAL:
      offset = 5;
      break;
    case THREAD_PRIORITY_NORMAL:
      offset = 0;
      break;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      offset = -5;
      break;
    case THREAD_PRIORITY_HIGHEST:
      offset = -10;
      break;
    case THREAD_PRIORITY_TIME_CRITICAL:
      offset = -20;
      break;
    default:
      *valid = false;
      return 0;
  }
  return std::clamp(processNice() + offset, -20, 19);
}

// ---------------------------------------------------------------- processors

bool processCpuSet(cpu_set_t* set) {
  // The set stays empty if the call below fails. Used as a thread id, the pid names the main
  // thread, so a worker's own pinning does not change the answer.
  CPU_ZERO(set);
  return sched_getaffinity(getpid(), sizeof(cpu_set_t), set) == 0;
}

// Bit n of the result stands for processor group * 64 + n, so processor 70 is bit 6 of group 1.
// Positions from CPU_SETSIZE on count as absent.
KAFFINITY groupMaskOf(const cpu_set_t& set, int group) {
  KAFFINITY mask = 0;
  for (int bit = 0; bit < kGroupSize; ++bit) {
    const int cpu = group * kGroupSize + bit;
    if (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set)) mask |= KAFFINITY(1) << bit;
  }
  return mask;
}

int highestCpu(const cpu_set_t& set) {
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

// "0-3,8,10-11" as written in sysfs CPU lists.
std::vector<int> parseCpuList(const std::string& text) {
  std::vector<int> cpus;
  const char* p = text.c_str();
  while (*p) {
    char* end;
    const long first = strtol(p, &end, 10);
    // Without a number the loop could not advance, so parsing ends here and keeps what it has. The
    // text "0-3,8" gives 0, 1, 2, 3 and 8.
    if (end == p) break;
    long last = first;
    p = end;
    if (*p == '-') {
      last = strtol(p + 1, &end, 10);
      p = end;
    }
    for (long c = first; c <= last && c < CPU_SETSIZE; ++c) cpus.push_back(int(c));
    while (*p == ',' || *p == '\n' || *p == ' ') ++p;
  }
  return cpus;
}

bool readFile(const std::string& path, std::string* text) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  char buffer[4096];
  size_t n = fread(buffer, 1, sizeof(buffer) - 1, f);
  fclose(f);
  buffer[n] = 0;
  *text = buffer;
  return true;
}

struct NumaNode {
  int number;
  std::vector<int> cpus;
};

struct Topology {
  std::vector<NumaNode> nodes;
  std::vector<int> online;
};

Topology readSystemTopology() {
  Topology topology;
  std::string text;
  if (readFile("/sys/devices/system/cpu/online", &text)) topology.online = parseCpuList(text);
  if (topology.online.empty()) {
    cpu_set_t set;
    processCpuSet(&set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) topology.online.push_back(c);
  }
  if (DIR* dir = opendir("/sys/devices/system/node")) {
    while (dirent* entry = readdir(dir)) {
      int number;
      char rest;
      // The extra %c rejects names with a tail: "node1" converts one item, "node1x" two and
      // "possible" none.
      if (sscanf(entry->d_name, "node%d%c", &number, &rest) != 1) continue;
      NumaNode node{number, {}};
      if (readFile("/sys/devices/system/node/" + std::string(entry->d_name) + "/cpulist", &text))
        node.cpus = parseCpuList(text);
      topology.nodes.push_back(std::move(node));
    }
    closedir(dir);
  }
  // readdir promises no order, and GetNumaHighestNodeNumber relies on the last node having the
  // highest number.
  std::sort(topology.nodes.begin(), topology.nodes.end(),
            [](const NumaNode& a, const NumaNode& b) { return a.number < b.number; });
  if (topology.nodes.empty()) topology.nodes.push_back({0, topology.online});
  return topology;
}

std::mutex& topologyMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::vector<NumaNode>* g_nodeOverride = nullptr;  // guarded by topologyMutex()

// Returns a copy, so callers walk the nodes without the lock even if the override is replaced
// meanwhile. The system's topology is read once, while the override is looked up on each call.
std::vector<NumaNode> numaNodes() {
  static const Topology system = readSystemTopology();
  std::lock_guard<std::mutex> lock(topologyMutex());
  return g_nodeOverride ? *g_nodeOverride : system.nodes;
}

std::vector<int> onlineCpus() {
  static const std::vector<int> online = readSystemTopology().online;
  return online;
}

// Groups are counted up to the highest usable processor, so processor 70 makes two groups. A lower
// group may therefore have an empty mask, and an empty set still counts as one group.
int groupCountOf(const cpu_set_t& set) {
  const int highest = highestCpu(set);
  return highest < 0 ? 1 : highest / kGroupSize + 1;
}

// With the thread's mutex held (its pthread_t is valid while not ended). A
// Win32 thread lies in one group: the group of its first processor.
void readAffinityLocked(ThreadObject* thread, GROUP_AFFINITY* affinity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (thread->ended || pthread_getaffinity_np(thread->pthread, sizeof(set), &set) != 0) processCpuSet(&set);
  // For processors 3 and 70 the first is 3, so the answer is group 0 with mask 0x8, and 70 is left
  // out. The search stops at the last position, so an empty set ends with a zero mask.
  int first = 0;
  while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &set)) ++first;
  const int group = first / kGroupSize;
  *affinity = GROUP_AFFINITY{groupMaskOf(set, group), WORD(group), {}};
}

// ---------------------------------------------------------------- messages

class MessageQueue final : public KernelObject {
 public:
  MessageQueue() : KernelObject(Kind::MessageQueue) {}
  // Stays signaled until the last message is removed: a wait takes nothing from the queue,
  // PeekMessage with PM_REMOVE does.
  bool signaledLocked() override { return !messages.empty(); }
  std::deque<MSG> messages;
};

std::mutex& queueRegistryMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<DWORD, MessageQueue*>& queueRegistry() {
  static auto* map = new std::unordered_map<DWORD, MessageQueue*>;
  return *map;
}

struct ThreadQueue {
  MessageQueue* queue = nullptr;
  ~ThreadQueue() {
    if (!queue) return;
    {
      // The registry holds no reference of its own, so the entry must go before the release.
      // PostThreadMessage keeps this lock while it uses a queue, so once the entry is erased no
      // poster still holds the pointer.
      std::lock_guard<std::mutex> lock(queueRegistryMutex());
      queueRegistry().erase(GetCurrentThreadId());
    }
    queue->release();
  }
};
thread_local ThreadQueue t_queue;

// A thread can receive messages only after its first call here, through PeekMessage or
// currentThreadMessageQueue; until then posting to it fails with ERROR_INVALID_THREAD_ID.
MessageQueue* currentQueue() {
  if (!t_queue.queue) {
    t_queue.queue = new MessageQueue;
    std::lock_guard<std::mutex> lock(queueRegistryMutex());
    queueRegistry()[GetCurrentThreadId()] = t_queue.queue;
  }
  return t_queue.queue;
}

// ---------------------------------------------------------------- lookup

std::mutex& hiddenMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<std::string>& hiddenFunctions() {
  static auto* set = new std::set<std::string>;
  return *set;
}

}  // namespace

KernelObject* detail::currentThreadMessageQueue() { return currentQueue(); }

// ---------------------------------------------------------------- threads

HANDLE CreateThread(void*, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* threadId) {
  if (!start || (flags & CREATE_SUSPENDED)) {
    SetLastError(start ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new ThreadObject;
  object->win32Start = start;
  object->arg = parameter;
  if (!startThread(object, stackSize)) return nullptr;
  if (threadId) *threadId = DWORD(object->tid.load());
  return detail::toHandle(object);
}

uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg) {
  if (!start) {
    errno = EINVAL;
    return uintptr_t(-1);
  }
  auto* object = new ThreadObject;
  object->crtStart = start;
  object->arg = arg;
  object->closeAtExit = true;
  // The thread may end and close its handle before we return.
  object->addRef();
  // There are three references in play: the handle's, the one taken just above and the one
  // startThread adds for the thread. On failure startThread drops two and the release below the
  // third. On success the thread drops two at its end, including the handle's, so callers must not
  // close the returned handle.
  ThreadObject* started = startThread(object, stackSize);
  if (!started) {
    object->release();
    return uintptr_t(-1);
  }
  object->release();
  return reinterpret_cast<uintptr_t>(object);
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg, unsigned initFlag,
                         unsigned* threadId) {
  if (!start || (initFlag & CREATE_SUSPENDED)) {
    errno = EINVAL;
    return 0;
  }
  auto* object = new ThreadObject;
  object->crtExStart = start;
  object->arg = arg;
  if (!startThread(object, stackSize)) return 0;
  if (threadId) *threadId = unsigned(object->tid.load());
  return reinterpret_cast<uintptr_t>(object);
}

// A constant, not an object: it is resolved by the thread that uses it, so handed to another
// thread it means that one.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(kCurrentThread); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(kCurrentProcess); }

DWORD GetCurrentThreadId() {
  if (!t_threadId) t_threadId = DWORD(::gettid());
  return t_threadId;
}

DWORD GetCurrentProcessId() { return DWORD(getpid()); }

DWORD GetThreadId(HANDLE h) {
  ThreadObject* thread = threadFromHandle(h);
  return thread ? DWORD(thread->tid.load()) : 0;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread || !exitCode) return 0;
  std::lock_guard<std::mutex> lock(thread->mutex);
  *exitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
  return 1;
}

// Marks the object as ended and wakes its waiters; no signal or cancel request goes to the thread.
// When its start function returns, the trampoline finds `ended` set and keeps the exit code given
// here. On a thread that has already ended, the call succeeds and changes nothing.
BOOL TerminateThread(HANDLE h, DWORD exitCode) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread) return 0;
  std::lock_guard<std::mutex> lock(thread->mutex);
  if (!thread->ended) {
    thread->ended = true;
    thread->exitCode = exitCode;
    thread->notifyLocked(true);
  }
  return 1;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread) return 0;
  bool valid = true;
  const int nice = niceForPriority(priority, &valid);
  if (priority != THREAD_PRIORITY_IDLE && !valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (thread->priority.load() == priority) return 1;
  // Marking the end of a thread needs this mutex. While it is held and `ended` is false the thread
  // cannot finish, so `tid` still names it and not a later thread given the same number.
  std::lock_guard<std::mutex> lock(thread->mutex);
  if (thread->ended) return 1;  // nothing left to schedule
  const pid_t tid = thread->tid.load();
  sched_param param{};
  int rc;
  if (priority == THREAD_PRIORITY_IDLE) {
    rc = sched_setscheduler(tid, SCHED_IDLE, &param);
  } else {
    rc = 0;
    // Nice values have no effect under SCHED_IDLE, so the normal policy is restored first. On
    // Linux, setpriority with a thread id changes that one thread alone.
    if (sched_getscheduler(tid) == SCHED_IDLE) rc = sched_setscheduler(tid, SCHED_OTHER, &param);
    if (rc == 0) rc = setpriority(PRIO_PROCESS, id_t(tid), nice);
  }
  if (rc != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Stored only once the kernel has accepted the change; a value recorded too early would make the
  // shortcut above skip a needed call.
  thread->priority.store(priority);
  return 1;
}

int GetThreadPriority(HANDLE h) {
  ThreadObject* thread = threadFromHandle(h);
  return thread ? thread->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL SetThreadPriorityBoost(HANDLE h, BOOL disable) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread) return 0;
  thread->boostDisabled.store(disable != 0);
  return 1;
}

BOOL GetThreadPriorityBoost(HANDLE h, BOOL* disabled) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread || !disabled) return 0;
  *disabled = thread->boostDisabled.load() ? 1 : 0;
  return 1;
}

BOOL SetThreadInformation(HANDLE h, THREAD_INFORMATION_CLASS informationClass, void* information,
                          DWORD size) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread) return 0;
  if (informationClass != ThreadPowerThrottling) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // StateMask may have only bits that ControlMask has too: control 0 with state 1 is refused. A
  // valid request succeeds with no further step.
  const auto* state = static_cast<const THREAD_POWER_THROTTLING_STATE*>(information);
  if (!state || size != sizeof(THREAD_POWER_THROTTLING_STATE) ||
      state->Version != THREAD_POWER_THROTTLING_CURRENT_VERSION ||
      (state->StateMask & ~state->ControlMask) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

void nameCurrentThread(const char* name) {
  if (!name) return;
  // Linux takes at most 15 bytes plus the terminator and refuses longer names, so the name is cut.
  // strncpy does not terminate a cut copy, hence the explicit zero.
  char shortName[16];
  strncpy(shortName, name, sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = 0;
  pthread_setname_np(pthread_self(), shortName);
}

DWORD TlsAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
  }
  return DWORD(key);
}

BOOL TlsFree(DWORD index) {
  if (index == TLS_OUT_OF_INDEXES || pthread_key_delete(pthread_key_t(index)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

void* TlsGetValue(DWORD index) { return pthread_getspecific(pthread_key_t(index)); }

BOOL TlsSetValue(DWORD index, void* value) {
  if (pthread_setspecific(pthread_key_t(index), value) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- processors

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  cpu_set_t set;
  processCpuSet(&set);
  // The processor fields describe only the group the caller is running on at this moment, so the
  // count is at most 64. Group 0 is used when the current processor is unknown.
  const int cpu = sched_getcpu();
  const int group = cpu >= 0 ? cpu / kGroupSize : 0;
  const KAFFINITY mask = groupMaskOf(set, group);
  info->wProcessorArchitecture = 9;  // AMD64
  info->dwPageSize = DWORD(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(uintptr_t(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(uintptr_t(0x7FFFFFFEFFFF));
  info->dwActiveProcessorMask = DWORD_PTR(mask);
  info->dwNumberOfProcessors = DWORD(__builtin_popcountll(mask));
  info->dwProcessorType = 8664;
  info->dwAllocationGranularity = 65536;
}

WORD GetActiveProcessorGroupCount() {
  cpu_set_t set;
  processCpuSet(&set);
  return WORD(groupCountOf(set));
}

DWORD GetActiveProcessorCount(WORD group) {
  cpu_set_t set;
  processCpuSet(&set);
  // With processors 0 to 69 usable, group 0 answers 64, group 1 answers 6 and ALL_PROCESSOR_GROUPS
  // answers 70.
  if (group == ALL_PROCESSOR_GROUPS) return DWORD(CPU_COUNT(&set));
  if (group >= groupCountOf(set)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return DWORD(__builtin_popcountll(groupMaskOf(set, group)));
}

BOOL SetThreadGroupAffinity(HANDLE h, const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread) return 0;
  cpu_set_t process;
  processCpuSet(&process);
  if (!affinity || affinity->Mask == 0 || affinity->Group >= groupCountOf(process) ||
      (affinity->Mask & ~groupMaskOf(process, affinity->Group)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(thread->mutex);
  if (previous) readAffinityLocked(thread, previous);
  if (thread->ended) return 1;
  // Placement repeats the same pinning for every job: skip the system call then.
  if (thread->pinned && thread->pinnedTo.Group == affinity->Group && thread->pinnedTo.Mask == affinity->Mask)
    return 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < kGroupSize; ++bit)
    if (affinity->Mask & (KAFFINITY(1) << bit)) CPU_SET(affinity->Group * kGroupSize + bit, &set);
  if (pthread_setaffinity_np(thread->pthread, sizeof(set), &set) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Recorded only after success, so a refused request leaves the earlier pinning on record.
  thread->pinned = true;
  thread->pinnedTo = GROUP_AFFINITY{affinity->Mask, affinity->Group, {}};
  return 1;
}

BOOL GetThreadGroupAffinity(HANDLE h, GROUP_AFFINITY* affinity) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread || !affinity) return 0;
  std::lock_guard<std::mutex> lock(thread->mutex);
  readAffinityLocked(thread, affinity);
  return 1;
}

DWORD_PTR SetThreadAffinityMask(HANDLE h, DWORD_PTR mask) {
  ThreadObject* thread = threadFromHandle(h);
  if (!thread) return 0;
  GROUP_AFFINITY current{};
  // The mask names no group, so it applies to the thread's current one. The two calls each lock
  // the thread's mutex themselves; holding it here would deadlock.
  if (!GetThreadGroupAffinity(h, &current)) return 0;
  const GROUP_AFFINITY wanted{KAFFINITY(mask), current.Group, {}};
  if (!SetThreadGroupAffinity(h, &wanted, nullptr)) return 0;
  return DWORD_PTR(current.Mask);
}

BOOL GetProcessAffinityMask(HANDLE, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
  if (!processMask || !systemMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cpu_set_t set;
  if (!processCpuSet(&set)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  *processMask = DWORD_PTR(groupMaskOf(set, 0));
  KAFFINITY online = 0;
  for (int cpu : onlineCpus())
    if (cpu < kGroupSize) online |= KAFFINITY(1) << cpu;
  *systemMask = DWORD_PTR(online);
  return 1;
}

BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                      SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer, DWORD* length) {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cpu_set_t process;
  processCpuSet(&process);
  const int groups = groupCountOf(process);
  std::vector<uint8_t> out;
  constexpr size_t kHeader = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode);

  if (relationship == RelationNumaNode || relationship == RelationAll) {
    for (const NumaNode& node : numaNodes()) {
      cpu_set_t usable;
      CPU_ZERO(&usable);
      for (int cpu : node.cpus)
        if (CPU_ISSET(cpu, &process)) CPU_SET(cpu, &usable);
      std::vector<GROUP_AFFINITY> masks;
      for (int g = 0; g < groups; ++g)
        if (KAFFINITY mask = groupMaskOf(usable, g)) masks.push_back({mask, WORD(g), {}});
      if (masks.empty()) masks.push_back({0, 0, {}});  // a node without usable processors
      // The relationship struct already contains one GROUP_AFFINITY, so only further ones add to
      // the size: a node with processors in two groups needs one extra.
      const size_t size =
          kHeader + sizeof(NUMA_NODE_RELATIONSHIP) + (masks.size() - 1) * sizeof(GROUP_AFFINITY);
      const size_t at = out.size();
      // resize may move the storage, so the record pointer is taken after it and must not be kept
      // for the next round.
      out.resize(at + size, 0);
      auto* record = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(out.data() + at);
      record->Relationship = RelationNumaNode;
      record->Size = DWORD(size);
      record->NumaNode.NodeNumber = DWORD(node.number);
      record->NumaNode.GroupCount = WORD(masks.size());
      std::memcpy(reinterpret_cast<uint8_t*>(&record->NumaNode.GroupMask), masks.data(),
                  masks.size() * sizeof(GROUP_AFFINITY));
    }
  }
  if (relationship == RelationGroup || relationship == RelationAll) {
    const size_t size = kHeader + sizeof(GROUP_RELATIONSHIP) + (groups - 1) * sizeof(PROCESSOR_GROUP_INFO);
    const size_t at = out.size();
    out.resize(at + size, 0);
    auto* record = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(out.data() + at);
    record->Relationship = RelationGroup;
    record->Size = DWORD(size);
    record->Group.MaximumGroupCount = WORD(groups);
    record->Group.ActiveGroupCount = WORD(groups);
    auto* info =
        reinterpret_cast<PROCESSOR_GROUP_INFO*>(reinterpret_cast<uint8_t*>(&record->Group.GroupInfo));
    for (int g = 0; g < groups; ++g) {
      const KAFFINITY mask = groupMaskOf(process, g);
      info[g].MaximumProcessorCount = kGroupSize;
      info[g].ActiveProcessorCount = BYTE(__builtin_popcountll(mask));
      info[g].ActiveProcessorMask = mask;
    }
  }
  // Callers may pass a null buffer first to learn the size from `length`, then call again. Nothing
  // is copied unless all records fit.
  if (!buffer || *length < out.size()) {
    *length = DWORD(out.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.data(), out.size());
  *length = DWORD(out.size());
  return 1;
}

BOOL GetNumaHighestNodeNumber(ULONG* highestNode) {
  if (!highestNode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The nodes are in ascending order, so the last has the highest number. That is not a count:
  // nodes 0 and 8 give 8.
  const std::vector<NumaNode> nodes = numaNodes();
  *highestNode = nodes.empty() ? 0 : ULONG(nodes.back().number);
  return 1;
}

BOOL GetNumaNodeProcessorMask(BYTE node, ULONGLONG* mask) {
  if (!mask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const NumaNode& entry : numaNodes()) {
    if (entry.number != node) continue;
    *mask = 0;
    if (!entry.cpus.empty()) {
      // One 64-bit mask can cover a single group, here that of the node's first listed processor:
      // processors 64 to 71 give 0xFF. A node without processors succeeds with mask 0.
      const int group = entry.cpus.front() / kGroupSize;
      for (int cpu : entry.cpus)
        if (cpu / kGroupSize == group) *mask |= ULONGLONG(1) << (cpu % kGroupSize);
    }
    return 1;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Installs a copy of the given lists, numbered by position, which keeps the ascending order other
// calls rely on. Null goes back to the system's topology.
void setNumaNodesForTesting(const std::vector<std::vector<int>>* nodeCpus) {
  std::lock_guard<std::mutex> lock(topologyMutex());
  delete g_nodeOverride;
  g_nodeOverride = nullptr;
  if (!nodeCpus) return;
  g_nodeOverride = new std::vector<NumaNode>;
  for (size_t i = 0; i < nodeCpus->size(); ++i) g_nodeOverride->push_back({int(i), (*nodeCpus)[i]});
}

// Matches the exact name, and hidden names fail just as unknown ones do. The caller must cast the
// pointer back to the function's own type before calling it.
FARPROC lookupKernelFunction(const char* name) {
  struct Entry {
    const char* name;
    FARPROC function;
  };
  static const Entry kFunctions[] = {
      {"GetLogicalProcessorInformationEx", reinterpret_cast<FARPROC>(&GetLogicalProcessorInformationEx)},
      {"SetThreadGroupAffinity", reinterpret_cast<FARPROC>(&SetThreadGroupAffinity)},
      {"GetThreadGroupAffinity", reinterpret_cast<FARPROC>(&GetThreadGroupAffinity)},
      {"GetNumaHighestNodeNumber", reinterpret_cast<FARPROC>(&GetNumaHighestNodeNumber)},
      {"GetNumaNodeProcessorMask", reinterpret_cast<FARPROC>(&GetNumaNodeProcessorMask)},
      {"GetActiveProcessorGroupCount", reinterpret_cast<FARPROC>(&GetActiveProcessorGroupCount)},
      {"GetActiveProcessorCount", reinterpret_cast<FARPROC>(&GetActiveProcessorCount)},
      {"SetThreadInformation", reinterpret_cast<FARPROC>(&SetThreadInformation)},
      {"CreateWaitableTimerExW", reinterpret_cast<FARPROC>(&CreateWaitableTimerExW)},
  };
  if (!name) return nullptr;
  {
    std::lock_guard<std::mutex> lock(hiddenMutex());
    if (hiddenFunctions().count(name)) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  for (const Entry& entry : kFunctions)
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

void setKernelFunctionHiddenForTesting(const char* name, bool hidden) {
  std::lock_guard<std::mutex> lock(hiddenMutex());
  if (hidden) {
    hiddenFunctions().insert(name);
  } else {
    hiddenFunctions().erase(name);
  }
}

// ---------------------------------------------------------------- messages

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  // Held until the return, so the target thread cannot unregister and free its queue meanwhile.
  // The order is registry lock first, then the queue's; taking them the other way round elsewhere
  // could deadlock.
  std::lock_guard<std::mutex> registryLock(queueRegistryMutex());
  auto it = queueRegistry().find(threadId);
  if (it == queueRegistry().end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return 0;
  }
  MessageQueue* queue = it->second;
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->messages.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
  queue->notifyLocked(true);
  return 1;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  // Comes before the window check, so any call makes the thread's queue and posts can reach it
  // from then on.
  MessageQueue* queue = currentQueue();
  if (hwnd) return 0;  // no windows exist here
  std::lock_guard<std::mutex> lock(queue->mutex);
  // Takes the oldest message in the filter range and leaves earlier ones that do not match in
  // place. Limits of 0 and 0 mean no filter. The message is copied out before erase destroys it.
  for (auto it = queue->messages.begin(); it != queue->messages.end(); ++it) {
    if ((filterMin || filterMax) && (it->message < filterMin || it->message > filterMax)) continue;
    if (msg) *msg = *it;
    if (removeFlags & PM_REMOVE) queue->messages.erase(it);
    return 1;
  }
  return 0;
}

BOOL TranslateMessage(const MSG*) { return 0; }

intptr_t DispatchMessage(const MSG*) { return 0; }

}  // namespace win32
