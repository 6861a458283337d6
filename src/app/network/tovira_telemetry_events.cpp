/*
 * Fills the session-start event with facts about the program, system, processor and graphics
 * devices, and condenses frame samples into the figures of the scene-end event. Processor facts
 * are read through a replaceable cpuid function, so the decoding works on whatever registers that
 * function returns. FrameTimeStats gathers one sample per frame: reset clears the figures,
 * addSample updates them, and fillSceneEnd turns them into rates without changing them. Nothing
 * here sends an event.
 */
#include <QUuid>

#include <algorithm>
#include <thread>

#include "app/network/tovira_telemetry.h"
#include "app/presentation/app_renderer.h"
#include "app/presentation/gpu_discovery.h"
#include "utils/core/system_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tv = morvagroup::telemetrics::tovira;

namespace {

CpuidResult processorCpuid(uint32_t leaf) {
  CpuidResult r;
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}

// Never null, so cpuid can call it unchecked: setCpuidFunction turns a null into the processor's
// own.
CpuidFunction g_cpuid = &processorCpuid;

// Low byte first, the order in which CPUID packs text: 0x756E6547 becomes "Genu".
void appendRegister(std::string& text, uint32_t value) {
  for (int i = 0; i < 4; ++i) text.push_back(char(uint8_t(value >> (8 * i))));
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The vendor text runs through EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel".
tv::HardwareInfo::Vendor cpuVendor() {
  const CpuidResult leaf0 = cpuid(0);
  std::string vendor;
  for (const uint32_t value : {leaf0.ebx, leaf0.edx, leaf0.ecx}) appendRegister(vendor, value);
  if (vendor == "GenuineIntel") return tv::HardwareInfo::INTEL;
  if (vendor == "AuthenticAMD") return tv::HardwareInfo::AMD;
  return tv::HardwareInfo::UNKNOWN;
}

// Leaf 0x80000000 tells the highest extended leaf, which must reach 0x80000004 for the brand to
// exist. Three leaves of 16 bytes make 48 characters, cut at the first null because trimmed
// removes only white space.
std::string cpuBrand() {
  if (cpuid(0x80000000u).eax < 0x80000004u) return "Unknown";
  std::string brand;
  for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
    const CpuidResult r = cpuid(leaf);
    for (const uint32_t value : {r.eax, r.ebx, r.ecx, r.edx}) appendRegister(brand, value);
  }
  brand.resize(strnlen(brand.c_str(), brand.size()));
  brand = trimmed(brand);
  return brand.empty() ? "Unknown" : brand;
}

}  // namespace

CpuidResult cpuid(uint32_t leaf) { return g_cpuid(leaf); }

void setCpuidFunction(CpuidFunction function) { g_cpuid = function ? function : &processorCpuid; }

// Fills m_sessionStart in place under a new session id. Without a renderer, the driver versions
// are not set and the GPU list is empty. The call can take seconds, since getMachineId may wait
// for PowerShell.
void ToviraTelemetry::fillSessionStart(AppRenderer* renderer, bool succeeded, float seconds) {
  tv::EventSessionStart& event = m_sessionStart;
  event.set_init_failed(!succeeded);
  event.set_init_time_sec(seconds);
  event.set_session_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1().toStdString());

  tv::Version& version = *event.mutable_version();
  version.set_as_text(
      QStringLiteral("%1.%2.%3").arg(m_version.major).arg(m_version.minor).arg(m_version.patch).toStdString());
  version.set_major(uint32_t(m_version.major));
  version.set_minor(uint32_t(m_version.minor));
  version.set_patch(uint32_t(m_version.patch));
  version.set_build(uint32_t(m_version.build));
  QString hash = m_version.revision;
  if (hash.startsWith(QLatin1Char('x'))) hash.remove(0, 1);
  version.set_hash(hash.toStdString());

  tv::SoftwareInfo& software = *event.mutable_software();
  ZUtils::CharString ignored;
  int build = 0;
  const ZUtils::CharString os = getWindowsVersion(ignored, build, false);
  if (os.ptr() && *os.ptr()) software.set_os_ver(os.ptr());
  bool nvidia = false, amd = false;
  if (renderer) {
    for (int i = 0; i < renderer->deviceInfos.count; ++i) {
      nvidia = nvidia || renderer->deviceInfos[i].vendor == DeviceInfo::kNvidia;
      amd = amd || renderer->deviceInfos[i].vendor == DeviceInfo::kAmd;
    }
    if (nvidia) {
      const ZUtils::CharString text = renderer->getNvidiaDriverVersion();
      if (text.ptr() && *text.ptr()) software.set_nv_driver_ver(text.ptr());
    }
    if (amd) {
      const ZUtils::CharString text = renderer->getAmdDriverVersion();
      if (text.ptr() && *text.ptr()) software.set_amd_driver_ver(text.ptr());
    }
  }

  tv::HardwareInfo& hardware = *event.mutable_hardware();
  const int64_t memoryMb = ZUtils::getTotalMemoryMB();
  // Rounds up to a multiple of 16 MB, which makes up for a little reserved memory: 16381 becomes
  // 16384 and is reported as 16.0.
  hardware.set_cpu_ram_gb(float(double((memoryMb + 15) / 16 * 16) / 1024.0));
  hardware.set_cpu_vendor(cpuVendor());
  hardware.set_cpu_name(cpuBrand());
  hardware.set_cpu_threads(std::thread::hardware_concurrency());
  // The event is reused, so without this a second call would append the devices again.
  hardware.clear_gpus();
  if (renderer) {
    for (int i = 0; i < renderer->deviceInfos.count; ++i) {
      const DeviceInfo& info = renderer->deviceInfos[i];
      tv::HardwareInfo::GPU& gpu = *hardware.add_gpus();
      gpu.set_vendor(tv::HardwareInfo::Vendor(std::clamp(info.vendor, 0, 3)));
      if (info.name.ptr() && *info.name.ptr()) gpu.set_name(info.name.ptr());
      gpu.set_vram_gb(info.memory);
      gpu.set_compatible(info.nodeCount > 0);
      gpu.set_enabled(info.used);
    }
  }

  const ZUtils::CharString machine = getMachineId();
  if (machine.ptr() && *machine.ptr()) event.set_machine_id(machine.ptr());
}

