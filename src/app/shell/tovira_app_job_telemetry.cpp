// What offline renders leave in the scene-end telemetry event while
// telemetry is on: one record per still, one per sequence, batch sizes, and
// the render settings in force.
#include <QString>

#include <cstring>

#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/network/tovira_telemetry.h"
#include "telemetry/telemetry.pb.h"
#include "telemetry/telemetry_formats.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"

namespace {

namespace tv = morvagroup::telemetrics::tovira;

// An option of the core by name; options the core does not have read as 0.
class OptionReader {
 public:
  // The owner is borrowed and may be null, as it is when there is no core: find then returns null
  // for each name, numbers read as 0 and texts as empty.
  explicit OptionReader(zvdx::PropertyOwner* owner) : m_owner(owner) {}
  // Scans the properties from the start on each call and returns the first whose name matches
  // exactly, case included. The pointer still belongs to the owner.
  const zvdx::Property* find(const char* name) const {
    if (!m_owner) return nullptr;
    for (int32_t i = 0; i < m_owner->properties.count(); ++i) {
      const zvdx::Property* p = m_owner->properties[i];
      // strcmp must not be given a null pointer, so entries without a descriptor or a name are
      // passed over first.
      if (p && p->desc && p->desc->name.ptr() && std::strcmp(p->desc->name.ptr(), name) == 0) return p;
    }
    return nullptr;
  }
  // Brings the numeric types to one double, so that on, count and real need no type switch of
  // their own. Other types, strings among them, read as 0.
  double number(const char* name) const {
    const zvdx::Property* p = find(name);
    if (!p) return 0.0;
    switch (p->value.type) {
      case zvdx::Variant::Bool:
        return p->value.boolValue() ? 1.0 : 0.0;
      case zvdx::Variant::Int:
        return p->value.intValue();
      case zvdx::Variant::Float:
        return p->value.floatValue();
      case zvdx::Variant::Double:
        return p->value.payload.d;
      default:
        return 0.0;
    }
  }
  // Anything but zero counts as on, so 0.5 and -1 do too, while a string option reads as off
  // whatever its text.
  bool on(const char* name) const { return number(name) != 0.0; }
  // Negative values are raised to 0 before the cast, because converting a negative double to
  // unsigned is undefined. Fractions are dropped: 2.9 gives 2, -1 gives 0.
  uint32_t count(const char* name) const { return uint32_t(std::max(0.0, number(name))); }
  float real(const char* name) const { return float(number(name)); }
  // Never returns null, so a caller can look at the first character straight away. The text is not
  // copied: it is the property's own string and must not be kept beyond a change of the option.
  const char* text(const char* name) const {
    const zvdx::Property* p = find(name);
    if (!p || p->value.type != zvdx::Variant::String || !p->value.payload.string) return "";
    return p->value.payload.string->ptr() ? p->value.payload.string->ptr() : "";
  }

 private:
  zvdx::PropertyOwner* m_owner;
};

}  // namespace

// Each bit of the mask becomes a flag, written even when false: a mask of 5 has bits 0 and 2 set,
// which gives bumped normals and velocity.
void fillRenderElementsTelemetry(tv::Snapshot_RenderElements& record, int mask, int multiMattes) {
  const auto bit = [mask](int b) { return (mask & (1 << b)) != 0; };
  record.set_bumped_normals(bit(0));
  record.set_zdepth(bit(1));
  record.set_velocity(bit(2));
  record.set_lighting(bit(3));
  record.set_specular(bit(4));
  record.set_gi(bit(5));
  record.set_reflection(bit(6));
  record.set_refraction(bit(7));
  record.set_self_illumination(bit(8));
  record.set_atmosphere(bit(9));
  record.set_background(bit(10));
  record.set_diffuse_filter(bit(11));
  record.set_obj_mask(bit(12));
  record.set_mtl_mask(bit(13));
  // Bit 14 is skipped among the flags because it decides the count below instead.
  record.set_raw_rgba(bit(15));
  record.set_multi_mattes_count(bit(14) ? uint32_t(multiMattes) : 0u);
}

