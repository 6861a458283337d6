#pragma once
// Win32 threads on Linux: creation with stack sizes, priorities, affinity to
// processor groups, thread-local storage, thread names, thread message queues
// and the processor-topology queries.
//
// Processors: Linux has no processor groups, so CPU n is processor n % 64 of
// group n / 64. Every query answers for the processors this process may run
// on (the process's affinity mask, as taskset or a cpuset leave it), and the
// NUMA nodes come from /sys/devices/system/node (one node when it is absent).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/win32_dll.h"
#include "platform/win32/win32_sync.h"

namespace win32 {

using BYTE = uint8_t;
using WORD = uint16_t;
using UINT = uint32_t;
using ULONGLONG = uint64_t;
using KAFFINITY = uint64_t;
using DWORD_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HWND = void*;

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// A new thread running start(parameter). stackSize 0 takes the default stack;
// other sizes are raised to the system minimum and rounded to pages.
// CREATE_SUSPENDED is not supported. The handle is signaled when the thread
// has ended; close it with CloseHandle.
HANDLE CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* threadId);
// As the run-time library's: _beginthread's handle is closed when the thread
// ends (so it may only be used while the thread runs); _beginthreadex's
// handle belongs to the caller. On failure (errno set) _beginthread answers
// -1 and _beginthreadex 0, as the run-time library does.
uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg);
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned initFlag, unsigned* threadId);

// Pseudo handles: they stand for the caller wherever a handle is taken.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetThreadId(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// A running thread cannot be stopped safely here: the thread is marked ended
// with the exit code (its handle becomes signaled, GetExitCodeThread answers
// the code), and the system thread runs on until it returns by itself.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Idle becomes the SCHED_IDLE policy, the other levels the thread's own nice
// value counted from the process's (below normal: 5 more, lowest 10 more).
// Raising a thread's priority above what it had may need privileges: then
// FALSE with ERROR_ACCESS_DENIED. Setting the level a thread already has
// costs nothing.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
// Linux's scheduler has no priority boost: only the setting is kept.
BOOL SetThreadPriorityBoost(HANDLE thread, BOOL disable);
BOOL GetThreadPriorityBoost(HANDLE thread, BOOL* disabled);

enum THREAD_INFORMATION_CLASS {
  ThreadMemoryPriority,
  ThreadAbsoluteCpuPriority,
  ThreadDynamicCodePolicy,
  ThreadPowerThrottling,
};
inline constexpr ULONG THREAD_POWER_THROTTLING_CURRENT_VERSION = 1;
inline constexpr ULONG THREAD_POWER_THROTTLING_EXECUTION_SPEED = 1;
struct THREAD_POWER_THROTTLING_STATE {
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
};
// Only ThreadPowerThrottling is known; Linux does not throttle single
// threads, so the state is checked and kept.
BOOL SetThreadInformation(HANDLE thread, THREAD_INFORMATION_CLASS informationClass, void* information,
                          DWORD size);

// What naming a thread for the debugger becomes here: the calling thread's
// system name (at most 15 bytes are kept, as Linux allows).
void nameCurrentThread(const char* name);

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
void* TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, void* value);

// ---- processors ----

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
// The processor count and mask are those of the calling thread's group.
void GetSystemInfo(SYSTEM_INFO* info);

inline constexpr WORD ALL_PROCESSOR_GROUPS = 0xFFFF;
WORD GetActiveProcessorGroupCount();
DWORD GetActiveProcessorCount(WORD group);

struct GROUP_AFFINITY {
  KAFFINITY Mask;
  WORD Group;
  WORD Reserved[3];
};
static_assert(sizeof(GROUP_AFFINITY) == 16);

// Answers the thread's previous mask in its group, 0 on failure. The mask
// must lie within the process's mask (else ERROR_INVALID_PARAMETER).
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
BOOL SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous);
BOOL GetThreadGroupAffinity(HANDLE thread, GROUP_AFFINITY* affinity);
// Group 0 of the process's mask and of the online processors.
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);

enum LOGICAL_PROCESSOR_RELATIONSHIP {
  RelationProcessorCore = 0,
  RelationNumaNode = 1,
  RelationCache = 2,
  RelationProcessorPackage = 3,
  RelationGroup = 4,
  RelationAll = 0xFFFF,
};

struct NUMA_NODE_RELATIONSHIP {
  DWORD NodeNumber;
  BYTE Reserved[18];
  WORD GroupCount;
  union {
    GROUP_AFFINITY GroupMask;
    GROUP_AFFINITY GroupMasks[1];  // GroupCount entries
  };
};

struct PROCESSOR_GROUP_INFO {
  BYTE MaximumProcessorCount;
  BYTE ActiveProcessorCount;
  BYTE Reserved[38];
  KAFFINITY ActiveProcessorMask;
};

struct GROUP_RELATIONSHIP {
  WORD MaximumGroupCount;
  WORD ActiveGroupCount;
  BYTE Reserved[20];
  PROCESSOR_GROUP_INFO GroupInfo[1];  // ActiveGroupCount entries
};

// Records of variable size: the next record starts Size bytes further on.
struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX {
  LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
  DWORD Size;
  union {
    NUMA_NODE_RELATIONSHIP NumaNode;
    GROUP_RELATIONSHIP Group;
  };
};
static_assert(sizeof(NUMA_NODE_RELATIONSHIP) == 40);
static_assert(sizeof(PROCESSOR_GROUP_INFO) == 48);
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode) == 8);

// Only NUMA-node and group records exist here (RelationAll gives both).
// With a buffer too small (or null): FALSE, ERROR_INSUFFICIENT_BUFFER and
// the size needed in *length. A node's masks hold the processors of the node
// that the process may use; a node with none has one group mask of 0.
BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                      SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* buffer, DWORD* length);
BOOL GetNumaHighestNodeNumber(ULONG* highestNode);
// The node's processors in the group of its first processor (all of them,
// not only the process's).
BOOL GetNumaNodeProcessorMask(BYTE node, ULONGLONG* mask);

// Tests only: replaces the NUMA nodes read from the system by the given CPU
// lists (one vector of CPU numbers per node); null restores the system's.
void setNumaNodesForTesting(const std::vector<std::vector<int>>* nodeCpus);

// The kernel functions a caller looks up by name at run time
// (GetProcAddress on kernel32): the function, or null when this layer does
// not offer it (or a test hid it).
FARPROC lookupKernelFunction(const char* name);
void setKernelFunctionHiddenForTesting(const char* name, bool hidden);

// ---- thread messages ----

struct POINT {
  LONG x;
  LONG y;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;
inline constexpr UINT WM_USER = 0x0400;

// A thread gets its message queue with its first PeekMessage or
// MsgWaitForMultipleObjectsEx; posting to a thread without one fails with
// ERROR_INVALID_THREAD_ID. There are no windows: hwnd must be null and
// DispatchMessage has no window procedure to call.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
intptr_t DispatchMessage(const MSG* msg);

}  // namespace win32
