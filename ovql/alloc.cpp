/*
 * Wraps the C allocation calls behind one shared countdown: _ovql_FailAllocAfter(n) makes the n-th
 * following check fail, once, after which calls reach the C library again; _ovql_AllocFails uses
 * up a count without allocating.
 */
#include <cstdlib>
#include <cstring>

#include "ovql/engine.h"

namespace {

long gFailAfter = 0;

bool Fails() { return gFailAfter > 0 && --gFailAfter == 0; }

}  // namespace

void _ovql_FailAllocAfter(long n) { gFailAfter = n > 0 ? n : 0; }

bool _ovql_AllocFails() { return Fails(); }

void* OvqlMalloc(size_t size) { return Fails() ? nullptr : std::malloc(size); }

void* OvqlCalloc(size_t count, size_t size) { return Fails() ? nullptr : std::calloc(count, size); }

void* OvqlRealloc(void* p, size_t size) { return Fails() ? nullptr : std::realloc(p, size); }

char* OvqlStrdup(char const* s) { return Fails() ? nullptr : strdup(s ? s : ""); }

char* OvqlStrndup(char const* s, size_t n) { return Fails() ? nullptr : strndup(s ? s : "", n); }
