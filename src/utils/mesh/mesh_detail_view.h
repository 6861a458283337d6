#pragma once
// What the detail-level decoder asks of the view a voxel is requested for.
// A caller that wants view-dependent detail passes a pointer to one of these
// as the user data of DefMeshFile::getVoxel.
namespace ZUtils {

class MeshDetailViewProvider {
 public:
  virtual ~MeshDetailViewProvider() = default;
  // The view angle and the divisor that makes it one pixel's angle
  // (tan(angle / divisor) is a pixel's size at distance 1), and the camera
  // position. `argument` is the file's detail flag.
  virtual void getViewParams(float& angle, float& divisor, float camera[3], char argument) = 0;
};

}  // namespace ZUtils
