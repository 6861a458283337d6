/*
 * Switches the thread to a copy of its locale with C number rules and later restores the saved
 * one. If any step fails, the thread keeps its locale and the destructor does nothing.
 */
#include "utils/core/numeric_c_locale.h"

#include <clocale>
#include <cstring>

namespace ZUtils {

NumericCLocale::NumericCLocale() {
  const char* point = std::localeconv()->decimal_point;
  if (point && std::strcmp(point, ".") == 0) return;

  const locale_t current = uselocale(locale_t(0));
  // Only the numeric category changes; text handling keeps the user's settings.
  const locale_t copy = duplocale(current);
  if (!copy) return;
  // On success newlocale takes over the copy, so it is freed separately only on failure.
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "C", copy);
  if (!numeric) {
    freelocale(copy);
    return;
  }
  if (!uselocale(numeric)) {
    freelocale(numeric);
    return;
  }
  m_saved = current;
  m_numeric = numeric;
  m_changed = true;
}

NumericCLocale::~NumericCLocale() {
  if (!m_changed) return;
  // Switch back first: a locale must not be freed while the thread uses it.
  uselocale(m_saved);
  freelocale(m_numeric);
}

}  // namespace ZUtils
