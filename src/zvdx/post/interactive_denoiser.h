#pragma once
// The program's own interactive denoiser: a temporal accumulation of colour
// and luminance moments with variance estimation, then a-trous wavelet
// iterations with edge-stopping weights and, over an accumulation, a
// first-order fit of the raw radiance on the guides where it fits
// (docs/kernels.md, "Interactive denoiser"). The chain owns two: "rgbDenoiser" on the main radiance and
// "checkerDenoiser" on the checkerboard signal. Histories are indexed by the
// chain's frame slot; every resource name carries the instance name.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass.h"
#include "zvdx/device/texture.h"
#include "zvdx/kernels/denoiser_kernels.h"

namespace zvdx {

class Device;
class RasterPassContext;

enum class InteractiveDenoiserPass : int32_t { Temporal, Wavelet, Regression, RegressionBlend };

class InteractiveDenoiser {
 public:
  InteractiveDenoiser() = default;
  ~InteractiveDenoiser();
  InteractiveDenoiser(const InteractiveDenoiser&) = delete;
  InteractiveDenoiser& operator=(const InteractiveDenoiser&) = delete;

  // `checkerFlag` 1 filters the checkerboard signal.
  void init(Device* device, RasterPassContext* context, int width, int height, int checkerFlag,
            const char* name);
  // With `disabled` only the size is recorded and no texture stays. Eight
  // RTV slots (two without temporalHistory) are taken from *rtvSlot, seven more for the feature fit's
  // targets (of one tile) when `regressionEnabled` (and not the checker instance). True when the resources exist (or
  // are not wanted).
  bool createResources(bool disabled, int width, int height, unsigned* rtvSlot);
  // One resource createResources makes at the render size (or, `tile`, at
  // the size of the feature fit's tile): a buffer, or a render target of
  // `channels` of `bytesPerChannel`.
  struct Resource {
    Texture* texture;  // the instance's; null in a list of sizes alone
    const char* name;
    bool buffer;
    int channels, bytesPerChannel;
    bool tile = false;
    int64_t bytesPerPixel() const { return int64_t(channels) * bytesPerChannel; }
  };
  // What createResources makes, in its order, for the instance `of` (null:
  // the sizes alone), on the checkerboard signal or not, with the feature fit
  // or not, with what the temporal pass carries from frame to frame or not:
  // the memory estimate adds up the same list.
  static std::vector<Resource> resources(InteractiveDenoiser* of, bool checker, bool regression,
                                         bool temporalHistory);
  // The side of the feature fit's tiles: its targets hold one tile and the
  // blend's reach around it, not the whole render.
  static constexpr int kFitTile = 256;
  // The size of the fit's targets for a render of width x height.
  static int fitTargetWidth(int width, int tile = kFitTile);
  static int fitTargetHeight(int height, int tile = kFitTile);
  // The bytes that list takes for a render of width x height.
  static int64_t bytes(bool checker, bool regression, bool temporalHistory, int width, int height);
  // The current frame's guides (records of the chain; null leaves unbound).
  // `noiseLevel`, the accumulation's variance of each pixel's mean
  // luminance, is the noise an accumulation of several samples holds.
  void bindInputs(Texture* velocity, Texture* colour, Texture* normalDepth, Texture* svgfId,
                  Texture* noiseLevel = nullptr);
  void denoise(int slot, int otherSlot, Texture* albedo, Texture* reflectionAlbedo, Texture* additional,
               int sampleCount, int frameIndex);
  // Clears the slot's histories and colour variance to zero.
  void resetHistory(int slot);
  // What the resolve reads after denoise: the feature fit's target, the last
  // wavelet target, or the temporal pass's target when no wavelet pass ran.
  Texture& result(int slot);
  // Where the temporal pass draws the slot's colour: its colour history, or
  // without histories the wavelet's first input.
  Texture& temporalTarget(int slot) { return temporalHistory ? texColorHistory[slot & 1] : texColorVar[0]; }
  void release();

  Device* device = nullptr;
  ID3D12DevicePtr d3dDevice;
  RasterPassContext* context = nullptr;
  RasterMesh quad;
  std::string name;
  int32_t checker = 0;
  bool temporalEnabled = true;
  bool spatialEnabled = true;
  bool regressionEnabled = true;  // the feature fit after the wavelet passes (the chain: jobs only)
  // What the temporal pass carries from frame to frame: the previous frame's
  // guides it reprojects through and the two slots of colour, moments and
  // counter histories. A job clears the histories before every compose, so
  // nothing would carry: it keeps none (the chain: viewports only), and its
  // temporal pass starts every pixel afresh.
  bool temporalHistory = true;
  int32_t iterations = 5;
  int32_t fitTile = kFitTile;  // the fit's tile side; createResources sizes its targets by it
  float strength = 0.5f;
  int32_t width = 0;
  int32_t height = 0;
  int64_t normDepthPrevBytes = 0;  // recorded sizes of the previous-frame buffers
  int64_t svgfIdPrevBytes = 0;

  Texture* velocity = nullptr;
  Texture* colour = nullptr;
  Texture* normalDepth = nullptr;
  Texture* svgfId = nullptr;
  Texture* noiseLevel = nullptr;

  Texture texNormDepthPrev;
  Texture texSvgfIDPrev;
  // The luminance of the beauty (a float per pixel) of the current accumulation at
  // `snapshotSamples` samples, 0 when none was kept since the restart, and
  // the one taken this frame before post-processing (which filters the
  // beauty in place), kept from the frame's end on; only the instance that
  // filters the whole signal keeps them.
  Texture texBeautySnapshot, texBeautyPending;
  int32_t snapshotSamples = 0, pendingSamples = 0;
  bool fitted[2] = {};  // whether the slot's last denoise ran the feature fit
  Texture texColorHistory[2];
  Texture texMomentsHistory[2];
  Texture texHistoryCounter[2];
  Texture texColorVar[2];
  // The feature fit's windows: coefficients, share and weights (float4 each).
  Texture texFit[kernels::kDenoiserFitTargets];

  RasterPass temporalPass;
  int temporalPassTargets = 0;  // the targets temporalPass was built for
  RasterPass waveletPass;
  RasterPass regressionPass;
  RasterPass regressionBlendPass;
  // Sees every pass just before it is drawn (tests).
  std::function<void(InteractiveDenoiserPass, const RasterPass&)> passHook;

 private:
  void initPasses();
  void releaseTextures();
  std::string resourceName(const char* resource) const;
};

}  // namespace zvdx
