#pragma once
// What a test runs at the start of Scene::regenerateDisplacementForView, to
// see when and how often the rebuild happens. Empty in the program.
#include <functional>

namespace zvdx {

std::function<void()>& regenerateDisplacementForViewHook();

}  // namespace zvdx
