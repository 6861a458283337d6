#pragma once
// Thrown by resource and pass construction when a Direct3D call fails.
#include <stdexcept>

#include "platform/d3d12/com_base.h"

namespace zvdx {

class HrException : public std::runtime_error {
 public:
  explicit HrException(HRESULT hr);
  HRESULT result() const noexcept { return m_hr; }

 private:
  HRESULT m_hr;
};

// Throws HrException for a failing HRESULT.
inline void throwIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw HrException(hr);
}

}  // namespace zvdx
