/*
 * Rethrows the exception being handled to sort it by type; with none active, throw calls
 * std::terminate.
 */
#include "plugin/glue/fatal_exception.h"

#include <new>

#include "plugin/glue/se_exception.h"

bool handling_fatal_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const se_exception&) {
    return true;
  } catch (int) {
    return true;
  } catch (...) {
    return false;
  }
}
