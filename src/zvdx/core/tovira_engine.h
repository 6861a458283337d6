#pragma once
// The handle the renderer hands out for one core. Only the core makes one;
// the live link grows it into the interface its hosts call.
namespace zvdx {

class ToviraCore;

class ToviraEngine {
 public:
  ToviraCore* core() const { return m_core; }

 private:
  friend class ToviraCore;
  explicit ToviraEngine(ToviraCore* core) : m_core(core) {}

  ToviraCore* m_core;
};

}  // namespace zvdx
