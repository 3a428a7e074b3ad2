/*
 * Defines the exception's constructor, which ignores its message and stores nothing.
 */
#include "sync/exception.h"

Exception::Exception(const char*) {}