void FrameTimeStats::reset() {
  lastVram = maxVram = 0.0f;
  lastFrameUs = maxFrameUs = 0;
  // A start of 100 s, high enough for the first ordinary frame to replace it.
  minFrameUs = 100000000;
  totalUs = 0;
  count = 0;
  windowUs = 0;
  window.clear();
  medians.clear();
  resolutions.clear();
}

// Frames collect in a window until their times pass one second, then only the window's median is
// kept. At 20000 µs a frame, 50 frames make exactly 1000000 and the 51st closes the window. A
// last, unfinished window adds no median, so a scene of under a second reports a median rate of 0.
void FrameTimeStats::addSample(int frameUs, float vramGiB, int width, int height) {
  totalUs += frameUs;
  lastVram = vramGiB;
  lastFrameUs = frameUs;
  minFrameUs = std::min(minFrameUs, frameUs);
  maxFrameUs = std::max(maxFrameUs, frameUs);
  maxVram = std::max(maxVram, vramGiB);
  window.append(frameUs);
  windowUs += frameUs;
  if (windowUs > 1000000) {
    std::sort(window.begin(), window.end());
    medians.append(window[window.size() / 2]);
    window.clear();
    windowUs = 0;
  }
  // Width fills the upper 32 bits and height the lower. The casts to uint32_t keep a negative
  // height from spilling its sign into the width.
  resolutions[(int64_t(uint32_t(width)) << 32) | int64_t(uint32_t(height))] += 1;
  count += 1;
}

// The slowest frame gives the lowest rate. The average is frames over total time, not a mean of
// rates: frames of 10 ms and 30 ms give 50, not 66.7. The median is taken over the window medians.
void FrameTimeStats::fillSceneEnd(tv::EventSceneEnd& event) const {
  float fpsMin = 0.0f, fpsMax = 0.0f, fpsAvg = 0.0f, fpsMedian = 0.0f;
  if (count > 0) {
    // A frame of 0 µs is no rate.
    if (maxFrameUs > 0) fpsMin = float(1000000.0 / double(maxFrameUs));
    if (minFrameUs > 0) fpsMax = float(1000000.0 / double(minFrameUs));
    if (totalUs > 0) fpsAvg = float(double(count) * 1000000.0 / double(totalUs));
    if (!medians.isEmpty()) {
      QVector<int> sorted = medians;
      std::sort(sorted.begin(), sorted.end());
      const int median = sorted[sorted.size() / 2];
      if (median > 0) fpsMedian = float(1000000.0 / double(median));
    }
  }
  event.set_fps_min(fpsMin);
  event.set_fps_max(fpsMax);
  event.set_fps_avg(fpsAvg);
  event.set_fps_median(fpsMedian);
  event.set_vram_gb_max(maxVram);
  tv::EventSceneEnd::DominantResolution& dominant = *event.mutable_dominant_res();
  int64_t bestKey = 0;
  int best = 0;
  // The map runs by ascending key: a later key with as many samples loses.
  for (auto it = resolutions.cbegin(); it != resolutions.cend(); ++it) {
    if (it.value() > best) {
      best = it.value();
      bestKey = it.key();
    }
  }
  if (best == 0 || count == 0) {
    dominant.set_width(0);
    dominant.set_height(0);
    dominant.set_relative_time(1.0f);
    return;
  }
  dominant.set_width(uint32_t(uint64_t(bestKey) >> 32));
  dominant.set_height(uint32_t(uint64_t(bestKey) & 0xFFFFFFFFu));
  // This is a share of samples, not of time: 300 of 400 frames give 0.75.
  dominant.set_relative_time(float(double(best) / double(count)));
}