// Reads the options as they stand now, not the job's own copy of them, so an offline caller has to
// come before restoreInteractiveSettings puts the interactive values back.
void ToviraApp::fillRenderSettingsTelemetry(tv::RenderSettings& r, bool offline) {
  const OptionReader o(m_core ? m_core->rendererOptions.get() : nullptr);
  const OptionReader post(m_core ? m_core->postProcessOptions.get() : nullptr);

  tv::RenderSettings_PostSettings& p = *r.mutable_post();
  // The duration doubles as the switch: applySnapshotSettings sets it to 0 for a job that is not
  // to be denoised.
  p.set_denoiser_on(post.real("denoiser_duration") > 0.0f);
  p.set_denoiser_duration(post.real("denoiser_duration"));
  p.set_denoiser_strength(post.real("strength"));
  p.set_denoiser_spatial(post.on("spatial_filter_on"));
  p.set_denoiser_temporal(post.on("temporal_filter_on"));
  p.set_denoiser_temporal_aa(post.on("temporal_aa_on"));
  p.set_denoiser_iterations(post.count("iterations"));
  // The number is cast without a check, so effectiveDenoiser and the message's enum have to number
  // the modes alike.
  p.set_denoiser_mode(tv::RenderSettings::DenoiserMode(effectiveDenoiser(offline)));
  // A negative value would wrap in the unsigned field, -1 becoming 4294967295, hence the floor of
  // 0.
  p.set_denoiser_switch_samples(uint32_t(std::max(0, m_appProps->denoiserSwitchSamples())));
  p.set_denoiser_offline_temporal(m_appProps->snapshotTemporal());
  p.set_filmic_tonemap_on(post.on("apply_filmic"));
  p.set_bloom_on(post.on("bloom_on"));
  p.set_lut_on(post.on("apply_lut"));
  p.set_hue_saturation_on(post.on("hsl_correction_on"));
  p.set_color_balance_on(post.on("color_balance_on"));
  p.set_chromatic_aberration_on(post.on("chromatic_on"));
  p.set_auto_exposure_on(post.on("auto_exposure"));
  p.set_exposure(post.real("exposure"));

  // Mode 1 counts as a texture only with a path to tell its type from. Mode 1 with an empty path
  // is recorded as a plain color, like any mode other than 2.
  const int useTexture = int(o.number("env_use_texture"));
  const char* envPath = o.text("env_image_path");
  if (useTexture == 1 && envPath[0])
    r.set_env(telemetry::envTypeOfTexture(envPath));
  else
    r.set_env(useTexture == 2 ? tv::RenderSettings::SKY : tv::RenderSettings::COLOR);
  r.set_env_clamped(o.on("env_clamp_tex_to_one"));
  r.set_env_importance(o.on("env_use_importance_sampling"));
  r.set_rtxdi_on(o.on("use_rtxdi"));
  // Tests the flag just written to the record; with it off, the mode is not set at all.
  if (r.rtxdi_on()) r.set_rtxdi_resampling_mode(o.count("rtxdi_resampling_mode"));
  r.set_lights_on(o.on("enable_lights"));
  r.set_lights_ambient_on(o.real("ambient_intensity") > 0.0f);
  r.set_lights_tree(o.on("enable_light_tree"));
  r.set_lights_tree_samples(o.count("light_tree_num_samples"));
  r.set_dof_on(m_sceneProps->camDof());
  // The property asks the opposite question (field of view or not), hence the negation.
  r.set_cam_use_focal_length(!m_sceneProps->camUseFov());
  r.set_cam_auto_vert_tilt(m_sceneProps->camVertTiltCorrection());
  r.set_cam_nondefault_tiltshift(m_sceneProps->camVertTilt() != 0 || m_sceneProps->camHorTilt() != 0 ||
                                 m_sceneProps->camVertShift() != 0 || m_sceneProps->camHorShift() != 0);
  r.set_render_gi(o.on("enable_gi"));
  r.set_render_refl(o.on("enable_refl"));
  r.set_render_coat(o.on("enable_coat"));
  r.set_render_refr(o.on("enable_refr"));
  r.set_render_sgraph(o.on("use_shading_graphs"));
  r.set_render_secondary_sgraph(o.on("use_shading_graphs_glossy_and_gi"));
  r.set_render_bump_normal_sgraph(o.on("use_shading_graphs_bump_and_normal_maps"));
  r.set_render_bump(o.on("enable_bump"));
  r.set_render_clamp(o.on("clamp_sec_intensity"));
  r.set_render_opacity(o.on("enable_clip_opacity_maps"));
  r.set_render_bounces_gi(o.count("num_gi_bounces"));
  r.set_render_bounces_refl(o.count("num_refl_bounces"));
  r.set_render_bounces_refr(o.count("num_refr_bounces"));
  r.set_render_noise_threshold(o.real("noise_threshold"));
  r.set_render_dynamic_textures(o.on("enable_dynamic_textures"));
  r.set_render_reflective_caustics(o.on("enable_refl_caustics"));
  r.set_render_pause_on_samples_reached(m_appProps->pauseOnSamplesReached());
  r.set_fog1_on(o.on("fog_enable"));
  r.set_fog2_on(o.on("fog_enable_2"));

  tv::RenderSettings_AdvancedSettings& adv = *r.mutable_adv();
  adv.set_transp_shadows(o.on("enable_transp_shadows"));
  adv.set_aa_filter(o.on("aa_filter"));
  adv.set_total_bounces(o.count("num_total_bounces"));
  adv.set_lc_on(o.on("lc_enabled"));
  adv.set_lc_filter_primary(o.on("lc_filter_primary_rays"));
  adv.set_lc_grid_size(o.real("lc_cell_size"));
  adv.set_lc_samples(o.count("lc_sample_limit"));
  adv.set_lc_threshold(o.real("lc_retrace_threshold"));
  adv.set_area_num_samples(o.count("num_area_light_samples"));
  // The strategy is capped at 2 before the enum cast: 5 is recorded as 2.
  adv.set_area_sampling(tv::RenderSettings_AdvancedSettings::AreaSampling(
      std::min(2u, o.count("light_rect_sampling_strategy"))));
  adv.set_mis_mode(tv::RenderSettings_AdvancedSettings::MISMode(std::min(2u, o.count("mis_mode"))));
  adv.set_dof_polygonal(m_sceneProps->camDofPolygonal());

  tv::RenderSettings_MtlOverride& mtl = *r.mutable_mtl_override();
  mtl.set_mtl_override_on(o.on("enable_material_override"));
  mtl.set_use_reflection(o.on("mtl_override_use_refl"));
  mtl.set_use_refraction(o.on("mtl_override_use_refr"));
  mtl.set_use_bump(o.on("mtl_override_use_bump"));
  mtl.set_use_opacity(o.on("mtl_override_use_opacity"));
  mtl.set_use_self_illumination(o.on("mtl_override_use_self_illum"));
  r.mutable_clouds()->set_on(o.on("env_cloud_enable"));
  r.mutable_clouds()->set_ground_shadow_on(o.on("env_cloud_shadow_enable"));
  r.mutable_ao()->set_on(o.on("enable_ao"));
  r.mutable_ao()->set_double_sided(o.on("ao_double_sided"));
}

