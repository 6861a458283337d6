#pragma once
// The runtime's string manager: interns names (user-attribute names, plug-in
// parameter names) into dense int32 ids, so that the renderer compares ids
// instead of text. Ids start at 1; id 0 answers a refused text (a null text,
// or no id left). A name's id stays valid while any reference to it lives;
// ids of released names are reused, most recently freed first.
#include <cstdint>

namespace ZUtils {

class StringManager {
 public:
  // A referenced name: the manager's text and its id (0 = refused, no text).
  struct Name {
    const char* text = nullptr;
    int32_t id = 0;
  };

  virtual ~StringManager() = default;

  // Adds one reference to the name, making it when it is new; a null name is
  // refused ({null, 0}). The text stays valid while the reference lives.
  virtual Name intern(const char* text) = 0;
  // Another reference to a live id; false for an id without a name.
  virtual bool addReference(int32_t id) = 0;
  // Drops one reference; the name leaves the manager at zero.
  virtual void release(int32_t id) = 0;
  // The text of a live id, null otherwise.
  virtual const char* text(int32_t id) const = 0;
  virtual int32_t references(int32_t id) const = 0;
  virtual int32_t liveCount() const = 0;
};

// The runtime's default manager; the caller deletes it through its
// destructor.
StringManager* newDefaultStringManager();

}  // namespace ZUtils
