#pragma once

#include "fuzz/input.h"

namespace qmt::fuzz {

// Changes one of the varied parts, of which there must be one. A part that is JSON or MessagePack
// mostly stays well-formed, since changed bytes seldom get past the parser; it may gain values from
// any part of `donor`. The same seed makes the same choices.
void mutate(Input& input, const Input& donor, unsigned seed);

}  // namespace qmt::fuzz