// Serves stills and sequences alike and takes its facts from currentJob, so it has to run before
// the job is reset at its end.
void ToviraApp::fillSnapshotTelemetry(tv::Snapshot& s, bool sequence, float seconds) {
  const OfflineRenderTaskInfo& job = currentJob;
  // A sequence that writes only a video has no image path, and its format stays unset.
  if (!job.imagePath.isEmpty()) s.set_output_format(telemetry::outputFormatOf(job.imagePath.ptr()));
  s.set_initiated_from(tv::Snapshot::InitiatedFrom(std::clamp(job.initiatedFrom, 0, 3)));
  const QSize size = m_appProps->snapshotRes();
  s.set_width(uint32_t(std::max(0, size.width())));
  s.set_height(uint32_t(std::max(0, size.height())));
  if (sequence) {
    s.set_samples_max(uint32_t(std::max(0, m_appProps->snapshotSamples())));
    // finishOfflineFrame has already put remainingPasses back to the full count when a sequence
    // gets here, so the subtraction used for stills would give 0.
    s.set_samples_reached(s.samples_max());
  } else {
    s.set_samples_max(uint32_t(std::max(0, job.samples)));
    // A still stopped with 56 of 256 passes left records 200.
    s.set_samples_reached(uint32_t(std::max(0, job.samples - job.remainingPasses)));
    s.set_denoise_only_final_pass(!m_appProps->snapshotDenoiseIntermediate());
  }
  s.set_render_time_sec(seconds);
  const int camType = job.overrides[9].isValid() ? job.overrides[9].toInt() : 0;
  // An unknown type falls back to 0 rather than to the nearest valid one: 7 becomes 0, whereas an
  // initiatedFrom of 7 above becomes 3.
  s.set_cam_type(tv::Snapshot::CameraType(camType >= 0 && camType < 5 ? camType : 0));
  s.set_png_alpha(m_appProps->snapshotPngSaveAlpha());
  // Passing true records the denoiser chosen for offline work, the same choice
  // applySnapshotSettings makes.
  fillRenderSettingsTelemetry(*s.mutable_settings(), true);
  // Multimatte elements come with the render elements.
  fillRenderElementsTelemetry(*s.mutable_render_elements(), job.renderElements, 0);
}

