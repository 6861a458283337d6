// Model import through Assimp: the file is read on the first import of its
// asset; every import places the asset's node records as objects and
// instances.
#include <assimp/DefaultLogger.hpp>
#include <assimp/Logger.hpp>

#include <algorithm>
#include <vector>

#include "utils/core/error_code.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/assimp_helper.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

// Assimp's messages into the process log; only errors unless verbose.
class AssimpToToviraLogger : public Assimp::Logger {
 public:
  explicit AssimpToToviraLogger(bool verbose) : Assimp::Logger(Assimp::Logger::NORMAL), m_verbose(verbose) {}
  // Both stream calls refuse, so messages reach the log only through the On... handlers below and
  // no Assimp stream can be hooked in.
  bool attachStream(Assimp::LogStream*, unsigned int) override { return false; }
  bool detachStream(Assimp::LogStream*, unsigned int) override { return false; }

 protected:
  void OnDebug(const char* message) override {
    if (m_verbose) logDebug(&logHandler, "Asset Import: %s", message);
  }
  void OnVerboseDebug(const char* message) override {
    if (m_verbose) logDebug(&logHandler, "Asset Import: %s", message);
  }
  void OnInfo(const char* message) override {
    if (m_verbose) logInfo(&logHandler, "Asset Import: %s", message);
  }
  void OnWarn(const char* message) override {
    if (m_verbose) logWarning(&logHandler, "Asset Import: %s", message);
  }
  // Unlike the other handlers this one doesn't test m_verbose, so errors are logged even by the
  // quiet logger that importModel installs.
  void OnError(const char* message) override { logError(&logHandler, "Asset Import: %s", message); }

 private:
  bool m_verbose;
};

// Packs a signed material number into a flag and a 24-bit index. Negative numbers are complemented
// first: 7 gives 0x4000007, while -5 becomes 4 and gives 0x2000004. An index above 0xFFFFFF would
// spill into the flag bits, so it is replaced by index 0 with bit 0x1000000 added.
uint32_t materialWordOf(int32_t m) {
  if (m < 0) {
    const int32_t i = ~m;
    return i == 0x7FFFFFFF || i > 0xFFFFFF ? 0x3000000u : uint32_t(i) | 0x2000000u;
  }
  return m == 0x7FFFFFFF || m > 0xFFFFFF ? 0x5000000u : uint32_t(m) | 0x4000000u;
}

}  // namespace

ZUtils::ErrorCode Scene::importModel(LoadTempData& load, const char* path) {
  LoadedAsset& asset = *load.asset;
  ++asset.requestCount;
  if (asset.requestCount == 1) {
    // DefaultLogger is global to the process and takes ownership of the logger, so it is not
    // deleted here.
    Assimp::DefaultLogger::set(new AssimpToToviraLogger(false));
    ZUtils::ErrorCode error;
    {
      // The inner scope destroys the helper while the logger is still installed, so messages from
      // its cleanup are logged too.
      AssImpHelper helper(this, &load);
      helper.importScene(error, path);
    }
    // Passing null deletes the logger set above. This comes before the error test so that a failed
    // import doesn't leave it installed.
    Assimp::DefaultLogger::set(nullptr);
    if (error) return error;
  } else {
    // Later imports don't run the helper, so the axis setting comes from the asset.
    load.yUp = asset.importYUp;
  }

  const ZUtils::Table<ImportNodeRecord>& records = asset.importNodes;
  std::vector<MovableUID> ids(size_t(records.count), kInvalidMovableUID);
  for (int32_t j = 0; j < records.count; ++j) {
    const ImportNodeRecord& record = records[j];
    // A parent has to stand before its children in the records: ids is filled as the loop goes,
    // and a later parent would still read as kInvalidMovableUID.
    const MovableUID parent = record.parent < 0 ? kInvalidMovableUID : ids[size_t(record.parent)];
    ZUtils::CharString name = record.name;
    if (j == 0) {
      // Only the root is renamed, to the caller's name if it isn't empty, otherwise to a unique
      // form of its own. Records below it keep their names.
      name = load.name.ptr() && load.name.ptr()[0]
                 ? load.name
                 : objects.makeUniqueName(parent, record.name.ptr() ? record.name.ptr() : "", " (%d)", kInvalidMovableUID, false);
    }
    // Stays -1 for a node without geometry, which still becomes an object so that its children
    // have a parent.
    int32_t instance = -1;
    if (record.blas) {
      createMainTLAS();
      instance = tlas->addInstance(record.blas, &record.transform, materialWordOf(record.material));
      const BLASBox box = record.blas->computeBounds();
      if (!box.isEmpty()) {
        // Each bit of corner picks lo or hi on one axis: corner 5 is binary 101, so x and z come
        // from hi and y from lo. All eight are transformed because a rotation can make any of them
        // the outermost.
        for (int corner = 0; corner < 8; ++corner) {
          const ZUtils::Vector p(box.lo[0] + (corner & 1 ? box.hi[0] - box.lo[0] : 0.0f),
                                 box.lo[1] + (corner & 2 ? box.hi[1] - box.lo[1] : 0.0f),
                                 box.lo[2] + (corner & 4 ? box.hi[2] - box.lo[2] : 0.0f));
          const ZUtils::Vector q = record.transform * p;
          for (int i = 0; i < 3; ++i) {
            load.boundsMin[i] = std::min(load.boundsMin[i], q[i]);
            load.boundsMax[i] = std::max(load.boundsMax[i], q[i]);
          }
        }
      }
    }
    ids[size_t(j)] =
        objects.addObject(record.transform, {}, name, name, parent, asset.importYUp, instance, 1);
    asset.createdObjects.push_back(ids[size_t(j)]);
  }
  if (!ids.empty()) load.rootObjectId = ids[0];
  // A new scene opens framed on the model: the view, and the camera made for
  // a file without one. The file's own cameras stay where the file puts them.
  if (load.partsMask == -1 && !cameras.empty()) {
    // The vertices' own box: the records' boxes, turned, can be far larger.
    const ZUtils::Vector lo(asset.importBoundsMin[0], asset.importBoundsMin[1], asset.importBoundsMin[2]);
    const ZUtils::Vector hi(asset.importBoundsMax[0], asset.importBoundsMax[1], asset.importBoundsMax[2]);
    logInfo(&logHandler, "Model bounds (%g, %g, %g) to (%g, %g, %g).", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    framedCameras.clear();
    frameCamera(cameras[0], lo, hi);
    // Index 0 is excluded because cameras[0] has just been framed.
    if (load.generatedCamera > 0 && size_t(load.generatedCamera) < cameras.size())
      frameCamera(cameras[size_t(load.generatedCamera)], lo, hi);
  }
  updateProgress(load, 1, 1, "%s loaded successfully.", path);
  return {};
}

}  // namespace zvdx
