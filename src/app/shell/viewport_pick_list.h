#pragma once
// What the application and the viewport ask of the object-list editor that
// picks objects: whether it is the pick list now, whether it would take the
// object under the cursor, and the picked object (with Ctrl: to be removed
// from the list).
class ViewportPickList {
 public:
  virtual void setPicking(bool picking) = 0;
  virtual bool hoverObject(int objectId) = 0;
  virtual void pickObject(int objectId, bool ctrl) = 0;

 protected:
  ~ViewportPickList() = default;
};
