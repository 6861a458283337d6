/*
 * Writes crash reports along two paths that share one latch and the same small write helpers.
 * writeCrashDump runs as ordinary code and may format and allocate; fatalSignalHandler may do
 * neither, so installFatalSignalHandlers stores its path and texts in globals beforehand.
 * Whichever path sets the latch first writes the report, and nothing here clears the latch again.
 */
#include "app/shell/crash_guard.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "app/shell/version_info.h"
#include "platform/win32/win32_file.h"

// Taken with exchange(true), which returns the old value, so exactly one caller sees false and
// goes on to write.
std::atomic<bool> crashDumpLatch{false};

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free latch");

// g_previous runs parallel to this list: install and remove use the same index in both, so a
// signal added here is saved and restored with the rest.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 128;

// Prepared before any signal: the handler cannot format or allocate.
char g_dumpPath[4096];
// Room for the longest path and the words around it: 4095 + 25 characters and the closing zero
// make 4121.
char g_writingLine[4200];
char g_crashedLine[128];
char g_buildLine[64];
struct sigaction g_previous[std::size(kFatalSignals)];
bool g_installed = false;
// Static, because the memory given to sigaltstack has to stay valid for as long as the handlers
// are installed.
alignas(16) char g_alternateStack[64 * 1024];

// A write may take only part of the text, so it goes on from where the last one stopped. An error
// or a return of 0 ends the text early without a message, as the handler has nobody to tell.
void writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, text, n);
    if (done <= 0) return;
    text += done;
    n -= size_t(done);
  }
}
void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Decimal or hexadecimal digits without the C library.
void writeNumber(int fd, unsigned long long value, int radix) {
  char digits[32];
  int n = 0;
  // The digits come out lowest first and are turned round below: 26 in radix 16 gives 'a', '1' and
  // is written as 0x1a. The test sits at the end so that 0 still gives one digit.
  do {
    digits[n++] = "0123456789abcdef"[value % radix];
    value /= radix;
  } while (value && n < 32);
  char out[34];
  int k = 0;
  if (radix == 16) {
    out[k++] = '0';
    out[k++] = 'x';
  }
  while (n) out[k++] = digits[--n];
  writeAll(fd, out, size_t(k));
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void writeBacktrace(int fd) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  writeText(fd, "Backtrace:\n");
  // This variant writes straight to the descriptor; backtrace_symbols would allocate its result,
  // which the signal handler cannot do.
  backtrace_symbols_fd(frames, count, fd);
}

void fatalSignalHandler(int sig, siginfo_t* info, void*) {
  // A second crash (another thread) waits for the first to finish its report.
  if (crashDumpLatch.exchange(true)) {
    // pause returns after any handled signal, hence the loop; the first thread's _exit ends this
    // one too.
    for (;;) ::pause();
  }
  writeText(STDOUT_FILENO, g_writingLine);
  const int fd = ::open(g_dumpPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    writeText(fd, "Solvane crash report\n");
    writeText(fd, g_buildLine);
    writeText(fd, "Process: ");
    writeNumber(fd, unsigned(::getpid()), 10);
    writeText(fd, "\nSignal: ");
    writeNumber(fd, unsigned(sig), 10);
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\nAddress: ");
    writeNumber(fd, info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16);
    writeText(fd, "\n");
    writeBacktrace(fd);
    ::close(fd);
  }
  writeText(STDOUT_FILENO, g_crashedLine);
  ::_exit(255);
}

std::string tempFolder() {
  char path[4096];
  const win32::DWORD n = win32::GetTempPath(sizeof path, path);
  // A length of sizeof path or more means the path did not fit. The fallback ends in a slash
  // because the callers append the base name directly.
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string("/tmp/");
}

// Works only inside a catch block, where there is a current exception to ask. The raw name
// "St13runtime_error" comes back as "std::runtime_error"; the raw name itself is used when
// demangling fails.
std::string exceptionTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : type->name();
}

}  // namespace

int writeCrashDump(std::exception_ptr exception, const char* baseName) {
  if (crashDumpLatch.exchange(true)) return EXCEPTION_EXECUTE_HANDLER;
  char path[4096];
  std::snprintf(path, sizeof path, "%s%s.dmp", tempFolder().c_str(), baseName);
  std::printf("Writing crash dump to \"%s\"\n", path);
  std::fflush(stdout);

  std::string type = "unknown", what;
  try {
    // Throwing it again is the way to look into an exception_ptr. A null one throws nothing and
    // leaves the type "unknown".
    if (exception) std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    type = exceptionTypeName();
    what = e.what();
  } catch (...) {
    type = exceptionTypeName();
  }

  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return EXCEPTION_EXECUTE_HANDLER;
  writeText(fd, "Solvane crash report\n");
  char line[128];
  std::snprintf(line, sizeof line, "Build: %d\nProcess: %d\n", buildNumber(), int(::getpid()));
  writeText(fd, line);
  writeText(fd, ("Exception: " + type + "\nWhat: " + what + "\n").c_str());
  writeBacktrace(fd);
  ::close(fd);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Pairs with removeFatalSignalHandlers: a second install without a removal would record these
// handlers as the previous ones.
void installFatalSignalHandlers(const char* baseName) {
  std::snprintf(g_dumpPath, sizeof g_dumpPath, "%s%s.dmp", tempFolder().c_str(), baseName);
  std::snprintf(g_writingLine, sizeof g_writingLine, "Writing crash dump to \"%s\"\n", g_dumpPath);
  std::snprintf(g_crashedLine, sizeof g_crashedLine, "Solvane crashed! %s.dmp written to %%TEMP%%\n",
                baseName);
  std::snprintf(g_buildLine, sizeof g_buildLine, "Build: %d\n", buildNumber());
  // The first backtrace loads the unwinder, which allocates: not in the handler.
  void* frame[1];
  backtrace(frame, 1);

  // A stack overflow leaves no stack to run the handler on.
  stack_t stack{};
  stack.ss_sp = g_alternateStack;
  stack.ss_size = sizeof g_alternateStack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = fatalSignalHandler;
  // SA_ONSTACK selects the alternate stack, and SA_SIGINFO passes the fault address. SA_RESETHAND
  // puts the default action back on entry, so the same signal raised within the handler ends the
  // process instead of entering it again.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &action, &g_previous[i]);
  g_installed = true;
}

void removeFatalSignalHandlers() {
  // Without an install g_previous is all zero, and restoring it would replace handlers that others
  // have set.
  if (!g_installed) return;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}