void ToviraApp::recordSnapshotTelemetry(float seconds) {
  if (!m_telemetry->enabled) return;
  fillSnapshotTelemetry(*m_telemetry->sceneEnd().add_snapshots(), false, seconds);
}

// Appends the sequence's record as rendering begins; finishWalkthroughTelemetry later completes
// the last record in the list.
void ToviraApp::startWalkthroughTelemetry() {
  if (!m_telemetry->enabled) return;
  tv::Walkthrough& walk = *m_telemetry->sceneEnd().add_walkthroughs();
  const float fps = m_appProps->sequenceFPS();
  walk.set_fps(fps);
  // Counts the intervals between frames, not the frames: 101 frames at 25 fps last 4 seconds. A
  // rate of 0 gives 0 instead of a division by zero.
  walk.set_duration_sec(fps > 0.0f ? float(currentJob.frameCount - 1) / fps : 0.0f);
}

void ToviraApp::finishWalkthroughTelemetry(float seconds) {
  // With an empty list the index below would be -1.
  if (!m_telemetry->enabled || m_telemetry->sceneEnd().walkthroughs_size() == 0) return;
  tv::Walkthrough& walk = *m_telemetry->sceneEnd().mutable_walkthroughs(m_telemetry->sceneEnd().walkthroughs_size() - 1);
  const tv::Walkthrough::VideoFormat video = telemetry::videoFormatOf(currentJob.videoPath.ptr());
  if (video != tv::Walkthrough::NONE) walk.set_video_format(video);
  // The seconds here cover the whole sequence, where a still's record holds the time of its one
  // image.
  fillSnapshotTelemetry(*walk.mutable_snapshot_settings(), true, seconds);
}

// Adds one entry per batch, so the list keeps the batches in the order they started.
void ToviraApp::onStartedBatchSize(int batchSize) {
  if (m_telemetry->enabled) m_telemetry->sceneEnd().add_batch_render_count(uint32_t(std::max(0, batchSize)));
}
