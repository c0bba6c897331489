/*
 * Compiles the shared patterns on the first call and keeps them.
 */
#include "patterns.h"

const Patterns& patterns() {
    static const Patterns p;
    return p;
}
