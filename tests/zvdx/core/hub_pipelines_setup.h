#pragma once
// The hub's pipeline step for test devices: every device's state object,
// scene root signatures and compute passes, made by the hub's own job, with
// further nodes of one adapter sharing the slot before theirs. Run it before
// the core is made: a core over several devices renders a frame as soon as
// its resolution is set, and each device needs its pipeline for that.
#include "utils/core/table.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/pipeline_record.h"

namespace zvdx::testing {

inline void buildHubPipelines(HubContext& hub, ZUtils::Table<PipelineSlot>& pipelines) {
  pipelines.setCount(hub.devices.count, true);
  ToviraHub::CreatePipelineMT job(pipelines, hub.devices, nullptr);
  int abortCode = 0, progress = 0;
  for (int d = 0; d < hub.devices.count; ++d) job.run(&abortCode, &progress, d, hub.devices.count);
  for (int i = 1; i < pipelines.count; ++i)
    if (!pipelines[i].stateObject)
      pipelines[i] = {pipelines[i - 1].stateObject, pipelines[i - 1].record, true};
  hub.pipelines = &pipelines;
}

// The records the shared slots point at belong to the first slot.
inline void releaseHubPipelines(HubContext& hub, ZUtils::Table<PipelineSlot>& pipelines) {
  hub.pipelines = nullptr;
  for (PipelineSlot& slot : pipelines)
    if (!slot.shared) delete slot.record;
  pipelines.freeMem();
}

}  // namespace zvdx::testing
