#pragma once
// Property values between the renderer's typed variants and Qt's: remote
// property changes become QVariants, queued render-property tasks turn them
// back. Kinds not listed become empty values.
#include <QMetaType>
#include <QVariant>

#include "utils/core/transform.h"
#include "zvdx/options/variant.h"

// Transforms travel in QVariants under the name "ZV::Transform".
namespace ZV {
using Transform = ZUtils::Transform;
}  // namespace ZV
Q_DECLARE_METATYPE(ZV::Transform)

// The meta type "ZV::Transform", registered on first use.
int transformMetaType();

QVariant variantToQVariant(const zvdx::Variant& value);
// `kindHint` 0 takes the kind from the QVariant's type (floats excepted);
// 1, 2, 3, 4 and 13 ask for bool, int, float, double and string.
zvdx::Variant qVariantToVariant(const QVariant& value, int kindHint);
