#include "utils/core/thread_manager.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/win32/win32_thread.h"
#include "platform/zorv/zorv_alloc.h"
#include "utils/core/win_thread_manager.h"

namespace ZUtils {

int threadsIgnoreNuma() {
  static const int value = [] {
    int v = 0;
    if (const char* text = std::getenv("ZORV_THREADS_IGNORE_NUMA")) std::sscanf(text, "%i", &v);
    return v;
  }();
  return value;
}

int getNumProcessors(bool currentGroupOnly) {
  win32::SYSTEM_INFO info;
  if (currentGroupOnly) {
    win32::GetSystemInfo(&info);
    return int(info.dwNumberOfProcessors);
  }
  if (threadsIgnoreNuma()) {
    int sum = 0;
    const int groups = win32::GetActiveProcessorGroupCount();
    for (int g = 0; g < groups; ++g) sum += int(win32::GetActiveProcessorCount(win32::WORD(g)));
    return sum;
  }
  using QueryFn = decltype(&win32::GetLogicalProcessorInformationEx);
  if (auto query =
          reinterpret_cast<QueryFn>(win32::lookupKernelFunction("GetLogicalProcessorInformationEx"))) {
    win32::DWORD length = 0;
    query(win32::RelationAll, nullptr, &length);
    if (length > 0) {
      std::vector<uint64_t> buffer((length + 7) / 8);
      auto* records = reinterpret_cast<win32::SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
      if (query(win32::RelationAll, records, &length)) {
        int sum = 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(records);
        for (win32::DWORD at = 0; at < length;) {
          const auto* record =
              reinterpret_cast<const win32::SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(bytes + at);
          if (record->Relationship == win32::RelationNumaNode) {
            const win32::GROUP_AFFINITY* masks = record->NumaNode.GroupMasks;
            for (int g = 0; g < record->NumaNode.GroupCount; ++g) sum += __builtin_popcountll(masks[g].Mask);
          }
          if (record->Size == 0) break;
          at += record->Size;
        }
        return sum;
      }
    }
  }
  win32::GetSystemInfo(&info);
  return int(info.dwNumberOfProcessors);
}

int getNumThreads() {
  static const int count = [] {
    const char* text = std::getenv("ZORV_NUM_THREADS");
    const int requested = text ? std::atoi(text) : 0;
    if (requested > 0) return requested;
    const char* affinity = std::getenv("ZORV_USE_THREAD_AFFINITY");
    return getNumProcessors(affinity && std::atol(affinity) == 0);
  }();
  return count;
}

WinThreadManager* newDefaultThreadManager() {
  return new (std::nothrow) WinThreadManager(zorv::memoryTracker());
}

}  // namespace ZUtils
